// Sentinel file: its path worked out at the start of a job (an old file deleted) and the file
// written at the end.
#pragma once

#include "job/hooks.h"

extern const JobHooks sentinel_JobHooks;
