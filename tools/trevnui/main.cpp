// trevnui: the windows of the server (the status window of a running job). Started by the
// server with one end of a socket pair (--fd N); exits when its last window closes or the
// server lets it go. Without a display it exits at once, which the server takes as "no window".
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/proc.h"
#include "uiconn.h"

int main(int argc, char** argv) {
  int fd = -1;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--fd") == 0) fd = std::atoi(argv[i + 1]);
  if (fd < 0) {
    std::fprintf(stderr, "usage: trevnui --fd N\n");
    return 2;
  }
  if (proc_Env("DISPLAY").empty() && proc_Env("WAYLAND_DISPLAY").empty() && proc_Env("QT_QPA_PLATFORM").empty()) {
    std::fprintf(stderr, "trevnui: no display\n");
    return 3;
  }
  QApplication app(argc, argv);
  UiConnection conn(fd);
  QObject::connect(&conn, &UiConnection::ended, &app, [] {
    for (QWidget* w : QApplication::topLevelWidgets()) w->close();
    QApplication::quit();
  });
  if (!conn.send({UIM_HELLO, {UIP_VERSION}, {}})) return 4;
  return app.exec();
}
