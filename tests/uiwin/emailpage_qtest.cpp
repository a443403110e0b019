// The Email sub-page and its method dialogs on a printer's own settings folder: what they
// show, what OK writes to email.ini and emailbody.txt (and Cancel does not), the password
// kept in its stored form, and the test message through trevnmail to a local SMTP server.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include "common/str.h"
#include "delivery/email.h"
#include "settings/printerconfig.h"
#include "sheet.h"
#include "smtpsink.h"
#include "testenv.h"
#include "uitest.h"

namespace fsys = std::filesystem;

namespace {

// A printer with its settings folder and a sheet record loaded from it.
struct MailUi {
  TestEnv env{""};
  std::string printer = "Mail Desk";
  // The settings folder belongs to the printer name and is created by the constructor, before any
  // test writes files into it.
  std::string dir = env.SettingsDir(printer);
  SheetRecord rec;
  std::unique_ptr<QWidget> host = std::make_unique<QWidget>();
  SubPage* page = nullptr;

  MailUi() { fsys::create_directories(dir); }
  void Load() {
    // The printer name must be in the record before load, which reads the settings from that
    // printer's folder; a page or sheet is built only after this.
    str_Copy(rec.sheet.strPrinterName, str_FromUtf8(printer));
    rec.load();
  }
  // A freshly loaded sub-page, shown for the first time.
  SubPage* Open() {
    Load();
    // Each Open makes a new host widget, dropping the previous one, so a reopened page holds
    // nothing of the earlier one's widget state.
    host = std::make_unique<QWidget>();
    page = MakeEmailSubPage(rec, host.get());
    // init is the page's first showing, when it fills its controls from the record.
    page->init();
    return page;
  }
  template <typename T>
  T* Get(int id) const {
    return Child<T>(page, id);
  }
  // email.ini as text, whichever encoding it has
  std::string Ini() const {
    const std::vector<uint8_t> b = ReadBytes(dir + "/email.ini");
    // A leading FF FE marks UTF-16 little-endian; without it the bytes are returned as they are,
    // covering the files the tests write as plain text.
    if (b.size() >= 2 && b[0] == 0xFF && b[1] == 0xFE) return ReadUtf16(dir + "/email.ini");
    return std::string(b.begin(), b.end());
  }
  bool Has(const std::string& file) const { return fsys::exists(dir + "/" + file); }
};

// The keys of a file's lines "key=value", in file order, and their values.
std::vector<std::pair<std::string, std::string>> Keys(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // Strips the CR of CRLF endings; lines without '=' (section headers) and comment lines
    // starting with ';' are skipped, and since '=' was found the line cannot be empty at line[0].
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t eq = line.find('=');
    if (eq != std::string::npos && line[0] != ';') out.emplace_back(line.substr(0, eq), line.substr(eq + 1));
  }
  return out;
}

std::string Value(const std::string& text, const std::string& key) {
  for (const auto& [k, v] : Keys(text))
    if (k == key) return v;
  // The first matching key wins; "<missing>" keeps an absent key apart from an empty value.
  return "<missing>";
}

// The IDCANCEL name is passed to WithModal; the tests that expect a dialog's edits to be dropped
// rely on a dialog that f does not close with Ok ending that way.
void WithDialog(QAbstractButton* opener, const std::function<void(QWidget*)>& f) { WithModal(opener, "IDCANCEL", f); }

template <typename T>
T* In(QWidget* d, const char* name) {
  return Child<T>(d, name);
}

void Ok(QWidget* d) { QTest::mouseClick(In<QPushButton>(d, "IDOK"), Qt::LeftButton); }

void SetCombo(QComboBox* c, const QString& text) {
  // Clearing first makes the typed text replace the current entry instead of being appended to it.
  c->lineEdit()->clear();
  QTest::keyClicks(c->lineEdit(), text);
}

const std::vector<std::string> kWrittenKeys = {"enable",     "method",   "port",     "from",        "to",
                                               "cc",         "displayname", "servername", "username", "password",
                                               "profile",    "priority", "ssl",      "auth",        "encoding",
                                               "subject",    "zip",      "maxsize",  "deletefiles", "sharedsession"};

}  // namespace

