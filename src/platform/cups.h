// The print spooler (CUPS): queues and their driver data.
#pragma once

#include <string>
#include <vector>
#include <utility>

struct SpoolQueue {
  std::u16string strName;
  std::u16string strDriverFile;  // the PPD's *PCFileName
};

// Queues of the CUPS daemon, when one answers (an empty list otherwise).
std::vector<SpoolQueue> spool_ListQueues();

// Exit codes of a CUPS backend (the values of cups/backend.h).
enum SpoolBackendExit {
  SPOOL_BACKEND_OK = 0,      // the job is printed
  SPOOL_BACKEND_FAILED = 1,  // the queue's error policy decides
  SPOOL_BACKEND_CANCEL = 5,  // the job is cancelled, never retried
};
// A job's option string as CUPS gives it to filters and backends ("name=value name2=..."),
// in the order given.
std::vector<std::pair<std::string, std::string>> spool_ParseOptions(const std::string& options);
