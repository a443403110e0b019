// The print spooler (CUPS): queues and their driver data.
#pragma once

#include <string>
#include <string_view>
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

// The user's default destination ("queue" or "queue/instance", as the user's lpoptions and
// the daemon give it); empty when there is none or no daemon answers.
std::u16string spool_DefaultDestination();
// Makes a destination the user's default in the user's own lpoptions; an empty name removes
// the user's choice. A destination the daemon does not know is refused (false).
bool spool_SetDefaultDestination(std::u16string_view name);
// Prints a file on a destination (empty: the user's default) with the destination's saved
// options. False, with the reason in *why when given, when no job was made.
bool spool_PrintFile(std::u16string_view destination, std::u16string_view path, std::u16string_view title,
                     std::string* why = nullptr);
