// The settings sheet's General, Application, Text Extraction, Redirect Printing and About
// pages: what they load from a printer's settings folder, what OK writes back and what Cancel
// leaves alone.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>

#include "pages/redirectpage.h"
#include "settings/ini.h"
#include "sheet.h"
#include "testenv.h"

namespace {

namespace fsys = std::filesystem;

// Used both as the settings folder name and as the record's printer name.
const char* const kPrinter = "Test Printer";

// Every file of a settings folder: an INI file as its keys ("section/key" -> value), any
// other file as its bytes.
using Snapshot = std::map<std::string, std::map<std::string, std::string>>;

// Reads a folder into a Snapshot; a missing folder gives an empty one, so a folder that does not
// exist compares equal to an empty folder.
Snapshot Take(const std::string& dir) {
  Snapshot s;
  if (!fsys::exists(dir)) return s;
  for (const auto& e : fsys::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    // Every file gets an entry, even an INI file with no keys, so a deleted file shows as a
    // difference.
    auto& keys = s[name];
    if (e.path().extension() != ".ini") {
      const std::vector<uint8_t> b = ReadBytes(e.path().string());
      // A non-INI file is kept whole under the key "".
      keys[""] = std::string(b.begin(), b.end());
      continue;
    }
    const IniFile ini = ini_Load(str_FromUtf8(e.path().string()));
    for (const IniSection& sec : ini.sections)
      for (const std::u16string& line : sec.lines) {
        std::u16string_view k, v;
        // Only lines that ini_SplitLine splits are kept; a later duplicate key overwrites an
        // earlier one.
        if (ini_SplitLine(line, k, v)) keys[str_ToUtf8(sec.strName) + "/" + str_ToUtf8(k)] = str_ToUtf8(v);
      }
  }
  return s;
}

std::vector<SpoolQueue> g_queues;
bool g_daemonAnswers = true;
// Installed as the Redirect Printing page's queue lister; when g_daemonAnswers is false it reports
// no answer and an empty list.
std::vector<SpoolQueue> FakeQueues(bool* answered) {
  *answered = g_daemonAnswers;
  return g_daemonAnswers ? g_queues : std::vector<SpoolQueue>{};
}

// A printer with a settings folder of its own and its sheet.
class SheetPages : public testing::Test {
 protected:
  // The configuration turns on the log that NoCupsDaemonLeavesTheListEmpty reads and that the
  // About dialog reports as Enabled; env_ must stay declared before dir_, which is built from it.
  SheetPages() : env_("logfile=@LOG@\r\ntrevnsrv=1\r\n"), dir_(env_.SettingsDir(kPrinter)) {
    fsys::create_directories(dir_);
    General("hideui=\r\n");
    // The second queue is this system's own, which the page leaves out of its list.
    g_queues = {{u"Office_Laser", u"laser.ppd", u"ipp://printer.local/ipp/print"},
                {u"Lum_Quillet_Fax", u"lumfax.ppd", u"trevn:/"},
                {u"Plotter", u"plotter.ppd", u"socket://10.0.0.9"}};
    // Reset for every test, since tests change these globals.
    g_daemonAnswers = true;
    RedirectPage_SetQueueLister(FakeQueues);
  }
  ~SheetPages() override {
    // An open sheet is rejected before the real lister is restored, so nothing is written after
    // the test.
    close(false);
    RedirectPage_SetQueueLister(nullptr);
  }

  void General(const std::string& lines) { WriteUtf16(dir_ + "/general.ini", "[general]\r\n" + lines); }

