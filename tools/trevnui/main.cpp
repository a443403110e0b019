// trevnui: the windows of the server (the status window of a running job, the prompts and the
// settings sheet). Started by the server with one end of a socket pair (--fd N); exits when
// the server lets it go. Without a display it exits at once, which
// the server takes as "no window". "trevnui settings PRINTER" opens a printer's settings sheet
// without a job.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/str.h"
#include "platform/proc.h"
#include "sheet.h"
#include "uiconn.h"

namespace {

bool HasDisplay() {
  return !proc_Env("DISPLAY").empty() || !proc_Env("WAYLAND_DISPLAY").empty() || !proc_Env("QT_QPA_PLATFORM").empty();
}

// The sheet of a printer on its own: exit status 0 when accepted, 1 when cancelled.
int RunSettings(int argc, char** argv, const char* printer) {
  QApplication app(argc, argv);
  SheetRecord rec;
  str_Copy(rec.sheet.strPrinterName, str_FromUtf8(printer).c_str());
  rec.sheet.dwXDpi = 300;
  rec.sheet.dwYDpi = 300;
  rec.sheet.bCanSupportColor = 1;
  rec.load();
  SettingsSheet sheet(rec);
  sheet.exec();
  return sheet.accepted() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  int fd = -1;
  const char* settingsPrinter = nullptr;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--fd") == 0) fd = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "settings") == 0) settingsPrinter = argv[i + 1];
  }
  if (fd < 0 && !settingsPrinter) {
    std::fprintf(stderr, "usage: trevnui settings PRINTER\n       trevnui --fd N   (started by trevnsrv)\n");
    return 2;
  }
  if (!HasDisplay()) {
    std::fprintf(stderr, "trevnui: no display\n");
    return 3;
  }
  if (settingsPrinter) return RunSettings(argc, argv, settingsPrinter);
  QApplication app(argc, argv);
  // the server lets the program go when it needs no more windows; a program that ended with
  // its last window could miss the next window the server asks for
  app.setQuitOnLastWindowClosed(false);
  UiConnection conn(fd);
  QObject::connect(&conn, &UiConnection::ended, &app, [] {
    for (QWidget* w : QApplication::topLevelWidgets()) w->close();
    QApplication::quit();
  });
  if (!conn.send({UIM_HELLO, {UIP_VERSION}, {}})) return 4;
  return app.exec();
}
