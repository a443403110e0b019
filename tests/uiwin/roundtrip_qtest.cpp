// A settings round trip: values set through the settings window, read back by the settings
// tool and by the server, for a fresh printer and for one whose files were edited by hand.
#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QStackedWidget>
#include <QTabWidget>
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "job/channel.h"
#include "serverenv.h"
#include "sheet.h"
#include "testenv.h"

namespace {

// A control of the sheet set as a user would: on a tab (by its object name) and, on the
// Settings page, on a row of its list.
struct Edit {
  const char* tab;
  int row;  // -1: not a Settings sub-page
  int id;
  const char* value;  // check box "1"/"0", list row, or text
};

void Apply(SettingsSheet& sheet, const Edit& e) {
  QTabWidget* tabs = sheet.tabs();
  for (int t = 0; t < tabs->count(); ++t)
    if (tabs->widget(t)->objectName() == e.tab) tabs->setCurrentIndex(t);
  QWidget* scope = tabs->currentWidget();
  ASSERT_EQ(scope->objectName(), e.tab);
  if (e.row >= 0) {
    scope->findChild<QListWidget*>("1063")->setCurrentRow(e.row);
    scope = scope->findChild<QStackedWidget*>("1067")->currentWidget();
  }
  QWidget* w = scope->findChild<QWidget*>(QString::number(e.id));
  ASSERT_NE(w, nullptr) << e.tab << " " << e.id;
  const QString v = QString::fromUtf8(e.value);
  if (auto* b = qobject_cast<QAbstractButton*>(w)) {
    if (b->isChecked() != (v == "1")) b->click();
  }
  else if (auto* c = qobject_cast<QComboBox*>(w); c && c->isEditable()) c->setEditText(v);
  else if (c) c->setCurrentIndex(v.toInt());
  else if (auto* l = qobject_cast<QLineEdit*>(w)) l->setText(v);
  else ADD_FAILURE() << "cannot set " << e.id;
}

std::set<std::string> Lines(const std::string& text) {
  std::set<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.insert(l);
  return lines;
}

// One edit per page and sub-page, the lines of "trevncfg show" it changes, and the line of the
// server's job information it changes.
const Edit kEdits[] = {
    {"106", -1, 1014, "scan-[%Page]"},  // Save: name template
    {"106", -1, 1200, "2"},             // Save: overwrite existing files
    {"126", -1, 1036, "3"},             // Image: PNG
    {"112", 0, 1040, "1"},              // General: zip
    {"112", 1, 1045, "1"},              // Application: run one
    {"112", 2, 1066, "1"},              // Text Extraction: on
    {"112", 4, 1155, "0"},              // Document Name: keep folders
    {"112", 5, 1271, "1"},              // Email: on
    {"112", 6, 1500, "1"},              // Watermark: on
    {"112", 7, 1287, "1"},              // Redirect Printing: on
    {"paper", -1, 1136, "1"},           // Paper: millimetres
};
const char* const kShownChanged[] = {
    "save.ini [save] basefilename=scan-[%Page]", "save.ini [save] filexistact=2",
    "image.ini [image] fileformat=3",           "general.ini [general] zip=1",
    "app.ini [application] enableapp=1",        "text.ini [text] enabletextout=1",
    "docuname.ini [docuname] removepath=0",     "paper.ini [paper] unit=1",
    "email.ini [email] enable=1",               "watermark.ini [watermark] enable=1",
    "printerredirection.ini [printerredirection] enable=1",
    // the e-mail page stores the values as the server reads them: direct delivery with
    // automatic settings logs in with nothing
    "email.ini [email] auth=0",
};
const char* const kServerLines[] = {
    "szHistBaseFileName=(scan-[%Page])", "dwCurFileIndex=1, dwFileExistAction=2", "FileFormat=3",
    "bzip=1", "bUseRunAppOpt=1", "bTextFileEnable=1", "bRemovePath=0", "bEnableEmail=1",
    "bEnableWatermark=1", "bEnableBroadcast=1",
};

// Hand-edited files: a comment and a key of someone else's in each, which the window keeps.
const char* const kHandFiles[] = {"save.ini", "image.ini", "app.ini", "text.ini", "docuname.ini", "paper.ini"};

class SettingsRoundTrip : public testing::TestWithParam<bool> {};

TEST_P(SettingsRoundTrip, SheetToolAndServerAgree) {
  const bool handEdited = GetParam();
  ServerEnv se;
  const std::string dir = se.SettingsDir();
  WriteUtf16(dir + "/general.ini", "[general]\r\ntrevnsrvresident=1\r\nhideui=\r\nhidestsdialog=1\r\n");
  if (handEdited) {
    for (const char* f : kHandFiles) {
      const std::string section = std::string(f) == "app.ini" ? "application" : std::string(f).substr(0, std::string(f).find('.'));
      WriteUtf16(dir + "/" + f, "; kept by hand\r\n[" + section + "]\r\nmykey=mine\r\n");
    }
  }
  const std::string show = std::string(TREVN_INSTALLDIR_BUILD) + "/trevncfg show '" + se.Printer() + "'";
  const CommandResult before = RunCommand(show);
  ASSERT_EQ(before.status, 0) << before.output;

  {
    SheetRecord rec;
    str_Copy(rec.sheet.strPrinterName, str_FromUtf8(se.Printer()));
    rec.sheet.dwXDpi = rec.sheet.dwYDpi = 200;
    rec.sheet.bCanSupportColor = 1;
    rec.load();
    SettingsSheet sheet(rec);
    for (const Edit& e : kEdits) Apply(sheet, e);
    sheet.accept();
    ASSERT_TRUE(sheet.accepted());
  }

  // the settings tool shows the new values, and nothing else of what it showed changed but
  // the window's own place (start page and sub-page)
  const CommandResult after = RunCommand(show);
  ASSERT_EQ(after.status, 0) << after.output;
  const std::set<std::string> was = Lines(before.output), now = Lines(after.output);
  std::set<std::string> added;
  for (const std::string& l : now)
    if (!was.count(l) && l.find("startdlgindex") == std::string::npos && l.find("startsubdlgindex") == std::string::npos)
      added.insert(l);
  EXPECT_EQ(added, std::set<std::string>(std::begin(kShownChanged), std::end(kShownChanged))) << after.output;

  if (handEdited)
    for (const char* f : kHandFiles) {
      const std::string text = ReadUtf16(dir + "/" + f);
      EXPECT_NE(text.find("; kept by hand"), std::string::npos) << f << "\n" << text;
      EXPECT_NE(text.find("mykey=mine"), std::string::npos) << f << "\n" << text;
    }

  // the server's job information shows them at the next job
  const uint32_t s = ServerEnv::Own();
  ASSERT_GT(se.StartServer(s), 0);
  APIHeader h = ServerEnv::Header(CMD_START_DOC);
  str_Copy(h.strSrcDocName, API_NAME_UNITS, u"report");
  ASSERT_TRUE(se.Send(s, h));
  for (const char* line : kServerLines) EXPECT_TRUE(LogHasLineWith(se.Env(), {line})) << line;
  APIHeader cancel = ServerEnv::Header(CMD_EXIT);
  se.Send(s, cancel);
}

INSTANTIATE_TEST_SUITE_P(Printers, SettingsRoundTrip, testing::Values(false, true),
                         [](const auto& p) { return p.param ? "HandEdited" : "Fresh"; });

}  // namespace
