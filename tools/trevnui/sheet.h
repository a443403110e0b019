// The settings sheet of a printer: the pages Save, Image, Settings and About (each unless
// hideui hides it), all editing one copy of the printer's settings, which the pages save to
// the printer's INI files when the user presses OK. Sub-pages (the Settings page's list, the
// Image page's formats) are made on first use inside their host page and kept while the sheet
// is open, so that switching between them keeps what was edited.
#pragma once

#include <QDialog>
#include <QStackedWidget>
#include <vector>

#include "job/jobdata.h"
#include "settings/printerconfig.h"

class QListWidget;
class QTabWidget;

// What the sheet edits: the printer's settings as a job loads them, and the facts of the job
// (or of the printer, without a job) that the pages show.
struct SheetRecord {
  SheetData sheet{};  // printer name, document name, form, resolution, colour capability
  PrinterConfig cfg{};
  bool textOnlyJob = false;
  bool cancelled = false;  // the user cancelled the sheet
  uint32_t refillFlags = 0;  // bits 0 and 1: the Settings page refills its list when activated

  const char16_t* printer() const { return sheet.strPrinterName; }
  // Loads the printer's settings (defaults, files, repairs, colour capability).
  void load();
};

// Page numbers as nStartDlgIndex keeps them.
enum SheetPageIndex { SHEET_SAVE = 0, SHEET_IMAGE = 1, SHEET_SETTINGS = 2, SHEET_ABOUT = 3 };

// A page of the sheet.
class SheetPage : public QWidget {
  Q_OBJECT
 public:
  SheetPage(SheetRecord& rec, QWidget* parent) : QWidget(parent), rec_(rec) {}
  // The page became the current one.
  virtual void activated() {}
  // OK: store the controls into the record and save the page's files.
  virtual void apply() {}
  // The sheet is closing (after apply or on cancel): release what the page holds.
  virtual void release() {}

 protected:
  SheetRecord& rec_;
};

// A sub-page embedded in a host page.
class SubPage : public QWidget {
  Q_OBJECT
 public:
  SubPage(SheetRecord& rec, QWidget* parent) : QWidget(parent), rec_(rec) {}
  // Shown for the first time: fill the controls from the record.
  virtual void init() {}
  // After each switch to it and each activation of its host page.
  virtual void refresh() {}
  // OK, for a sub-page that was initialised: store the controls and save its files.
  virtual void apply() {}
  // The sheet is closing.
  virtual void release() {}

 protected:
  SheetRecord& rec_;
};

using SubPageMaker = SubPage* (*)(SheetRecord& rec, QWidget* parent);

struct SubPageEntry {
  const char* name;  // the list's text (translated through tr())
  SubPageMaker make;
  int templateId;    // the object name of the sub-page's widget
  int helpTopic;
};

// The embedding mechanism: the sub-pages of one host, in the host's placeholder.
class SubPageStack : public QStackedWidget {
  Q_OBJECT
 public:
  static constexpr int kNone = 254;

  SubPageStack(SheetRecord& rec, std::vector<SubPageEntry> table, QWidget* parent);
  const std::vector<SubPageEntry>& table() const { return table_; }
  // Makes every sub-page not made yet (hidden).
  void createAll();
  SubPage* create(int index);
  SubPage* page(int index) const;
  // Shows a sub-page: nothing when it is the current one; else it becomes current, is
  // initialised on its first showing, and is refreshed.
  void select(int index);
  int current() const { return current_; }
  void refreshCurrent();
  // Applies every made and initialised sub-page, in table order.
  void applyAll();
  void releaseAll();

 private:
  SheetRecord& rec_;
  std::vector<SubPageEntry> table_;
  std::vector<SubPage*> pages_;
  std::vector<bool> initialised_;
  int current_ = kNone;
};

// Opens the help page of a topic, when the installation has help.
void help_ShowTopic(QWidget* parent, int topic);
// The help file name of a topic ("save.htm"), empty for a topic without one.
QString help_TopicFile(int topic);

class SettingsSheet : public QDialog {
  Q_OBJECT
 public:
  // rec: the loaded record; the sheet edits it in place.
  SettingsSheet(SheetRecord& rec, QWidget* parent = nullptr);
  QTabWidget* tabs() const { return tabs_; }
  // The pages shown, with their indexes.
  const std::vector<std::pair<int, SheetPage*>>& pages() const { return pages_; }
  // True when the user accepted the sheet (and it saved its files).
  bool accepted() const { return result() == QDialog::Accepted && !rec_.cancelled; }

  void accept() override;
  void reject() override;

 private:
  void activate(int tab);

  SheetRecord& rec_;
  QTabWidget* tabs_;
  std::vector<std::pair<int, SheetPage*>> pages_;
  bool released_ = false;
};

// Makers of the pages, each in its own file under pages/. A maker may return null for a page
// that cannot be made; the sheet then goes without it.
SheetPage* MakeSavePage(SheetRecord& rec, QWidget* parent);
SheetPage* MakeImagePage(SheetRecord& rec, QWidget* parent);
SheetPage* MakeSettingsPage(SheetRecord& rec, QWidget* parent);
SheetPage* MakeAboutPage(SheetRecord& rec, QWidget* parent);
// Pages beyond the four numbered ones (not kept as the start page), in this order.
std::vector<SheetPage*> MakeExtraPages(SheetRecord& rec, QWidget* parent);

SubPage* MakeGeneralSubPage(SheetRecord& rec, QWidget* parent);
SubPage* MakeApplicationSubPage(SheetRecord& rec, QWidget* parent);
SubPage* MakeTextSubPage(SheetRecord& rec, QWidget* parent);
SubPage* MakeProcessingSubPage(SheetRecord& rec, QWidget* parent);
SubPage* MakeDocNameSubPage(SheetRecord& rec, QWidget* parent);
SubPage* MakeEmailSubPage(SheetRecord& rec, QWidget* parent);
SubPage* MakeWatermarkSubPage(SheetRecord& rec, QWidget* parent);
SubPage* MakeRedirectSubPage(SheetRecord& rec, QWidget* parent);