  // Closes any sheet still open (rejected), then builds a new record so the sheet loads whatever
  // the test wrote to the folder.
  SettingsSheet& open() {
    close(false);
    rec_ = std::make_unique<SheetRecord>();
    str_Copy(rec_->sheet.strPrinterName, str_FromUtf8(kPrinter));
    rec_->sheet.dwXDpi = rec_->sheet.dwYDpi = 300;
    rec_->sheet.bCanSupportColor = 1;
    rec_->load();
    sheet_ = std::make_unique<SettingsSheet>(*rec_);
    return *sheet_;
  }
  // Accepts or rejects, then destroys the sheet; does nothing when no sheet is open.
  void close(bool ok) {
    if (!sheet_) return;
    if (ok)
      sheet_->accept();
    else
      sheet_->reject();
    sheet_.reset();
  }
  // Opens the sheet on a sub-page of the Settings page.
  void openOn(int row) {
    open();
    tab(SHEET_SETTINGS);
    list()->setCurrentRow(row);
  }
  void tab(int index) {
    // Matched by page id rather than position, because hidden pages shift the tab positions; an id
    // not shown leaves the tab as it was.
    for (size_t i = 0; i < sheet_->pages().size(); ++i)
      if (sheet_->pages()[i].first == index) sheet_->tabs()->setCurrentIndex(int(i));
  }
  QListWidget* list() const { return sheet_->findChild<QListWidget*>("1063"); }
  template <typename T = QWidget>
  // A control by its number: pages use some numbers for controls of their own, so the shown
  // sub-page is searched first, then the shown page, the Settings page's sub-pages, the sheet.
  T* w(int id) const {
    // Controls are found by their number as object name.
    const QString name = QString::number(id);
    T* c = nullptr;
    QWidget* tab = sheet_->tabs()->currentWidget();
    auto* stack = sheet_->findChild<QStackedWidget*>("1067");
    if (stack && tab && tab->isAncestorOf(stack) && stack->currentWidget())
      c = stack->currentWidget()->findChild<T*>(name);
    if (!c && tab) c = tab->findChild<T*>(name);
    if (!c && stack) c = stack->findChild<T*>(name);
    if (!c) c = sheet_->findChild<T*>(name);
    // EXPECT, not ASSERT, so a missing control fails the test and returns nullptr.
    EXPECT_NE(c, nullptr) << id;
    return c;
  }
  // Sets a control as a user would: a check box or radio button 0/1, a spin box's value, a
  // list's row, an edit field's text.
  void set(int id, const QString& value) {
    QWidget* c = w(id);
    // setChecked rather than click, so "0" clears a check box without toggling it.
    if (auto* b = qobject_cast<QAbstractButton*>(c)) b->setChecked(value == "1");
    else if (auto* s = qobject_cast<QSpinBox*>(c)) s->setValue(value.toInt());
    else if (auto* cb = qobject_cast<QComboBox*>(c); cb && cb->isEditable()) cb->setEditText(value);
    else if (cb) cb->setCurrentIndex(value.toInt());
    else if (auto* e = qobject_cast<QLineEdit*>(c)) e->setText(value);
    else if (auto* t = qobject_cast<QPlainTextEdit*>(c)) t->setPlainText(value);
    else ADD_FAILURE() << "cannot set " << id;
  }
  // Reads a control in the form set takes: a fixed combo as its row index, a button as "1"/"0";
  // any other type gives "?" so a comparison fails.
  QString text(int id) const {
    QWidget* c = w(id);
    if (auto* cb = qobject_cast<QComboBox*>(c)) return cb->isEditable() ? cb->currentText() : QString::number(cb->currentIndex());
    if (auto* e = qobject_cast<QLineEdit*>(c)) return e->text();
    if (auto* t = qobject_cast<QPlainTextEdit*>(c)) return t->toPlainText();
    if (auto* s = qobject_cast<QSpinBox*>(c)) return QString::number(s->value());
    if (auto* b = qobject_cast<QAbstractButton*>(c)) return b->isChecked() ? "1" : "0";
    return "?";
  }
  // Checks or clears a row of the redirect page's printer list 1300.
  void check(int row, bool on) { list1300()->item(row)->setCheckState(on ? Qt::Checked : Qt::Unchecked); }
  QListWidget* list1300() const { return w<QListWidget>(1300); }
  Snapshot snap() const { return Take(dir_); }
  std::map<std::string, std::string> keys(const std::string& file) const { return Take(dir_)[file]; }

