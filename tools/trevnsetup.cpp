// trevnsetup: adds, removes and lists the CUPS queues of this printer (device URI trevn:/,
// the installation folder's lumfax.ppd) with lpadmin. Queue names cannot hold blanks: the
// printer "Lum Quillet Fax" is the queue Lum_Quillet_Fax, shown to users by its description
// "Lum Quillet Fax"; the backend turns the queue's underscores back into blanks, so that the
// queue prints to the printer of that name and its settings. Nothing else is restarted.
#include <cstdio>
#include <string>
#include <vector>

#include "common/str.h"
#include "platform/cups.h"
#include "platform/proc.h"
#include "platform/spawn.h"
#include "render/cupsjob.h"
#include "settings/printers.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: trevnsetup add-printer [NAME]   adds the CUPS queue of printer NAME (\"Lum Quillet Fax\")\n"
               "       trevnsetup remove-printer NAME  removes it\n"
               "       trevnsetup list                 lists the queues of this printer: QUEUE<tab>PRINTER\n");
  return 1;
}

// Runs a program and waits for it; its exit status, -1 when it could not be started.
int Run(const std::vector<std::u16string>& argv) {
  SpawnOptions opt;
  opt.bNullStdio = false;
  int pid = 0, code = -1;
  if (!spawn_Start(argv, opt, &pid)) return -1;
  if (!spawn_Wait(pid, -1, &code)) return -1;
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string cmd = argv[1];
  if (cmd == "list" && argc == 2) {
    for (const SpoolQueue& q : spool_ListQueues()) {
      if (!prn_IsOurDriver(q.strDriverFile)) continue;
      std::printf("%s\t%s\n", str_ToUtf8(q.strName).c_str(), str_ToUtf8(cupsjob_PrinterName(str_ToUtf8(q.strName))).c_str());
    }
    return 0;
  }
  if ((cmd == "add-printer" && argc <= 3) || (cmd == "remove-printer" && argc == 3)) {
    const std::string name = argc == 3 ? argv[2] : "Lum Quillet Fax";
    const std::string queue = cupsjob_QueueName(name);
    if (queue.empty() || queue.size() > 127) return Usage();
    std::vector<std::u16string> a;
    if (cmd == "add-printer")
      a = {u"lpadmin", u"-p", str_FromUtf8(queue), u"-E", u"-v", u"trevn:/", u"-P", proc_InstallDir() + u"/lumfax.ppd",
           u"-D", str_FromUtf8(name), u"-o", u"printer-is-shared=false"};
    else
      a = {u"lpadmin", u"-x", str_FromUtf8(queue)};
    const int code = Run(a);
    if (code != 0) {
      std::fprintf(stderr, "trevnsetup: lpadmin failed (%d) for the queue %s\n", code, queue.c_str());
      return 1;
    }
    if (cmd == "add-printer") std::printf("queue %s: printer \"%s\"\n", queue.c_str(), name.c_str());
    return 0;
  }
  return Usage();
}