TEST(EmailPage, ShowsEveryFieldOfTheSettingsFolder) {
  MailUi ui;
  WriteUtf16(ui.dir + "/email.ini",
             "[email]\r\nenable=1\r\nmethod=2\r\nport=587\r\nfrom=desk@example.com\r\nto=anna@example.com\r\n"
             "cc=bob@example.org\r\ndisplayname=Front Desk\r\nservername=mail.example.com\r\nusername=desk\r\n"
             "password=" + str_ToUtf8(cfg_EncodePassword(u"s3cret")) + "\r\npriority=1\r\nssl=1\r\nauth=3\r\n"
             "encoding=18\r\nsubject=Scan [%DocName]\r\nzip=0\r\nmaxsize=7\r\ndeletefiles=1\r\n");
  // The body starts with a UTF-8 byte order mark that the page must not show as text.
  const std::string body = "\xEF\xBB\xBFHello,\nthe scan.";
  WriteBytes(ui.dir + "/emailbody.txt", body.data(), body.size());
  // the enable key of email.ini is the sheet's switch
  ui.Open();
  EXPECT_TRUE(ui.Get<QCheckBox>(1271)->isChecked());
  // Here method 2 shows as index 2, auth 3 below as index 3 and priority 1 as index 1; zip=0
  // leaves 1277 unchecked, deletefiles=1 checks 1276, maxsize 7 fills 1013.
  EXPECT_EQ(ui.Get<QComboBox>(1404)->currentIndex(), 2);
  EXPECT_EQ(ui.Get<QComboBox>(1400)->currentText(), "anna@example.com");
  EXPECT_EQ(ui.Get<QComboBox>(1401)->currentText(), "bob@example.org");
  EXPECT_EQ(ui.Get<QComboBox>(1403)->currentText(), "Scan [%DocName]");
  EXPECT_EQ(ui.Get<QPlainTextEdit>(1284)->toPlainText(), "Hello,\nthe scan.");
  WithDialog(ui.Get<QPushButton>(1405), [](QWidget* d) {
    EXPECT_EQ(d->objectName(), "134");
    EXPECT_EQ(In<QComboBox>(d, "1275")->currentText(), "Front Desk");
    EXPECT_EQ(In<QComboBox>(d, "1274")->currentText(), "desk@example.com");
    EXPECT_EQ(In<QComboBox>(d, "1272")->currentText(), "mail.example.com");
    EXPECT_EQ(In<QComboBox>(d, "1273")->currentText(), "desk");
    EXPECT_EQ(In<QSpinBox>(d, "1012")->value(), 587);
    EXPECT_TRUE(In<QCheckBox>(d, "1029")->isChecked());
    EXPECT_EQ(In<QComboBox>(d, "1018")->currentIndex(), 3);
    // The encoding list holds 23 entries, and the stored 18 must select the UTF-8 one.
    EXPECT_EQ(In<QComboBox>(d, "1021")->count(), 23);
    EXPECT_EQ(In<QComboBox>(d, "1021")->currentText(), "Unicode (UTF-8)");
    EXPECT_EQ(In<QComboBox>(d, "1024")->currentIndex(), 1);
    EXPECT_FALSE(In<QCheckBox>(d, "1277")->isChecked());
    EXPECT_TRUE(In<QCheckBox>(d, "1276")->isChecked());
    EXPECT_EQ(In<QSpinBox>(d, "1013")->value(), 7);
    // the stored password is never shown
    EXPECT_EQ(In<QLineEdit>(d, "1015")->text(), "");
    EXPECT_FALSE(In<QLineEdit>(d, "1015")->placeholderText().isEmpty());
    EXPECT_EQ(d->findChild<QWidget*>("1283"), nullptr);  // the profile belongs to the other method
  });
  // switching e-mail off disables the page's controls
  QTest::mouseClick(ui.Get<QCheckBox>(1271), Qt::LeftButton);
  for (int id : {1404, 1400, 1401, 1403, 1284, 1405}) EXPECT_FALSE(ui.Get<QWidget>(id)->isEnabled()) << id;
  // The record's switch changes on the click, without apply.
  EXPECT_EQ(ui.rec.cfg.bEnableEmail, 0u);
}