  TestEnv env_;
  std::string dir_;
  std::unique_ptr<SheetRecord> rec_;
  std::unique_ptr<SettingsSheet> sheet_;
};

// One sub-page's edits and the keys of file they are expected to change.
struct EditCase {
  const char* name;
  int row;  // the sub-page
  std::vector<std::pair<int, QString>> edits;
  const char* file;
  std::map<std::string, std::string> changed;  // keys of file that change, with their new values
};

}  // namespace

// Each sub-page: OK after edits changes exactly the keys of its file that the edits touch (an
// OK without edits first brings the files to what the pages store); nothing else changes.
TEST_F(SheetPages, OkWritesExactlyTheEditedKeys) {
  // The Application case picks 1019, which stores rundefaultapp=0; the Text case clears 1071,
  // stored as prefixbom=0.
  const EditCase cases[] = {
      {"general", 0, {{1017, "1"}, {1040, "1"}, {1160, "75"}, {1039, "1"}, {1235, "end-[%DocName].txt"}}, "general.ini",
       {{"general/hidestsdialog", "1"}, {"general/zip", "1"}, {"general/opacity", "75"}, {"general/sentinel", "1"},
        {"general/sentinelfile", "end-[%DocName].txt"}}},
      {"application", 1,
       {{1045, "1"}, {1019, "1"}, {1048, "/usr/bin/archive"}, {1049, "--title \"[%DocName]\""}, {1097, "1"}, {1158, "30"}},
       "app.ini",
       {{"application/enableapp", "1"}, {"application/rundefaultapp", "0"}, {"application/name", "/usr/bin/archive"},
        {"application/parameters", "--title \"[%DocName]\""}, {"application/waitappcompletion", "1"},
        {"application/apptimeoutinterval", "30"}}},
      {"text", 2, {{1066, "1"}, {1068, "1"}, {1064, "/tmp/out.txt"}, {1059, "1"}, {1072, "1"}, {1071, "0"}, {1073, "2"}, {1060, "0"}},
       "text.ini",
       {{"text/enabletextout", "1"}, {"text/suppressimage", "1"}, {"text/file", "/tmp/out.txt"}, {"text/appending", "1"},
        {"text/encoding", "1"}, {"text/prefixbom", "0"}, {"text/linebreaks", "2"}, {"text/formfeed", "0"}}},
      {"redirect", 7, {{1287, "1"}, {1290, "3"}, {1291, "0"}}, "printerredirection.ini",
       {{"printerredirection/enable", "1"}, {"printerredirection/copies", "3"}, {"printerredirection/fit", "0"}}},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    openOn(c.row);
    // An OK without edits first, so keys that the pages add or rewrite are already in the files
    // before the snapshot.
    close(true);
    const Snapshot before = snap();
    openOn(c.row);
    // The Settings page is at tab position 2 with every page shown.
    EXPECT_EQ(sheet_->tabs()->currentIndex(), 2) << "the sheet opens where it was left";
    EXPECT_EQ(list()->currentRow(), c.row);
    for (const auto& [id, value] : c.edits) set(id, value);
    close(true);
    Snapshot expected = before;
    // Only the listed keys of the case's file may differ from the earlier snapshot.
    for (const auto& [key, value] : c.changed) expected[c.file][key] = value;
    Snapshot after = snap();
    // history lists are checked on their own
    for (Snapshot* s : {&expected, &after})
      for (auto it = s->begin(); it != s->end();) it = it->first.starts_with("histdb_") ? s->erase(it) : std::next(it);
    EXPECT_EQ(after, expected);
  }
}

