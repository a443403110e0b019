// E-mail delivery and the job archive.
#pragma once

#include "job/hooks.h"

// E-mail: at the start of a job the previous job's e-mail state is freed; at its end the
// files are handed to the mail sender (nothing for a cancelled job).
extern const JobHooks email_JobHooks;
// The job archive: the job's files packed into a ZIP archive at its end (nothing for a
// cancelled job).
extern const JobHooks email_ArchiveHooks;
