// The Redirect Printing sub-page's list of printers comes from the CUPS daemon; tests give it
// a list of their own.
#pragma once

#include <vector>

#include "platform/cups.h"

using QueueLister = std::vector<SpoolQueue> (*)(bool* answered);
// Null: the daemon's queues (spool_ListQueues).
void RedirectPage_SetQueueLister(QueueLister lister);
