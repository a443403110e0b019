// The Save page of the sheet, the Save-As dialog and the file-exists prompt, each over a
// settings folder of its own.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <gtest/gtest.h>

#include "promptwindows.h"
#include "settings/printerconfig.h"
#include "sheet.h"
#include "testenv.h"

namespace {

// Printer name copied into every record and dialog message here; SaveFixture's folder uses the
// same name, and the Save-As check expects it as the window title's suffix.
constexpr char16_t kPrinter[] = u"office fax";

// The keys of an INI file read as plain text: "section/key" -> value.
std::map<std::string, std::string> Keys(const std::string& path) {
  // Keys found before any section header are stored as "/key", and a key that appears twice keeps
  // its last value.
  std::map<std::string, std::string> keys;
  // The files are written with CR LF line ends, so each line's trailing '\r' is cut before
  // parsing.
  std::istringstream in(ReadUtf16(path));
  std::string line, section;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Needs more than one character so a lone "[" is not a header; with no ']' the npos - 1 length
    // takes the rest of the line.
    if (line.size() > 1 && line[0] == '[') section = line.substr(1, line.find(']') - 1);
    else if (const size_t eq = line.find('='); eq != std::string::npos) keys[section + "/" + line.substr(0, eq)] = line.substr(eq + 1);
  }
  return keys;
}

// Every file of a folder with its bytes.
std::map<std::string, std::vector<uint8_t>> Snapshot(const std::string& dir) {
  std::map<std::string, std::vector<uint8_t>> files;
  // Keyed by full path and not recursive, so comparing two snapshots catches any file added,
  // removed or changed at the top of the folder.
  for (const auto& e : std::filesystem::directory_iterator(dir)) files[e.path().string()] = ReadBytes(e.path().string());
  return files;
}

// A settings folder for one printer with save.ini and image.ini made from the given lines, plus a
// loaded record for the Save page and the dialogs.
struct SaveFixture {
  TestEnv env;
  // env must stay declared before dir, since members initialise in declaration order and dir is
  // built from env.
  std::string dir = env.SettingsDir("office fax");
  SheetRecord rec;

  // Empty arguments give files that hold only their section header, so the page shows its
  // defaults.
  explicit SaveFixture(const std::string& save = "", const std::string& image = "") {
    std::filesystem::create_directories(dir);
    WriteUtf16(dir + "/save.ini", "[save]\r\n" + save);
    WriteUtf16(dir + "/image.ini", "[image]\r\n" + image);
    // every page of the sheet shown
    WriteUtf16(dir + "/general.ini", "[general]\r\nhideui=\r\n");
    // The document name "report.txt" is what the previews expand [%DocName] to, e.g. "report.tif".
    str_Copy(rec.sheet.strPrinterName, kPrinter);
    str_Copy(rec.sheet.strSrcDocName, u"report.txt");
    str_Copy(rec.sheet.strFormName, u"A4");
    rec.sheet.dwXDpi = rec.sheet.dwYDpi = 200;
    rec.sheet.bCanSupportColor = 1;
    // Called only after the printer name is set and the files are written.
    rec.load();
  }
};

template <typename T>
T* Child(QWidget* w, const char* name) {
  // EXPECT, not ASSERT: a missing control records a failure naming it and the test goes on.
  T* c = w->findChild<T*>(name);
  EXPECT_NE(c, nullptr) << name;
  return c;
}

}  // namespace

TEST(SavePage, LoadsItsControlsFromTheSettingsFolder) {
  SaveFixture f("folder=/srv/out/\r\nbasefilename=[%DocName]_[%FileNumber]\r\nfilenameindex=7\r\n"
                "filexistact=1\r\npopupdialog=2\r\n");
  // The first history entry differs from save.ini's folder only in letter case.
  WriteUtf16(f.dir + "/histdb_folder.ini", "[history]\r\n1=/srv/OUT/\r\n2=/home/anna/\r\n");
  std::unique_ptr<SheetPage> page(MakeSavePage(f.rec, nullptr));
  auto* folder = Child<QComboBox>(page.get(), "1026");
  EXPECT_EQ(folder->currentText(), "/srv/out/");
  // the stored copy in another letter case is the same value
  ASSERT_EQ(folder->count(), 2);
  EXPECT_EQ(folder->itemText(1), "/home/anna/");
  EXPECT_EQ(Child<QComboBox>(page.get(), "1014")->currentText(), "[%DocName]_[%FileNumber]");
  // Enabled because the stored template contains [%FileNumber].
  EXPECT_EQ(Child<QSpinBox>(page.get(), "1015")->value(), 7);
  EXPECT_TRUE(Child<QSpinBox>(page.get(), "1015")->isEnabled());
  // filexistact=1 shows as combo index 1; popupdialog=2 checks radio 1222.
  EXPECT_EQ(Child<QComboBox>(page.get(), "1200")->currentIndex(), 1);
  EXPECT_TRUE(Child<QRadioButton>(page.get(), "1222")->isChecked());
  // These controls must exist; their contents are checked in the tests below.
  for (const char* id : {"1008", "1058", "1062", "1100", "1099", "1220", "1221"})
    EXPECT_NE(page->findChild<QWidget*>(id), nullptr) << id;
}

