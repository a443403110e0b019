// trevnevent: the named events of print jobs from a script.
//   trevnevent wait NAME [--timeout SECONDS]  waits until the event is signalled
//   trevnevent signal NAME                    signals it (e.g. the printer's cancel event)
//   trevnevent watch PRINTER                  one line for each job and page event of PRINTER
//
// Events are made like the server's: the caller's user, the printing side's group, mode 0660,
// in the caller's own folder of named objects (the server's, for the session's own user).
// An event remembers one signal until someone waits for it; a waiter here takes only signals
// given after it started, so that a job that ended before it does not wake it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/str.h"
#include "job/jobdata.h"
#include "platform/named.h"
#include "printside/objects.h"
#include "settings/printerconfig.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: trevnevent wait NAME [--timeout SECONDS]\n"
               "       trevnevent signal NAME\n"
               "       trevnevent watch PRINTER\n"
               "wait:   exit status 0 when the event was signalled, 1 on time-out; a line\n"
               "        \"trevnevent: waiting for NAME\" on standard error once it waits.\n"
               "watch:  prints startdoc, startpage N, endpage N and enddoc as the printer's\n"
               "        events (event.ini) are signalled, until interrupted. A signal wakes one\n"
               "        waiter: do not wait for the same event elsewhere meanwhile.\n"
               "Status 3: the event cannot be made or opened.\n");
  return 2;
}

int Fail(const std::string& msg) {
  std::fprintf(stderr, "trevnevent: %s\n", msg.c_str());
  return 3;
}

bool Open(NamedEvent* e, const std::u16string& name) {
  if (evt_Create(e, name) != NOBJ_FAILED) return true;
  const std::string why = std::strerror(errno);
  const std::string trouble = nobj_FolderTrouble();
  Fail("the event \"" + str_ToUtf8(name) + "\" cannot be made: " + (trouble.empty() ? why : trouble));
  return false;
}

int Wait(const std::u16string& name, int64_t timeoutMs) {
  NamedEvent e;
  if (!Open(&e, name)) return 3;
  evt_Reset(&e);
  std::fprintf(stderr, "trevnevent: waiting for %s\n", str_ToUtf8(name).c_str());
  const bool got = evt_Wait(&e, timeoutMs);
  evt_Close(&e);
  return got ? 0 : 1;
}

int Signal(const std::u16string& name) {
  NamedEvent e;
  if (!Open(&e, name)) return 3;
  evt_Set(&e);
  evt_Close(&e);
  return 0;
}

enum WatchKind { W_STARTDOC, W_STARTPAGE, W_ENDPAGE, W_ENDDOC };

int Watch(const std::u16string& printer) {
  PrinterConfig cfg;
  SheetData sheet{};
  cfg_LoadAll(printer.c_str(), &cfg, &sheet);
  if (cfg.bEnableEvent != 1) return Fail("events are off for \"" + str_ToUtf8(printer) + "\" (event.ini enable)");
  const char16_t* names[] = {cfg.szEventStartDoc, cfg.szEventStartPage, cfg.szEventEndPage, cfg.szEventEndDoc};
  std::vector<NamedEvent> events;
  std::vector<WatchKind> kinds;
  events.reserve(4);
  for (int k = W_STARTDOC; k <= W_ENDDOC; ++k) {
    if (!names[k][0]) continue;
    events.emplace_back();
    if (!Open(&events.back(), names[k])) return 3;
    evt_Reset(&events.back());
    kinds.push_back(WatchKind(k));
  }
  if (events.empty()) return Fail("event.ini of \"" + str_ToUtf8(printer) + "\" names no job or page event");
  std::vector<NamedEvent*> list;
  for (NamedEvent& e : events) list.push_back(&e);
  std::fprintf(stderr, "trevnevent: watching %s\n", str_ToUtf8(printer).c_str());
  unsigned page = 0;
  for (;;) {
    const int i = evt_WaitAny(list.data(), int(list.size()), -1);
    if (i < 0) return Fail("waiting failed");
    switch (kinds[size_t(i)]) {
      case W_STARTDOC:
        page = 0;
        std::printf("startdoc\n");
        break;
      case W_STARTPAGE: std::printf("startpage %u\n", ++page); break;
      case W_ENDPAGE: std::printf("endpage %u\n", page); break;
      case W_ENDDOC: std::printf("enddoc\n"); break;
    }
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string cmd = argv[1];
  const std::u16string arg = str_FromUtf8(argv[2]);
  if (arg.empty()) return Usage();
  obj_ConfigureSecurity();
  if (cmd == "wait") {
    int64_t timeoutMs = -1;
    if (argc == 5 && !std::strcmp(argv[3], "--timeout")) {
      char* end = nullptr;
      const double s = std::strtod(argv[4], &end);
      if (!end || *end || !(s >= 0) || s > 1e9) return Usage();
      timeoutMs = int64_t(s * 1000);
    } else if (argc != 3) {
      return Usage();
    }
    return Wait(arg, timeoutMs);
  }
  if (cmd == "signal" && argc == 3) return Signal(arg);
  if (cmd == "watch" && argc == 3) return Watch(arg);
  return Usage();
}
