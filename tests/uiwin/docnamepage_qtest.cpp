// The Document Name sub-page: its modes by the base file name, the live preview through the
// rewriting the server uses, the engine's message for a bad pattern, and docuname.ini.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

#include <QFile>
#include <algorithm>
#include <memory>

#include "common/str.h"
#include "settings/history.h"
#include "sheettest.h"

namespace {

const std::string kPrinter = "doc printer";

class DocNamePage : public SubPageTest {
 protected:
  DocNamePage() : SubPageTest(kPrinter) {}
  // Settings files, then the page opened on them.
  void Open(const std::string& base, const std::string& docuname) {
    // Both files are written in UTF-16 before OpenPage builds a new page on them, so each case
    // starts from its own files and not from the previous page's state.
    WriteUtf16(dir + "/save.ini", "[save]\r\nbasefilename=" + base + "\r\n");
    WriteUtf16(dir + "/docuname.ini", "[docuname]\r\n" + docuname);
    OpenPage(MakeDocNameSubPage);
  }
  // Controls are found by numeric id; by the table's own notes 1155 is the path box, 1154 the
  // rewriting box and 1156 the filter combo.
  QCheckBox* Box(int id) const { return Ctl<QCheckBox>(page.get(), id); }
  QComboBox* Filter() const { return Ctl<QComboBox>(page.get(), 1156); }
  std::string Label(const char* name) const {
    const auto* l = page->findChild<QLabel*>(name);
    // A missing label gives "<missing>", so a wrong name fails the comparison instead of
    // dereferencing null.
    return l ? l->text().toStdString() : "<missing>";
  }
  std::string Preview() const { return Label("1159"); }
  void Type(QWidget* w, const QString& text) {
    // Only a line edit is cleared first, so typed text replaces its contents; other widgets just
    // receive the keys.
    if (auto* e = qobject_cast<QLineEdit*>(w)) e->clear();
    QTest::keyClicks(w, text);
  }
};

TEST_F(DocNamePage, PreviewInEachMode) {
  struct Case {
    const char* base;
    const char* docuname;  // lines of [docuname]
    const char* sample;
    const char* preview;
    bool path, rewrite, filter;  // 1155, 1154, 1156 enabled
    bool rewriteChecked;
  } cases[] = {
      // strings cut out of the name
      {"[%DocName]", "removestrings=1\r\nunwantedstrings=Editor - ;.DOC\r\n", "C:\\docs\\Editor - Report.doc",
       "Report", true, true, true, true},
      // a regular expression rebuilding the name
      {"scan_[%LDocName]", "removestrings=1\r\nunwantedstrings=/^([^-]+) - (.+)$/[%2]/\r\n", "Notes - todo.txt",
       "todo.txt", true, true, true, true},
      {"[%DocName]", "removestrings=1\r\nunwantedstrings=/(\\d+)/Invoice [%1]/\r\n", "/home/a/scan 4711",
       "Invoice 4711", true, true, true, true},
      // rewriting off: the filter is not used, the path still goes
      {"[%DocName]", "removestrings=0\r\nunwantedstrings=Report\r\n", "/home/a/Report.doc", "Report.doc", true,
       true, false, false},
      // the name taken from the document's text: the name itself is left as it is
      {"[%RegexDocName]_[%Page]", "removepath=1\r\nremovestrings=0\r\nunwantedstrings=/(\\d+)/x[%1]/\r\n",
       "/home/a/scan 4711", "scan 4711", false, false, true, true},
      // no document name in the file names: nothing to edit
      {"fax_[%Date]", "removestrings=1\r\nunwantedstrings=Report\r\n", "/home/a/Report.doc", ".doc", false, false,
       false, true},
  };
  // Each case reopens the page and types the sample. In the first case the list "Editor - ;.DOC"
  // is split at the semicolon and removed regardless of case, and the folder goes without a
  // removepath key, so "C:\docs\Editor - Report.doc" previews as "Report". A /pattern/replacement/
  // entry instead rebuilds the name from capture groups named [%1], [%2].
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    Open(c.base, c.docuname);
    Type(page->findChild<QLineEdit*>("sampleName"), QString::fromUtf8(c.sample));
    EXPECT_EQ(Preview(), c.preview);
    EXPECT_EQ(Box(1155)->isEnabled(), c.path);
    EXPECT_EQ(Box(1154)->isEnabled(), c.rewrite);
    EXPECT_EQ(Filter()->isEnabled(), c.filter);
    EXPECT_EQ(Box(1154)->isChecked(), c.rewriteChecked);
  }
}

TEST_F(DocNamePage, PreviewFollowsTheControls) {
  Open("[%DocName]", "removepath=1\r\nremovestrings=1\r\nunwantedstrings=draft\r\n");
  // Path removal strips "/tmp/" and "draft" is removed regardless of case, giving "plan.txt" with
  // no leading space.
  Type(page->findChild<QLineEdit*>("sampleName"), "/tmp/Draft plan.txt");
  EXPECT_EQ(Preview(), "plan.txt");
  Box(1155)->click();
  // With path removal off, the space left after removing "Draft" stays visible after the folder.
  EXPECT_EQ(Preview(), "/tmp/ plan.txt");
  Box(1154)->click();
  // Rewriting off shows the name whole and disables the filter; switching it back on and typing a
  // pattern whose group 1 is "plan" gives "plan B".
  EXPECT_EQ(Preview(), "/tmp/Draft plan.txt");
  EXPECT_FALSE(Filter()->isEnabled());
  Box(1154)->click();
  Type(Filter()->lineEdit(), "/(plan)/[%1] B/");
  EXPECT_EQ(Preview(), "plan B");
}

