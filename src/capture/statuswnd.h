// Status window of a running job: progress, elapsed time and the job's cancel button.
#pragma once

#include "job/hooks.h"

extern const JobHooks statuswnd_JobHooks;
