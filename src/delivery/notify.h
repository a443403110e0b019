// Job notifications for other applications: named events and messages at the start and end
// of the job and around each saved page (where the cancel event is also looked at).
#pragma once

#include "job/hooks.h"

extern const JobHooks notify_JobHooks;