TEST(EmailPage, MethodDialogRules) {
  MailUi ui;
  ui.Open();
  // E-mail is switched on first, so the method combo and the dialog button are enabled.
  QTest::mouseClick(ui.Get<QCheckBox>(1271), Qt::LeftButton);
  ui.Get<QComboBox>(1404)->setCurrentIndex(2);
  WithDialog(ui.Get<QPushButton>(1405), [](QWidget* d) {
    auto* auth = In<QComboBox>(d, "1018");
    auto* port = In<QSpinBox>(d, "1012");
    auto* ssl = In<QCheckBox>(d, "1029");
    // authentication 0 and 4 take no account
    for (int a : {0, 1, 2, 3, 4}) {
      auth->setCurrentIndex(a);
      const bool login = a != 0 && a != 4;
      EXPECT_EQ(In<QWidget>(d, "1273")->isEnabled(), login) << a;
      EXPECT_EQ(In<QWidget>(d, "1015")->isEnabled(), login) << a;
    }
    // the secure connection sets the port; a port typed afterwards stays
    QTest::mouseClick(ssl, Qt::LeftButton);
    EXPECT_EQ(port->value(), 465);
    QTest::mouseClick(ssl, Qt::LeftButton);
    EXPECT_EQ(port->value(), 25);
    QTest::mouseClick(ssl, Qt::LeftButton);
    port->setValue(2465);
    // Port 2465 is typed after the third click has turned the secure connection back on, so OK
    // must keep the typed port and not 465.
    auth->setCurrentIndex(1);
    Ok(d);
  });
  // cancelling leaves the record as it was
  WithDialog(ui.Get<QPushButton>(1405), [](QWidget* d) {
    EXPECT_EQ(In<QSpinBox>(d, "1012")->value(), 2465);
    In<QSpinBox>(d, "1012")->setValue(99);
    In<QCheckBox>(d, "1277")->setChecked(false);
  });
  WithDialog(ui.Get<QPushButton>(1405), [](QWidget* d) {
    // The port is still 2465 and 1277 still checked, so the cancelled dialog's edits to 99 and
    // unchecked were dropped.
    EXPECT_EQ(In<QSpinBox>(d, "1012")->value(), 2465);
    EXPECT_TRUE(In<QCheckBox>(d, "1277")->isChecked());
  });
  // the system's mail program: a shared session takes no profile and no password
  ui.Get<QComboBox>(1404)->setCurrentIndex(1);
  WithDialog(ui.Get<QPushButton>(1405), [](QWidget* d) {
    // Method 1 opens dialog 148, where the shared-session box starts checked and disables 1283
    // until it is cleared; this dialog has no encoding list.
    EXPECT_EQ(d->objectName(), "148");
    auto* shared = In<QCheckBox>(d, "1278");
    EXPECT_TRUE(shared->isChecked());
    EXPECT_FALSE(In<QWidget>(d, "1283")->isEnabled());
    QTest::mouseClick(shared, Qt::LeftButton);
    EXPECT_TRUE(In<QWidget>(d, "1283")->isEnabled());
    EXPECT_TRUE(In<QWidget>(d, "1015")->isEnabled());
    EXPECT_EQ(d->findChild<QWidget*>("1021"), nullptr);
  });
  ui.Get<QComboBox>(1404)->setCurrentIndex(0);
  WithDialog(ui.Get<QPushButton>(1405), [](QWidget* d) {
    // Method 0 opens dialog 147, with a from address but no password field.
    EXPECT_EQ(d->objectName(), "147");
    EXPECT_EQ(d->findChild<QWidget*>("1015"), nullptr);
    EXPECT_NE(d->findChild<QWidget*>("1274"), nullptr);
  });
}

