// Text extraction: the document's text runs written to a text file, which follows the image
// files of a page-per-file job.
#pragma once

#include "job/hooks.h"

extern const JobHooks textout_JobHooks;
