// trevnui: the windows of the server (the status window of a running job, the prompts and the
// settings sheet). Started by the server with one end of a socket pair (--fd N); exits when
// the server lets it go. Without a display it exits at once, which
// the server takes as "no window". "trevnui settings PRINTER" opens a printer's settings sheet
// without a job ("trevnui settings" alone: the first printer of this system);
// "trevnui --screenshots FOLDER PRINTER" saves pictures of the windows for the documentation.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QListWidget>
#include <QRegularExpression>
#include <QTimer>
#include <QTabWidget>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/str.h"
#include "platform/proc.h"
#include "promptwindows.h"
#include "settings/printerconfig.h"
#include "settings/printers.h"
#include "sheet.h"
#include "statuswindow.h"
#include "ui/savedlg.h"
#include "uiconn.h"

namespace {

bool HasDisplay() {
  return !proc_Env("DISPLAY").empty() || !proc_Env("WAYLAND_DISPLAY").empty() || !proc_Env("QT_QPA_PLATFORM").empty();
}

// The sheet of a printer on its own: exit status 0 when accepted, 1 when cancelled.
void LoadRecord(SheetRecord& rec, const std::u16string& printer) {
  str_Copy(rec.sheet.strPrinterName, printer.c_str());
  rec.sheet.dwXDpi = 300;
  rec.sheet.dwYDpi = 300;
  rec.sheet.bCanSupportColor = 1;
  rec.load();
}

int RunSettings(int argc, char** argv, const char* printer) {
  QApplication app(argc, argv);
  std::u16string name = printer ? str_FromUtf8(printer) : std::u16string();
  if (name.empty()) {
    const std::vector<OurPrinter> ours = prn_List();
    if (ours.empty()) {
      std::fprintf(stderr, "trevnui: this system has no printer yet\n");
      return 2;
    }
    name = ours.front().strName;
  }
  if (!cfg_IsPrinterName(name)) {
    std::fprintf(stderr, "trevnui: \"%s\" is not a printer name\n", str_ToUtf8(name).c_str());
    return 2;
  }
  SheetRecord rec;
  LoadRecord(rec, name);
  SettingsSheet sheet(rec);
  sheet.exec();
  return sheet.accepted() ? 0 : 1;
}

// A file name from a window's or list's text: "Se&ttings" -> "settings", "Text Extraction" ->
// "text-extraction".
QString Slug(QString text) {
  text.remove('&');
  text = text.toLower().trimmed();
  text.replace(QRegularExpression("[^a-z0-9]+"), "-");
  return text;
}

bool Save(QWidget* w, const QString& path) {
  QApplication::processEvents();
  const bool ok = w->grab().save(path);
  std::printf("%s %s\n", ok ? "wrote" : "could not write", qPrintable(path));
  return ok;
}

// Pictures of every page of the sheet, every entry of the Settings page's list, the
// program-information dialog and the status window. The sheet is cancelled: nothing is saved.
int RunScreenshots(int argc, char** argv, const char* folder, const char* printer) {
  QApplication app(argc, argv);
  const QString dir = QString::fromUtf8(folder);
  QDir().mkpath(dir);
  bool ok = true;
  SheetRecord rec;
  LoadRecord(rec, str_FromUtf8(printer));
  {
    SettingsSheet sheet(rec);
    sheet.show();
    QTabWidget* tabs = sheet.tabs();
    for (int t = 0; t < tabs->count(); ++t) {
      tabs->setCurrentIndex(t);
      const QString page = Slug(tabs->tabText(t));
      ok = Save(&sheet, QString("%1/sheet-%2-%3.png").arg(dir).arg(t + 1).arg(page)) && ok;
      if (auto* list = tabs->widget(t)->findChild<QListWidget*>("1063")) {
        for (int row = 0; row < list->count(); ++row) {
          list->setCurrentRow(row);
          ok = Save(&sheet, QString("%1/sheet-%2-%3-%4-%5.png")
                                .arg(dir).arg(t + 1).arg(page).arg(row + 1).arg(Slug(list->item(row)->text()))) &&
               ok;
        }
      }
      // the Image page's format sub-pages
      if (auto* formats = tabs->widget(t)->findChild<QComboBox*>("1036")) {
        for (int row = 0; row < formats->count(); ++row) {
          formats->setCurrentIndex(row);
          ok = Save(&sheet, QString("%1/sheet-%2-%3-%4-%5.png")
                                .arg(dir).arg(t + 1).arg(page).arg(row + 1).arg(Slug(formats->itemText(row)))) &&
               ok;
        }
        formats->setCurrentIndex(0);
      }
      if (QWidget* info = tabs->widget(t)->findChild<QWidget*>("1041")) {
        // the dialog is modal; it is pictured once it is up, then closed
        QTimer::singleShot(300, [&] {
          for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "149" && w->isVisible()) {
              ok = Save(w, dir + "/programinfo.png") && ok;
              w->close();
            }
        });
        QMetaObject::invokeMethod(info, "click");
      }
    }
    sheet.reject();
  }
  {
    // the Save-As prompt as the server would open it for a document "quarterly report"
    SheetData& sd = rec.sheet;
    str_Copy(sd.strSrcDocName, u"quarterly report");
    str_Copy(sd.strFormName, u"A4");
    const SaveAsStart start = savedlg_Start(&rec.cfg, &sd, false);
    UiMessage m{UIM_SAVEAS_OPEN,
                {sd.dwXDpi, sd.dwYDpi, int32_t(sd.bCanSupportColor), 0, savedlg_PreselectedType(&rec.cfg, false)},
                {std::u16string(sd.strPrinterName), std::u16string(sd.strSrcDocName), std::u16string(sd.strFormName),
                 start.folder, start.name, savedlg_Summary(&sd, &rec.cfg, false)}};
    for (const std::u16string& type : savedlg_FileTypes(false, sd.bCanSupportColor != 0)) m.texts.push_back(type);
    SaveAsDialog saveAs(m);
    saveAs.show();
    ok = Save(&saveAs, dir + "/saveas.png") && ok;
    saveAs.reject();
    FileExistDialog exists({UIM_FILEEXIST_OPEN,
                            {2},
                            {std::u16string(sd.strPrinterName), start.folder + u"/quarterly report.tif", start.folder,
                             u"quarterly report (1)", u"tif"}});
    exists.show();
    ok = Save(&exists, dir + "/fileexist.png") && ok;
    exists.reject();
  }
  StatusWindow status;
  status.open({UIM_STATUS_OPEN,
               {100, 2, 0, 0, 1000},
               {str_FromUtf8(printer), u"/home/anna/Documents/", u"quarterly report_7.tif", u"7",
                u"A4, 300 x 300 DPI, Monochrome"}});
  status.page({UIM_STATUS_PAGE, {7, 0, 2480, 3508, UIS_TRIM, UIS_WATERMARK}, {u"quarterly report_7.tif"}});
  status.setElapsed(12);
  ok = Save(&status, dir + "/status-window.png") && ok;
  status.closeForServer();
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  int fd = -1;
  const char* settingsPrinter = nullptr;
  bool settings = false;
  const char *shotFolder = nullptr, *shotPrinter = nullptr;
  for (int i = 1; i < argc; ++i) {
    const bool hasNext = i + 1 < argc;
    if (std::strcmp(argv[i], "--fd") == 0 && hasNext) fd = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "settings") == 0) settings = true, settingsPrinter = hasNext ? argv[i + 1] : nullptr;
    if (std::strcmp(argv[i], "--screenshots") == 0 && i + 2 < argc) shotFolder = argv[i + 1], shotPrinter = argv[i + 2];
  }
  if (fd < 0 && !settings && !shotFolder) {
    std::fprintf(stderr, "usage: trevnui settings [PRINTER]\n       trevnui --fd N   (started by trevnsrv)\n");
    return 2;
  }
  if (!HasDisplay()) {
    std::fprintf(stderr, "trevnui: no display\n");
    return 3;
  }
  if (shotFolder) return RunScreenshots(argc, argv, shotFolder, shotPrinter);
  if (settings) return RunSettings(argc, argv, settingsPrinter);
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