TEST(EmailPage, OkWritesExactlyTheKeysAndCancelNothing) {
  {
    MailUi ui;
    ui.Load();
    ui.rec.cfg.dwHideUiFlags = 0;
    ui.rec.cfg.nStartDlgIndex = SHEET_SETTINGS;
    ui.rec.cfg.dwCurSubDlgIndex = 5;
    SettingsSheet sheet(ui.rec);
    auto* on = sheet.findChild<QCheckBox*>("1271");
    ASSERT_NE(on, nullptr);
    QTest::mouseClick(on, Qt::LeftButton);
    QTest::keyClicks(sheet.findChild<QComboBox*>("1400")->lineEdit(), "anna@example.com");
    QTest::keyClicks(sheet.findChild<QPlainTextEdit*>("1284"), "text");
    sheet.reject();
    for (const char* f : {"email.ini", "emailbody.txt", "histdb_emailaddress.ini", "histdb_emailsubject.ini"})
      EXPECT_FALSE(ui.Has(f)) << f;
  }
  MailUi ui;
  ui.Open();
  QTest::mouseClick(ui.Get<QCheckBox>(1271), Qt::LeftButton);
  SetCombo(ui.Get<QComboBox>(1400), "  anna@example.com  ");
  SetCombo(ui.Get<QComboBox>(1401), "bob@example.org");
  SetCombo(ui.Get<QComboBox>(1403), "Scan of [%DocName]");
  ui.page->apply();
  const auto keys = Keys(ui.Ini());
  std::vector<std::string> names;
  for (const auto& [k, v] : keys) names.push_back(k);
  EXPECT_EQ(names, kWrittenKeys);
  const std::string ini = ui.Ini();
  EXPECT_EQ(Value(ini, "enable"), "1");
  EXPECT_EQ(Value(ini, "to"), "anna@example.com");
  EXPECT_EQ(Value(ini, "subject"), "Scan of [%DocName]");
  // Nothing set the encoding, yet a fresh folder gets 21 written; the password key is written
  // empty.
  EXPECT_EQ(Value(ini, "encoding"), "21");
  EXPECT_EQ(Value(ini, "password"), "");
  struct stat st{};
  ASSERT_EQ(::stat((ui.dir + "/email.ini").c_str(), &st), 0);
  // email.ini is only readable and writable by its owner, mode 0600, as it may hold a password.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // An empty body writes no emailbody.txt.
  EXPECT_FALSE(ui.Has("emailbody.txt"));
  // to and cc share their history, the subject has its own
  EXPECT_NE(ReadUtf16(ui.dir + "/histdb_emailaddress.ini").find("anna@example.com"), std::string::npos);
  EXPECT_NE(ReadUtf16(ui.dir + "/histdb_emailaddress.ini").find("bob@example.org"), std::string::npos);
  EXPECT_NE(ReadUtf16(ui.dir + "/histdb_emailsubject.ini").find("Scan of"), std::string::npos);
  // the server reads what the page wrote
  EmailConfig back;
  // The server's own reader must load what the page wrote, so the two sides agree on keys and
  // format.
  ASSERT_TRUE(emailcfg_Read(ui.rec.printer(), 0, &back));
  EXPECT_EQ(std::u16string(back.fixed.to), u"anna@example.com");
  EXPECT_EQ(back.fixed.enable, 1u);
}

TEST(EmailPage, HandEditedFileKeepsItsOtherKeysAndComments) {
  MailUi ui;
  const std::string before =
      "; the office's mail settings\r\n[email]\r\nenable=1\r\nbcc=archive@example.com\r\nmime=0\r\n"
      "attach=/srv/terms.pdf\r\n; keep the limit\r\nmaxfiles=3\r\nsubject=old\r\n[notes]\r\nwho=anna\r\n";
  // The hand-made file is plain text, not UTF-16, and has its own keys, comments and a second
  // section.
  WriteText(ui.dir + "/email.ini", before);
  ui.Open();
  SetCombo(ui.Get<QComboBox>(1403), "new subject");
  ui.page->apply();
  const std::string after = ui.Ini();
  for (const char* kept : {"; the office's mail settings", "bcc=archive@example.com", "mime=0", "attach=/srv/terms.pdf",
                           "; keep the limit", "maxfiles=3", "[notes]", "who=anna"})
    EXPECT_NE(after.find(kept), std::string::npos) << kept << "\n" << after;
  EXPECT_EQ(Value(after, "subject"), "new subject");
  // The old subject line is replaced, not left beside the new one.
  EXPECT_EQ(after.find("subject=old"), std::string::npos);
  for (const std::string& k : kWrittenKeys) EXPECT_NE(Value(after, k), "<missing>") << k;
}