TEST_F(SheetPages, ControlsShowTheFiles) {
  // hidestsdialog=1 is why opacity is disabled below.
  General("hideui=\r\nhidestsdialog=1\r\nopacity=55\r\nsentinel=1\r\nsentinelfile=done.txt\r\nzip=1\r\n");
  WriteUtf16(dir_ + "/app.ini", "[application]\r\nenableapp=1\r\nrundefaultapp=1\r\nname=/bin/x\r\napptimeoutinterval=99\r\n");
  WriteUtf16(dir_ + "/text.ini", "[text]\r\nenabletextout=1\r\nencoding=2\r\nlinebreaks=1\r\nfile=t.txt\r\n");
  // printer_1 names Plotter, so Plotter's row must come up checked.
  WriteUtf16(dir_ + "/printerredirection.ini",
             "[printerredirection]\r\nenable=1\r\ncopies=4\r\nfit=0\r\n[printer_1]\r\nenable=1\r\nname=Plotter\r\n");
  openOn(0);
  // 1236 is empty because no template file exists; 1071 is "1" though text.ini has no prefixbom
  // key; rundefaultapp=1 checks 1018 and clears 1019.
  const std::pair<int, QString> expected[] = {
      {1017, "1"}, {1160, "55"}, {1039, "1"}, {1235, "done.txt"}, {1040, "1"}, {1236, ""},
      {1045, "1"}, {1018, "1"}, {1019, "0"}, {1048, "/bin/x"}, {1158, "99"},
      {1066, "1"}, {1072, "2"}, {1073, "1"}, {1064, "t.txt"}, {1071, "1"},
      {1287, "1"}, {1290, "4"}, {1291, "0"}};
  // every sub-page is made and filled once shown
  for (int row : {1, 2, 7}) list()->setCurrentRow(row);
  for (const auto& [id, value] : expected) EXPECT_EQ(text(id), value) << id;
  EXPECT_FALSE(w(1160)->isEnabled()) << "opacity only while the window is shown";
  // this system's own queue is not offered; the target is checked
  ASSERT_EQ(list1300()->count(), 2);
  EXPECT_EQ(list1300()->item(0)->text(), "Office_Laser");
  EXPECT_EQ(list1300()->item(1)->text(), "Plotter");
  EXPECT_EQ(list1300()->item(0)->checkState(), Qt::Unchecked);
  EXPECT_EQ(list1300()->item(1)->checkState(), Qt::Checked);
}

TEST_F(SheetPages, EnablingRules) {
  // Application sub-page.
  openOn(1);
  // The application's on/off box, which program choice is set, whether to wait, and the expected
  // state of the name and timeout controls.
  struct Case {
    QString use, program, wait;
    bool name, timeout;
  } app[] = {{"0", "1", "1", false, false}, {"1", "0", "1", false, false}, {"1", "1", "0", true, false},
             {"1", "1", "1", true, true}};
  for (const Case& c : app) {
    set(1045, c.use);
    set(c.program == "1" ? 1019 : 1018, "1");
    set(1097, c.wait);
    // The name controls are enabled only when the page is on and 1019 is chosen; the timeout
    // controls need waiting as well.
    EXPECT_EQ(w(1048)->isEnabled(), c.name) << c.use.toStdString() << c.program.toStdString() << c.wait.toStdString();
    EXPECT_EQ(w(1009)->isEnabled(), c.name);
    for (int id : {1158, 1165, 1166}) EXPECT_EQ(w(id)->isEnabled(), c.timeout) << id;
    EXPECT_EQ(w(1018)->isEnabled(), c.use == "1");
  }
  list()->setCurrentRow(2);
  set(1066, "1");
  set(1072, "3");
  // Encoding 3 enables the byte-order-mark box; encoding 0 disables and clears it.
  EXPECT_TRUE(w(1071)->isEnabled());
  set(1072, "0");
  EXPECT_FALSE(w(1071)->isEnabled());
  EXPECT_EQ(text(1071), "0");
  set(1066, "0");
  // Switching text output off disables its file field.
  EXPECT_FALSE(w(1064)->isEnabled());
  list()->setCurrentRow(0);
  set(1039, "0");
  // Clearing 1039 disables both the sentinel file name and the template text.
  EXPECT_FALSE(w(1235)->isEnabled());
  EXPECT_FALSE(w(1236)->isEnabled());
  set(1039, "1");
  EXPECT_TRUE(w(1236)->isEnabled());
}