TEST(SavePage, OkWritesItsKeysAndRemembersTheHistory) {
  SaveFixture f("folder=/srv/out/\r\nbasefilename=[%DocName]\r\nfilenameindex=3\r\nfilexistact=0\r\n"
                "popupdialog=1\r\nshowtip=1\r\n");
  const auto before = Keys(f.dir + "/save.ini");
  // Stores start page 2, which the apply below must replace.
  WriteUtf16(f.dir + "/general.ini", "[general]\r\nhideui=\r\nstartdlgindex=2\r\n");
  // the sheet makes the page it shows the start page
  f.rec.cfg.nStartDlgIndex = SHEET_SAVE;
  std::unique_ptr<SheetPage> page(MakeSavePage(f.rec, nullptr));
  // No trailing slash typed; the stored folder gets one: "/srv/new" -> "/srv/new/".
  Child<QComboBox>(page.get(), "1026")->setEditText("/srv/new");
  // The leading spaces, the "sub/" folder part and the ".pdf" extension are all dropped on apply,
  // leaving "fax_[%FileNumber]".
  Child<QComboBox>(page.get(), "1014")->setEditText("  sub/fax_[%FileNumber].pdf");
  Child<QSpinBox>(page.get(), "1015")->setValue(12);
  // Combo index 2 is stored as filexistact=2, and radio 1220 below as popupdialog=0.
  Child<QComboBox>(page.get(), "1200")->setCurrentIndex(2);
  Child<QRadioButton>(page.get(), "1220")->setChecked(true);
  page->apply();
  auto after = Keys(f.dir + "/save.ini");
  EXPECT_EQ(after["save/folder"], "/srv/new/");
  EXPECT_EQ(after["save/basefilename"], "fax_[%FileNumber]");
  EXPECT_EQ(after["save/filenameindex"], "12");
  EXPECT_EQ(after["save/filexistact"], "2");
  EXPECT_EQ(after["save/popupdialog"], "0");
  // the keys the page does not edit stay as they were
  const std::set<std::string> edited = {"save/folder", "save/basefilename", "save/filenameindex",
                                        "save/filexistact", "save/popupdialog"};
  // showtip and any other key not edited must keep its value; operator[] yields "" for a key that
  // vanished, so a removed key fails here too.
  for (const auto& [k, v] : before) {
    if (!edited.count(k)) {
      EXPECT_EQ(after[k], v) << k;
    }
  }
  // The Save page's start-page position is stored as 0.
  EXPECT_EQ(Keys(f.dir + "/general.ini")["general/startdlgindex"], "0");
  // Entry 1 of each history file is the value just applied.
  EXPECT_EQ(Keys(f.dir + "/histdb_folder.ini")["history/1"], "/srv/new/");
  EXPECT_EQ(Keys(f.dir + "/histdb_filename.ini")["history/1"], "fax_[%FileNumber]");

  // the next opening lists them first, the former values after
  SheetRecord again = f.rec;
  again.load();
  std::unique_ptr<SheetPage> next(MakeSavePage(again, nullptr));
  auto* folder = Child<QComboBox>(next.get(), "1026");
  EXPECT_EQ(folder->currentText(), "/srv/new/");
  EXPECT_EQ(Child<QComboBox>(next.get(), "1014")->currentText(), "fax_[%FileNumber]");
}