// The check box shows any secure connection; OK keeps the kind the settings name (2 is
// implicit TLS, 1 STARTTLS), and checking it where there was none asks for STARTTLS.
TEST(EmailPage, SecureConnectionKeepsItsKind) {
  struct Case {
    const char* stored;
    bool click;
    const char* want;
  } cases[] = {{"2", false, "2"}, {"1", false, "1"}, {"0", true, "1"}, {"2", true, "0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stored) + (c.click ? " clicked" : ""));
    MailUi ui;
    WriteUtf16(ui.dir + "/email.ini", std::string("[email]\r\nenable=1\r\nmethod=2\r\nssl=") + c.stored + "\r\n");
    ui.Open();
    WithDialog(ui.Get<QPushButton>(1405), [&](QWidget* d) {
      if (c.click) QTest::mouseClick(In<QCheckBox>(d, "1029"), Qt::LeftButton);
      Ok(d);
    });
    ui.page->apply();
    EXPECT_EQ(Value(ui.Ini(), "ssl"), c.want);
  }
}

TEST(EmailPage, PasswordIsKeptInItsStoredFormAndNeverShown) {
  MailUi ui;
  WriteUtf16(ui.dir + "/email.ini", "[email]\r\nenable=1\r\nmethod=2\r\nauth=1\r\n");
  ui.Open();
  const QString secret = "Geheim!42";
  WithDialog(ui.Get<QPushButton>(1405), [&](QWidget* d) {
    auto* pw = In<QLineEdit>(d, "1015");
    EXPECT_EQ(pw->echoMode(), QLineEdit::Password);
    QTest::keyClicks(pw, secret);
    Ok(d);
  });
  // Reopening after OK still shows an empty field; the new password is held by the record until
  // apply.
  WithDialog(ui.Get<QPushButton>(1405), [&](QWidget* d) { EXPECT_EQ(In<QLineEdit>(d, "1015")->text(), ""); });
  ui.page->apply();
  const std::string stored = Value(ui.Ini(), "password");
  // The stored form starts with eight asterisks, the plain text appears nowhere in the file, and
  // cfg_DecodePassword gives the typed text back.
  EXPECT_EQ(stored.rfind("********", 0), 0u) << stored;
  EXPECT_EQ(ui.Ini().find(secret.toStdString()), std::string::npos);
  EXPECT_EQ(cfg_DecodePassword(str_FromUtf8(stored)), secret.toStdU16String());

  // a new sheet shows a placeholder; leaving the field empty keeps the password
  ui.Open();
  WithDialog(ui.Get<QPushButton>(1405), [&](QWidget* d) {
    EXPECT_EQ(In<QLineEdit>(d, "1015")->text(), "");
    EXPECT_FALSE(In<QLineEdit>(d, "1015")->placeholderText().contains(secret));
    Ok(d);
  });
  ui.page->apply();
  // OK with the field left empty keeps the stored value unchanged, byte for byte.
  EXPECT_EQ(Value(ui.Ini(), "password"), stored);
  // Forget removes it
  WithDialog(ui.Get<QPushButton>(1405), [&](QWidget* d) {
    QTest::mouseClick(In<QToolButton>(d, "forgetpassword"), Qt::LeftButton);
    Ok(d);
  });
  ui.page->apply();
  // The forget button clears the stored password, and apply writes the key empty.
  EXPECT_EQ(Value(ui.Ini(), "password"), "");
}

TEST(EmailPage, BodyIsWrittenAsUtf16AndDeletedWhenEmpty) {
  MailUi ui;
  ui.Open();
  ui.Get<QPlainTextEdit>(1284)->setPlainText(QString::fromUtf8("Grüße,\nzweite Zeile €"));
  ui.page->apply();
  const std::vector<uint8_t> bytes = ReadBytes(ui.dir + "/emailbody.txt");
  // The expected file is the FF FE mark and then each UTF-16 unit low byte first; every character
  // of this text is a single unit, so one char16_t gives two bytes.
  std::string expect = "\xFF\xFE";
  for (char16_t c : str_FromUtf8("Grüße,\nzweite Zeile €")) {
    expect += char(c & 0xFF);
    expect += char(c >> 8);
  }
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expect);
  EmailConfig back;
  emailcfg_Read(ui.rec.printer(), 0, &back);
  EXPECT_EQ(back.strBody, str_FromUtf8("Grüße,\nzweite Zeile €"));
  ui.Get<QPlainTextEdit>(1284)->clear();
  ui.page->apply();
  // Clearing the body and applying deletes the file that was written before.
  EXPECT_FALSE(ui.Has("emailbody.txt"));
}

