// The subsystems that take part in every job, registered in one place.
#pragma once

#include "job/hooks.h"

// The table of every subsystem's job hooks, in JobHookId order.
const JobHookTable& srv_StandardJobHooks();