// With the system code page the byte-order-mark box is off, and the stored value stays.
TEST_F(SheetPages, ByteOrderMarkKeptForTheCodePage) {
  // The stored byte-order-mark flag is on before the encoding is changed.
  WriteUtf16(dir_ + "/text.ini", "[text]\r\nencoding=3\r\nprefixbom=1\r\n");
  openOn(2);
  set(1072, "0");
  close(true);
  EXPECT_EQ(keys("text.ini")["text/encoding"], "0");
  // The box shows unchecked for encoding 0, but the stored prefixbom stays 1.
  EXPECT_EQ(keys("text.ini")["text/prefixbom"], "1");
}

TEST_F(SheetPages, SwitchingSubPagesKeepsEditedValues) {
  openOn(0);
  set(1235, "kept.txt");
  set(1236, "line one\nline two");
  list()->setCurrentRow(1);
  set(1048, "/usr/bin/kept");
  list()->setCurrentRow(2);
  set(1064, "kept-text.txt");
  // Each sub-page is left and shown again several times.
  for (int row : {0, 1, 2, 1, 0}) list()->setCurrentRow(row);
  EXPECT_EQ(text(1235), "kept.txt");
  EXPECT_EQ(text(1236), "line one\nline two");
  EXPECT_EQ(text(1048), "/usr/bin/kept");
  EXPECT_EQ(text(1064), "kept-text.txt");
  // another page of the sheet and back
  tab(SHEET_ABOUT);
  tab(SHEET_SETTINGS);
  EXPECT_EQ(text(1235), "kept.txt");
  close(true);
  EXPECT_EQ(keys("general.ini")["general/sentinelfile"], "kept.txt");
  EXPECT_EQ(keys("app.ini")["application/name"], "/usr/bin/kept");
  EXPECT_EQ(keys("text.ini")["text/file"], "kept-text.txt");
  // The sub-page last shown (row 0) and the Settings page are stored as the start place.
  EXPECT_EQ(keys("general.ini")["general/startsubdlgindex"], "0");
  EXPECT_EQ(keys("general.ini")["general/startdlgindex"], "2");
}

TEST_F(SheetPages, CancelAfterChangingSubPagesSavesNothing) {
  // A template file exists, so the emptied template below would delete it on OK.
  WriteText(dir_ + "/sentineltemplate.txt", "[%DocName]\r\n");
  openOn(0);
  close(true);
  const Snapshot before = snap();
  openOn(0);
  set(1017, "1");
  set(1236, "");
  list()->setCurrentRow(1);
  set(1045, "1");
  list()->setCurrentRow(7);
  set(1287, "1");
  // Checks Office_Laser, the first row of the printer list.
  check(0, true);
  list()->setCurrentRow(2);
  set(1066, "1");
  tab(SHEET_ABOUT);
  close(false);
  // Rejecting marks the record as cancelled, and the folder matches the snapshot.
  EXPECT_TRUE(rec_->cancelled);
  EXPECT_EQ(snap(), before);
}

TEST_F(SheetPages, HistoryListsFillAndRemember) {
  struct Case {
    int row, id;
    const char* file;
  } cases[] = {{0, 1235, "histdb_sentinelfile.ini"}, {1, 1048, "histdb_appname.ini"}, {1, 1049, "histdb_apppara.ini"}};
  for (const Case& c : cases) {
    // "first" saved twice appears once in the history, moved back to the top.
    for (const char* value : {"first", "second", "first"}) {
      openOn(c.row);
      set(c.id, value);
      close(true);
    }
    openOn(c.row);
    auto* combo = w<QComboBox>(c.id);
    ASSERT_EQ(combo->count(), 2) << c.file;
    EXPECT_EQ(combo->itemText(0), "first");
    EXPECT_EQ(combo->itemText(1), "second");
    EXPECT_EQ(combo->currentText(), "first");
    const auto hist = keys(c.file);
    EXPECT_EQ(hist.at("history/1"), "first") << c.file;
    EXPECT_EQ(hist.at("history/2"), "second") << c.file;
  }
}