TEST(EmailPage, TestMessageGoesOutWithTheValuesOnScreen) {
  MailUi ui;
  // SmtpSink is a local SMTP server that records each message it receives; its port is put into
  // the dialog, and authentication index 0 asks for no account.
  SmtpSink sink(ui.env.Root(), {});
  ui.Open();
  QTest::mouseClick(ui.Get<QCheckBox>(1271), Qt::LeftButton);
  ui.Get<QComboBox>(1404)->setCurrentIndex(2);
  WithDialog(ui.Get<QPushButton>(1405), [&](QWidget* d) {
    SetCombo(In<QComboBox>(d, "1272"), "127.0.0.1");
    In<QSpinBox>(d, "1012")->setValue(sink.Port());
    In<QComboBox>(d, "1018")->setCurrentIndex(0);
    SetCombo(In<QComboBox>(d, "1274"), "printer@example.com");
    SetCombo(In<QComboBox>(d, "1275"), "Front Desk");
    Ok(d);
  });
  SetCombo(ui.Get<QComboBox>(1400), "anna@example.com");
  SetCombo(ui.Get<QComboBox>(1403), "Does it work?");
  ui.Get<QPlainTextEdit>(1284)->setPlainText("A test from the settings.");
  auto* send = ui.page->findChild<QPushButton*>("sendtest");
  auto* result = ui.page->findChild<QLabel*>("sendtestresult");
  ASSERT_TRUE(send && result);

  // without the mail sender nothing is sent
  QTest::mouseClick(send, Qt::LeftButton);
  // trevnmail is not yet in the installation folder, so sending fails at once with a text about it
  // being missing.
  EXPECT_TRUE(result->text().contains("missing")) << result->text().toStdString();

  fsys::create_symlink(std::string(TREVN_INSTALLDIR_BUILD) + "/trevnmail", ui.env.InstallDir() + "/trevnmail");
  QTest::mouseClick(send, Qt::LeftButton);
  // The button stays disabled while the send runs and is enabled again when it ends, which the
  // wait below polls for up to 60 seconds.
  EXPECT_FALSE(send->isEnabled());
  QTRY_VERIFY_WITH_TIMEOUT(send->isEnabled(), 60000);
  EXPECT_EQ(result->text(), "The test message was sent.");
  const std::vector<Summary> got = sink.Messages();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].find("subject")->second, "Does it work?");
  EXPECT_EQ(got[0].find("rcpt")->second, "anna@example.com");
  EXPECT_EQ(got[0].find("mail_from")->second, "printer@example.com");
  EXPECT_NE(got[0].find("body")->second.find("A test from the settings."), std::string::npos);
  EXPECT_EQ(got[0].count("attachment"), 0u);
  // nothing was saved
  EXPECT_FALSE(ui.Has("email.ini"));

  // a refused connection comes back as the mail sender's text
  WithDialog(ui.Get<QPushButton>(1405), [&](QWidget* d) {
    int port = 0;
    // The port of a socket that has been closed again, so connecting there is refused.
    const int fd = ListenWithoutAnswer(&port);
    ::close(fd);  // nobody listens there now
    In<QSpinBox>(d, "1012")->setValue(port);
    Ok(d);
  });
  QTest::mouseClick(send, Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(send->isEnabled(), 60000);
  EXPECT_TRUE(result->text().startsWith("The test message was not sent: ")) << result->text().toStdString();
  // The failed send adds nothing, so the sink still holds only the first message.
  EXPECT_EQ(sink.Messages().size(), 1u);
}
