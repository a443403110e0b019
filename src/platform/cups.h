// The print spooler (CUPS): queues and their driver data.
#pragma once

#include <string>
#include <vector>

struct SpoolQueue {
  std::u16string strName;
  std::u16string strDriverFile;  // the PPD's *PCFileName
};

// Queues of the CUPS daemon, when one answers (an empty list otherwise).
std::vector<SpoolQueue> spool_ListQueues();