TEST(SavePage, WithoutAFileNumberTheNumberStays) {
  // A template without [%FileNumber].
  SaveFixture f("basefilename=[%DocName]\r\nfilenameindex=3\r\n");
  std::unique_ptr<SheetPage> page(MakeSavePage(f.rec, nullptr));
  auto* number = Child<QSpinBox>(page.get(), "1015");
  // The number only matters when the template uses [%FileNumber], so the spin box is disabled.
  EXPECT_FALSE(number->isEnabled());
  // Set by code past the disabled state; apply must still keep the stored 3.
  number->setValue(9);
  page->apply();
  EXPECT_EQ(f.rec.cfg.dwCurFileIndex, 3u);
}

TEST(SavePage, CancelWritesNothing) {
  SaveFixture f("folder=/srv/out/\r\nbasefilename=[%DocName]\r\n");
  // Byte-for-byte copy of every file before the sheet opens.
  const auto before = Snapshot(f.dir);
  {
    SettingsSheet sheet(f.rec);
    QWidget* page = sheet.findChild<QWidget*>("106");
    ASSERT_NE(page, nullptr);
    Child<QComboBox>(page, "1026")->setEditText("/srv/other");
    Child<QComboBox>(page, "1014")->setEditText("x");
    Child<QRadioButton>(page, "1222")->setChecked(true);
    sheet.reject();
    EXPECT_FALSE(sheet.accepted());
  }
  // No file added, removed or changed.
  EXPECT_EQ(Snapshot(f.dir), before);
}

// Typed templates under several image.ini layouts: the preview label shows the expanded name and
// the hint label a warning picked by the case.
TEST(SavePage, PreviewAndHintFollowTheTemplateAndTheLayout) {
  // Order must match the phrases at index 1 to 4 of expect below.
  enum Hint { NONE, PER_PAGE, PAGE_EMPTY, APPEND, REGEX };
  // The image.ini lines, the typed template, the expected preview ("" means only its "report_"
  // start is checked, as [%Time] varies) and the hint.
  struct Case {
    const char* image;
    QString tmpl;
    QString preview;
    Hint hint;
  } cases[] = {
      {"fileformat=1\r\npagetype=1\r\n", "[%DocName]", "report.tif", PER_PAGE},
      {"fileformat=1\r\npagetype=1\r\n", "[%DocName]_[03d%Page]", "report_001.tif", NONE},
      {"fileformat=1\r\npagetype=1\r\n", "out/[%DocName]_[%Time].tif", "", NONE},
      {"fileformat=4\r\npagetype=0\r\n", "[%DocName][%Page]", "report.pdf", PAGE_EMPTY},
      {"fileformat=4\r\npagetype=0\r\n", "[%DocName]", "report.pdf", NONE},
      {"fileformat=4\r\npagetype=2\r\n", "[%DocName]_[%FileNumber]", "report_0.pdf", APPEND},
      {"fileformat=4\r\npagetype=2\r\n", "[%DocName]_[%Page]", "report_.pdf", PAGE_EMPTY},
      {"fileformat=4\r\npagetype=2\r\n", "[%DocName]", "report.pdf", NONE},
      {"fileformat=3\r\n", "fax.png", "fax.png", PER_PAGE},
  };
  for (const Case& c : cases) {
    // A new fixture per case, so every case starts from filenameindex=0 and its own image.ini.
    SaveFixture f("filenameindex=0\r\n", c.image);
    std::unique_ptr<SheetPage> page(MakeSavePage(f.rec, nullptr));
    auto* name = Child<QComboBox>(page.get(), "1014");
    // Selecting all first makes the typed keys replace the stored template; keyClicks types one
    // character at a time, as a user would.
    name->lineEdit()->selectAll();
    QTest::keyClicks(name->lineEdit(), c.tmpl);
    const QString preview = Child<QLabel>(page.get(), "1062")->text();
    if (!c.preview.isEmpty()) {
      EXPECT_EQ(preview, c.preview) << c.tmpl.toStdString();
    } else {
      EXPECT_TRUE(preview.startsWith("report_")) << preview.toStdString();
    }
    const QString hint = Child<QLabel>(page.get(), "1100")->text();
    // Indexed by Hint; NONE expects an empty label, the others a label containing the phrase.
    const char* expect[] = {"", "Each page", "All pages", "appended", "document's text"};
    EXPECT_TRUE(c.hint == NONE ? hint.isEmpty() : hint.contains(expect[c.hint]))
        << c.tmpl.toStdString() << ": " << hint.toStdString();
  }
}