TEST_F(DocNamePage, LeadingSlashSwitchesTheExplanation) {
  Open("[%DocName]", "removestrings=1\r\nunwantedstrings=abc\r\n");
  const std::string strings = Label("1157");
  QLineEdit* edit = Filter()->lineEdit();
  edit->setCursorPosition(0);
  // The slash is typed at position 0, in front of the existing "abc", so only the leading
  // character switches label 1157 to the regular-expression explanation; Home and Delete remove it
  // again.
  QTest::keyClicks(edit, "/");
  const std::string regex = Label("1157");
  EXPECT_NE(regex, strings);
  EXPECT_NE(regex.find("regular expression"), std::string::npos) << regex;
  QTest::keyClick(edit, Qt::Key_Home);
  QTest::keyClick(edit, Qt::Key_Delete);
  EXPECT_EQ(Label("1157"), strings);
}

TEST_F(DocNamePage, BadPatternShowsTheEnginesMessage) {
  Open("[%DocName]", "removestrings=1\r\nunwantedstrings=\r\n");
  EXPECT_EQ(Label("patternError"), "");
  Type(page->findChild<QLineEdit*>("sampleName"), "Report (final)");
  // Between the slashes the pattern is "(final", and the engine's offset 6 points just past it;
  // while the pattern is bad, the preview keeps the sample unchanged.
  Type(Filter()->lineEdit(), "/(final/x/");
  EXPECT_NE(Label("patternError").find("missing closing parenthesis at offset 6"), std::string::npos)
      << Label("patternError");
  EXPECT_EQ(Preview(), "Report (final)") << "the name stays as it is";
  Type(Filter()->lineEdit(), "/(final)/is [%1]/");
  EXPECT_EQ(Label("patternError"), "");
  EXPECT_EQ(Preview(), "is final");
}

TEST_F(DocNamePage, ApplyWritesTheThreeKeysAndTheHistory) {
  Open("[%DocName]", "");
  // The file is deleted after the page has loaded, so apply has to create it from nothing.
  QFile::remove(QString::fromStdString(dir + "/docuname.ini"));
  Box(1154)->click();
  // The spaces around the typed list must be trimmed in both the file and the history entry;
  // removepath comes out as "1" although the test never touches it.
  Type(Filter()->lineEdit(), "  Editor - ;.DOC  ");
  page->apply();
  const IniText ini = ReadIniText(dir + "/docuname.ini");
  ASSERT_EQ(ini.size(), 1u);
  EXPECT_EQ(ini[0].first, "docuname");
  std::vector<std::string> keys = KeysOf(ini, "docuname");
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"removepath", "removestrings", "unwantedstrings"}));
  EXPECT_EQ(ValueOf(ini, "docuname", "unwantedstrings"), "Editor - ;.DOC");
  EXPECT_EQ(ValueOf(ini, "docuname", "removestrings"), "1");
  EXPECT_EQ(ValueOf(ini, "docuname", "removepath"), "1");
  EXPECT_EQ(hist_Read(hist_Path(rec.printer(), u"histdb_docuname.ini"), 1), u"Editor - ;.DOC");
}

// Through the whole sheet: Cancel leaves every file as it was; OK writes the page's file.
TEST_F(DocNamePage, SheetCancelWritesNothingAndOkSaves) {
  WriteUtf16(dir + "/save.ini", "[save]\r\nbasefilename=[%DocName]\r\n");
  WriteUtf16(dir + "/docuname.ini", "; kept\r\n[docuname]\r\nremovestrings=0\r\n");
  WriteUtf16(dir + "/watermark.ini", "[watermark]\r\nenable=0\r\n");
  // The cancel pass runs first and must leave the folder byte for byte unchanged, so the OK pass
  // starts from the same files.
  for (bool ok : {false, true}) {
    SCOPED_TRACE(ok);
    const auto before = FolderBytes(dir);
    SheetRecord r = LoadRecord(kPrinter);
    r.cfg.dwHideUiFlags = 0;
    r.cfg.nStartDlgIndex = SHEET_SETTINGS;
    r.cfg.dwCurSubDlgIndex = 4;  // Document Name
    SettingsSheet sheet(r);
    const QWidget* sub = sheet.findChild<QWidget*>("138");
    auto* box = Ctl<QCheckBox>(sub, 1154);
    ASSERT_NE(box, nullptr);
    box->setChecked(true);
    // The filter is set through the combo's edit text without typing, and OK must still save it.
    Ctl<QComboBox>(sub, 1156)->setEditText("/x/");
    if (!ok) {
      sheet.reject();
      EXPECT_EQ(FolderBytes(dir), before);
      continue;
    }
    sheet.accept();
    const IniText ini = ReadIniText(dir + "/docuname.ini");
    EXPECT_EQ(ValueOf(ini, "docuname", "removestrings"), "1");
    EXPECT_EQ(ValueOf(ini, "docuname", "unwantedstrings"), "/x/");
    EXPECT_NE(ReadUtf16(dir + "/docuname.ini").find("; kept"), std::string::npos) << "comments stay";
    EXPECT_EQ(before.at(dir + "/watermark.ini"), FolderBytes(dir).at(dir + "/watermark.ini"))
        << "a sub-page never shown writes nothing";
  }
}

}  // namespace