// The sentinel template is rewritten in the encoding it already had, with CR LF line ends; a new
// file is written as plain text, and an emptied template deletes the file.
TEST_F(SheetPages, SentinelTemplateKeepsItsEncodingAndEmptyDeletesIt) {
  struct Case {
    const char* name;
    std::string stored;  // the file before
    QString edited;
    std::string expected;  // the file after; empty: deleted
  } cases[] = {
      {"utf-8", "\xEF\xBB\xBF" "a\r\nb\r\n", "a\nb\nc\u00e9\n", "\xEF\xBB\xBF" "a\r\nb\r\nc\xC3\xA9\r\n"},
      {"utf-16le", std::string("\xFF\xFEx\0\n\0", 6), "y", std::string("\xFF\xFEy\0", 4)},
      {"utf-16be", std::string("\xFE\xFF\0x\0\r\0\n", 8), "z\n", std::string("\xFE\xFF\0z\0\r\0\n", 8)},
      {"ansi", "old\r\n", "caf\u00e9", "caf\xE9"},
      {"no file", "", "[%DocName]\n", "[%DocName]\r\n"},
      {"emptied", "[%DocName]\r\n", "", ""},
  };
  const std::string path = dir_ + "/sentineltemplate.txt";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removed before each case so the "no file" case starts with none.
    fsys::remove(path);
    if (!c.stored.empty()) WriteBytes(path, c.stored.data(), c.stored.size());
    openOn(0);
    set(1236, c.edited);
    close(true);
    if (c.expected.empty()) {
      EXPECT_FALSE(fsys::exists(path));
    } else {
      const std::vector<uint8_t> b = ReadBytes(path);
      EXPECT_EQ(std::string(b.begin(), b.end()), c.expected);
    }
  }
}

TEST_F(SheetPages, ElevenPrintersCheckedKeepTheFirstTen) {
  g_queues.clear();
  // No queue carries this system's own address, so all twelve are listed.
  for (int i = 0; i < 12; ++i)
    g_queues.push_back({u"Queue_" + str_FromUtf8(std::to_string(i)), u"x.ppd", u"ipp://h/" + str_FromUtf8(std::to_string(i))});
  openOn(7);
  set(1287, "1");
  ASSERT_EQ(list1300()->count(), 12);
  // Eleven rows checked, from Queue_1 to Queue_11.
  for (int row = 1; row < 12; ++row) check(row, true);
  close(true);
  const IniFile ini = ini_Load(str_FromUtf8(dir_ + "/printerredirection.ini"));
  // Only the first ten checked, Queue_1 to Queue_10, are stored as printer_1 to printer_10.
  for (int i = 0; i < 10; ++i) {
    const std::u16string sec = u"printer_" + str_FromUtf8(std::to_string(i + 1));
    EXPECT_EQ(ini_GetString(ini, sec, u"name", u""), u"Queue_" + str_FromUtf8(std::to_string(i + 1)));
    EXPECT_EQ(ini_GetInt(ini, sec, u"enable", 0), 1);
  }
  EXPECT_EQ(ini_GetString(ini, u"printerredirection", u"enable", u""), u"1");
}

TEST_F(SheetPages, NoCupsDaemonLeavesTheListEmpty) {
  // The lister reports that the queue service did not answer.
  g_daemonAnswers = false;
  openOn(7);
  EXPECT_EQ(list1300()->count(), 0);
  close(false);
  // The page logs the failed listing.
  EXPECT_TRUE(env_.LogHas("gdlg_broadcast: EnumPrinters: bRet = 0"));
}