TEST(SavePage, MacrosGoInAtTheCaretAndRefreshThePreview) {
  SaveFixture f("basefilename=ab\r\n", "fileformat=1\r\npagetype=1\r\n");
  std::unique_ptr<SheetPage> page(MakeSavePage(f.rec, nullptr));
  auto* name = Child<QComboBox>(page.get(), "1014");
  // The caret sits between "a" and "b".
  name->lineEdit()->setCursorPosition(1);
  QMenu* menu = Child<QToolButton>(page.get(), "1058")->menu();
  ASSERT_NE(menu, nullptr);
  // The inserted macro goes in at the caret, the caret moves to the end of the text, and the
  // preview follows at once: "a[%DocName]b" -> "areportb.tif".
  Child<QAction>(menu, "40005")->trigger();
  EXPECT_EQ(name->currentText(), "a[%DocName]b");
  EXPECT_EQ(name->lineEdit()->cursorPosition(), name->currentText().size());
  EXPECT_EQ(Child<QLabel>(page.get(), "1062")->text(), "areportb.tif");
  // then at the end, where the caret went
  Child<QAction>(menu, "40023")->trigger();
  EXPECT_EQ(name->currentText(), "a[%DocName]b[05d%FileNumber]");
  // Adding [%FileNumber] enables the number spin box that a template without it leaves disabled.
  EXPECT_TRUE(Child<QSpinBox>(page.get(), "1015")->isEnabled());
  Child<QAction>(menu, "40093")->trigger();
  EXPECT_TRUE(Child<QLabel>(page.get(), "1100")->text().startsWith("The name is taken"));
}

TEST(SavePage, MacroMenuEnablesPageAndCompressionByTheFormat) {
  // image.ini lines, whether the job is text only, and the expected enabled state of the third and
  // nineteenth menu items.
  struct Case {
    const char* image;
    bool textOnly;
    bool page, compress;
  } cases[] = {
      {"fileformat=1\r\npagetype=0\r\n", false, false, true},
      {"fileformat=1\r\npagetype=0\r\n", true, true, true},
      {"fileformat=4\r\npagetype=1\r\n", false, true, false},
      {"fileformat=4\r\npagetype=2\r\n", false, false, false},
      {"fileformat=0\r\nimagecolor=2\r\n", false, true, true},
      {"fileformat=0\r\nimagecolor=1\r\n", false, true, true},
      {"fileformat=0\r\nimagecolor=3\r\n", false, true, false},
      {"fileformat=3\r\n", false, true, false},
  };
  for (const Case& c : cases) {
    SaveFixture f("", c.image);
    f.rec.textOnlyJob = c.textOnly;
    std::unique_ptr<SheetPage> page(MakeSavePage(f.rec, nullptr));
    QMenu* menu = Child<QToolButton>(page.get(), "1058")->menu();
    // Emitted by hand so the page updates the items without the menu being shown.
    emit menu->aboutToShow();
    const QList<QAction*> top = menu->actions();
    ASSERT_GE(top.size(), 19);
    // The checks use fixed positions, so items added before index 18 would move the checked ones.
    EXPECT_EQ(top[2]->isEnabled(), c.page) << c.image << c.textOnly;
    EXPECT_EQ(top[18]->isEnabled(), c.compress) << c.image;
    EXPECT_EQ(top[18]->objectName(), "40081");
  }
}

