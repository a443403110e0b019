// Printer redirection: every saved page printed again on real printers.
#pragma once

#include "job/hooks.h"

extern const JobHooks redirect_JobHooks;