TEST_F(SheetPages, HiddenPages) {
  struct Case {
    const char* general;
    std::vector<QString> pages;  // object names of the tabs
    int current;
  } cases[] = {
      {"hideui=settings\r\n", {"106", "126", "107", "paper"}, 0},
      // the stored start page is a position among the numbered pages shown
      {"hideui=Settings\r\nstartdlgindex=3\r\n", {"106", "126", "107", "paper"}, 0},
      {"hideui=save image\r\nstartdlgindex=1\r\n", {"112", "107", "paper"}, 1},
      {"", {"107", "paper"}, 0},  // hideui absent: all four flags
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.general);
    General(c.general);
    open();
    std::vector<QString> names;
    for (int i = 0; i < sheet_->tabs()->count(); ++i) names.push_back(sheet_->tabs()->widget(i)->objectName());
    EXPECT_EQ(names, c.pages);
    EXPECT_EQ(sheet_->tabs()->currentIndex(), c.current);
  }
}

// A sub-page that counts its refreshes.
namespace {
// Counts CountingPage::refresh calls; reset before the calls it counts.
int g_refreshes = 0;
class CountingPage : public SubPage {
 public:
  using SubPage::SubPage;
  void refresh() override { ++g_refreshes; }
};
}  // namespace

TEST_F(SheetPages, SelectingTheSameSubPageTwiceRefreshesOnce) {
  SheetRecord rec;
  auto make = [](SheetRecord& r, QWidget* p) -> SubPage* { return new CountingPage(r, p); };
  SubPageStack stack(rec, {{"one", make, 901, 0}, {"two", make, 902, 0}}, nullptr);
  g_refreshes = 0;
  // The first select refreshes, selecting the shown page again does not, and each switch does: 1
  // after the first two calls, then 2, then 3.
  stack.select(0);
  stack.select(0);
  EXPECT_EQ(g_refreshes, 1);
  stack.select(1);
  stack.select(0);
  EXPECT_EQ(g_refreshes, 3);
}

TEST_F(SheetPages, AboutPageAndProgramInformation) {
  General("hideui=\r\n");
  open();
  tab(SHEET_ABOUT);
  // Showing the About tab updates the record's start page at once, before OK.
  EXPECT_EQ(rec_->cfg.nStartDlgIndex, 3);
  EXPECT_FALSE(w(1041)->isHidden());
  EXPECT_NE(w(1146), nullptr);
  EXPECT_TRUE(w(1094)->cursor().shape() == Qt::PointingHandCursor);
  std::map<QString, QString> rows;
  int widths[2] = {0, 0};
  // Queued before the click: it runs inside the event loop the click starts, reads the tree of the
  // open information window and closes it, so the checks after the click see the values.
  QTimer::singleShot(0, [&] {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top->objectName() != "149" || !top->isVisible()) continue;
      auto* list = top->findChild<QTreeWidget*>("1292");
      for (int i = 0; list && i < list->topLevelItemCount(); ++i)
        rows[list->topLevelItem(i)->text(0)] = list->topLevelItem(i)->text(1);
      widths[0] = list ? list->columnWidth(0) : 0;
      widths[1] = list ? list->columnWidth(1) : 0;
      top->close();
    }
  });
  w<QPushButton>(1041)->click();
  // The information window sizes its two columns to 180 and 600.
  EXPECT_EQ(widths[0], 180);
  EXPECT_EQ(widths[1], 600);
  EXPECT_EQ(rows["Installation folder"].toStdString(), env_.InstallDir());
  EXPECT_EQ(rows["Settings folder"].toStdString(), dir_);
  EXPECT_EQ(rows["Logging"], "Enabled");
  // Memory is shown as two whole numbers of megabytes.
  EXPECT_TRUE(QRegularExpression("^\\d+MB / \\d+MB$").match(rows["Memory"]).hasMatch()) << rows["Memory"].toStdString();
  EXPECT_FALSE(rows["Operating system"].isEmpty());
  close(true);
  // OK stores the About page as start page 3.
  EXPECT_EQ(keys("general.ini")["general/startdlgindex"], "3");

  General("hideui=proginfo\r\n");
  open();
  // hideui=proginfo hides the program-information button.
  EXPECT_TRUE(w(1041)->isHidden());
}