// The new name typed in the file-exists prompt is checked against the files in the target folder;
// OK and the status label follow the result.
TEST(FileExistDialog, NewNameIsCheckedAgainstTheFolder) {
  TestEnv env;
  const std::string dir = env.Root() + "/out";
  std::filesystem::create_directories(dir);
  WriteText(dir + "/a.tif", "x");
  WriteText(dir + "/b.tif", "x");
  const std::u16string folder = str_FromUtf8(dir);
  // ints[0] = 2 preselects the new-name choice; the texts are printer, existing file, folder,
  // proposed name and extension.
  FileExistDialog d({UIM_FILEEXIST_OPEN, {2}, {kPrinter, folder + u"/a.tif", folder + u"/", u"a (1).tif", u".tif"}});
  auto* name = Child<QLineEdit>(&d, "name");
  auto* ok = Child<QPushButton>(&d, "IDOK");
  auto* status = Child<QLabel>(&d, "status");
  EXPECT_EQ(name->text(), "a (1).tif");
  EXPECT_TRUE(name->isEnabled());
  EXPECT_TRUE(ok->isEnabled());
  EXPECT_TRUE(status->text().isEmpty());
  struct Case {
    const char* typed;
    bool taken;
  } cases[] = {{"b", true}, {"b.tif", true}, {"b.pdf", true}, {"b.tiff", false}, {"c", false}, {" a ", true}};
  for (const Case& c : cases) {
    name->setText(c.typed);
    // A taken name disables OK and fills the status label; a free one does the opposite.
    EXPECT_EQ(ok->isEnabled(), !c.taken) << c.typed;
    EXPECT_EQ(status->text().isEmpty(), !c.taken) << c.typed;
  }
  name->setText("c");
  Child<QCheckBox>(&d, "forjob")->setChecked(true);
  UiMessage a = d.answer();
  // Choice 2, the job box checked (1), the default box unchecked (0).
  EXPECT_EQ(a.ints, (std::vector<int32_t>{2, 1, 0}));
  EXPECT_EQ(a.Text(0), u"c");

  // the default box only for overwrite and a new name
  struct Choice {
    const char* button;
    bool nameEnabled, defaultShown;
    int32_t storedDefault;
  } choices[] = {{"skip", false, false, 0}, {"overwrite", false, true, 1}, {"newname", true, true, 1}};
  // Shown so that isVisible reflects the default box's state.
  d.show();
  // Checked once before the loop; a choice that hides the box reports 0 at Int(2) even so.
  Child<QCheckBox>(&d, "default")->setChecked(true);
  for (const Choice& c : choices) {
    // Only the new-name choice enables the name field.
    Child<QRadioButton>(&d, c.button)->setChecked(true);
    EXPECT_EQ(name->isEnabled(), c.nameEnabled) << c.button;
    EXPECT_EQ(Child<QCheckBox>(&d, "default")->isVisible(), c.defaultShown) << c.button;
    EXPECT_EQ(d.answer().Int(2), c.storedDefault) << c.button;
  }
}

// The preselection from ints[0] is both the dialog's choice and the first value of its answer.
TEST(FileExistDialog, PreselectsTheChoice) {
  for (int pre : {0, 1, 2}) {
    FileExistDialog d({UIM_FILEEXIST_OPEN, {pre}, {kPrinter, u"/x/a.tif", u"/x/", u"a (1).tif", u".tif"}});
    EXPECT_EQ(d.choice(), pre);
    EXPECT_EQ(d.answer().Int(0), pre);
  }
}

TEST(SaveAsDialog, ShowsTheJobAndReportsTheType) {
  SaveFixture f("", "fileformat=1\r\n");
  const std::u16string out = str_FromUtf8(f.env.Root());
  // The texts are printer, document name, form, output folder, default name, the job description
  // label and the three name filters.
  SaveAsDialog d({UIM_SAVEAS_OPEN,
                  {200, 200, 1, 0, 2},
                  {kPrinter, u"report", u"A4", out, u"report", u"A4, 200 x 200 DPI, 1656 x 2338 pixels, True color",
                   u"BMP Image File [*.bmp] (*.bmp)", u"TIFF Image File [*.tif] (*.tif)",
                   u"GIF Image File [*.gif] (*.gif)"}});
  EXPECT_EQ(d.objectName(), "saveas");
  // The title ends with the printer name from the first text.
  EXPECT_TRUE(d.windowTitle().endsWith(" - office fax"));
  EXPECT_EQ(Child<QLabel>(&d, "1150")->text(), "A4, 200 x 200 DPI, 1656 x 2338 pixels, True color");
  EXPECT_NE(d.findChild<QPushButton*>("1148"), nullptr);
  EXPECT_NE(d.findChild<QPushButton*>("IDOK"), nullptr);
  EXPECT_EQ(Child<QLineEdit>(&d, "1152")->text(), "report");
  // TIFF, the second filter, is preselected.
  EXPECT_EQ(d.selectedNameFilter(), "TIFF Image File [*.tif] (*.tif)");
  d.selectNameFilter("GIF Image File [*.gif] (*.gif)");
  // Emitted by hand so the dialog's handler runs as on a user's choice; the answer's second value
  // then becomes 3.
  emit d.filterSelected("GIF Image File [*.gif] (*.gif)");
  EXPECT_EQ(d.answer().Int(1), 3);
  // not accepted yet
  EXPECT_EQ(d.answer().Int(0), 0);
}
