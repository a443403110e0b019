// Helpers of the settings-sheet tests: a printer's sheet record in a private settings folder,
// modal windows answered by script, and INI files read back by a reader of their own.
#pragma once

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sheet.h"
#include "testenv.h"
#include <gtest/gtest.h>

// The record of a printer as the sheet gets it, loaded from the test's settings folder.
SheetRecord LoadRecord(const std::string& printer);

// A sub-page of a printer whose settings folder is the test's own.
class SubPageTest : public ::testing::Test {
 protected:
  explicit SubPageTest(const std::string& printer) : printer_(printer), dir(env.SettingsDir(printer)) {}
  // The page made and shown for the first time, on the record loaded from the folder.
  void OpenPage(SubPageMaker make) {
    rec = LoadRecord(printer_);
    page.reset(make(rec, nullptr));
    page->init();
  }

  TestEnv env;
  std::string printer_;
  std::string dir;
  SheetRecord rec;
  std::unique_ptr<SubPage> page;
};

// The sections of an INI file (UTF-16 or 8-bit) with their keys and values, in file order.
using IniText = std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>;
IniText ReadIniText(const std::string& path);
// The keys of one section (empty when the section is missing).
std::vector<std::string> KeysOf(const IniText& ini, const std::string& section);
std::string ValueOf(const IniText& ini, const std::string& section, const std::string& key);

// Every file of a folder with its bytes.
std::map<std::string, std::vector<uint8_t>> FolderBytes(const std::string& dir);

// Answers modal windows: each step runs on the next modal window that comes on top and fits
// the step: a window of the step's class ("QMessageBox") or object name ("129"), or any window
// for an empty match (a window that comes back on top after a message box counts again). A
// step is run from the event loop, so it may press a button that opens another modal window.
// Windows still open after the time limit are rejected, so that a test never hangs.
class Modals {
 public:
  struct Step {
    std::string match;
    std::function<void(QWidget*)> run;
  };
  explicit Modals(std::vector<Step> steps, int limitMs = 20000);
  bool Done() const { return next_ == steps_.size(); }
  size_t Ran() const { return next_; }

 private:
  void Poll();
  std::vector<Step> steps_;
  size_t next_ = 0;
  QPointer<QWidget> last_;
  QTimer timer_;
  int waitedMs_ = 0;
  int limitMs_;
};

// A control of a window by its number.
template <typename T>
T* Ctl(const QWidget* w, int id) {
  return w ? w->findChild<T*>(QString::number(id)) : nullptr;
}
// Presses a dialog's OK or Cancel ("IDOK", "IDCANCEL") once the caller's step has returned.
void Press(QWidget* dialog, const char* name);
