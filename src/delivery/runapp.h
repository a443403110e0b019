// Application launch after printing: at the end of a job that was not cancelled.
#pragma once

#include "job/hooks.h"

extern const JobHooks runapp_JobHooks;
