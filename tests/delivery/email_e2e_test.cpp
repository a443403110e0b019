// E-mail and the job archive through the real server: trevnprint prints a three-page job,
// the server hands its files to trevnmail, which sends them to a local SMTP server (Python's
// aiosmtpd) started by the test on a free loopback port.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/str.h"
#include "platform/spawn.h"
#include "platform/ziparchive.h"
#include "serverenv.h"
#include "smtpsink.h"
#include "settings/printerconfig.h"
#include "testenv.h"

namespace fsys = std::filesystem;

namespace {

const std::vector<std::string> kJobFiles = {"report.tif", "report2.tif", "report3.tif"};

std::string One(const Summary& s, const std::string& key) {
  auto it = s.find(key);
  return it == s.end() ? "<missing>" : it->second;
}

struct Attachment {
  std::string name, type, path;
};

std::vector<Attachment> Attachments(const Summary& s) {
  std::vector<Attachment> out;
  auto [from, to] = s.equal_range("attachment");
  for (auto it = from; it != to; ++it) {
    const std::string& v = it->second;
    const size_t a = v.find('|'), b = v.find('|', a + 1);
    out.push_back({v.substr(0, a), v.substr(a + 1, b - a - 1), v.substr(b + 1)});
  }
  return out;
}

std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fsys::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string Utf16LeWithMark(const std::string& utf8) {
  std::string out = "\xFF\xFE";
  for (char16_t c : str_FromUtf8(utf8)) {
    out += char(c & 0xFF);
    out += char(c >> 8);
  }
  return out;
}

// A printer whose server sends its jobs by e-mail.
struct MailPrinter {
  ServerEnv se;
  std::string out = se.Env().Root() + "/out";
  MailPrinter() { fsys::create_directories(out); }
  void Settings(const std::string& email, const std::string& general = "", const std::string& image = "pagetype=1\r\n") {
    const std::string dir = se.SettingsDir();
    WriteUtf16(dir + "/save.ini", "[save]\r\nfolder=" + out + "\r\n");
    WriteUtf16(dir + "/image.ini", "[image]\r\nfileformat=1\r\n" + image);
    WriteUtf16(dir + "/general.ini", "[general]\r\ntrevnsrvresident=1\r\n" + general);
    WriteUtf16(dir + "/email.ini", "[email]\r\n" + email);
  }
  void Body(const std::string& bytes) { WriteBytes(se.SettingsDir() + "/emailbody.txt", bytes.data(), bytes.size()); }
  CommandResult Print(const std::string& extra = "--dpi 100") {
    return RunCommand(se.Env().InstallDir() + "/trevnprint --printer '" + se.Printer() + "' --docname report --sample --mono " +
                      extra);
  }
  void ClearOut() {
    for (const auto& e : fsys::directory_iterator(out)) fsys::remove_all(e.path());
  }
  // The log's lines of the e-mail and archive steps, for failure messages.
  std::string MailLog() {
    std::string lines;
    for (const std::string& l : se.Env().LogLines())
      if (l.find("mail") != std::string::npos || l.find("zip") != std::string::npos) lines += l + "\n";
    return lines;
  }
  std::string Read(const std::string& name) const {
    const std::vector<uint8_t> b = ReadBytes(out + "/" + name);
    return std::string(b.begin(), b.end());
  }
};

// E-mail through the SMTP server at port (more: further keys; a key's first line counts).
std::string SmtpSettings(int port, const std::string& more) {
  return more + "enable=1\r\nmethod=2\r\nservername=127.0.0.1\r\nport=" + std::to_string(port) +
         "\r\nssl=0\r\nauth=0\r\nfrom=printer@example.com\r\ndisplayname=Büro Drucker\r\n"
         "to=anna@example.com; Bob <bob@example.org>\r\ncc=carl@example.net\r\nbcc=dora@example.com\r\n"
         "subject=Scan of [%DocName] ([%filename])\r\n";
}

std::string FileBytes(const std::string& path) {
  const std::vector<uint8_t> b = ReadBytes(path);
  return std::string(b.begin(), b.end());
}

}  // namespace

TEST(EmailThroughServer, OneMessageWithTheJobsFilesInEachBodyEncoding) {
  MailPrinter mp;
  SmtpSink sink(mp.se.Env().Root(), {});
  mp.Settings(SmtpSettings(sink.Port(), "zip=0\r\n"));
  const std::string text = "Grüße from the printer – page scans\nSecond line";
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"UTF-8", "\xEF\xBB\xBF" + text},
      {"UTF-16LE", Utf16LeWithMark(text)},
      {"ANSI", "Gr\xFC\xDF" "e from the printer \x96 page scans\r\nSecond line"},
  };
  size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mp.ClearOut();
    mp.Body(c.bytes);
    const CommandResult r = mp.Print();
    ASSERT_EQ(r.status, 0) << r.output;
    ASSERT_EQ(FilesIn(mp.out), kJobFiles);
    const std::vector<Summary> msgs = sink.Messages();
    ASSERT_EQ(msgs.size(), ++n) << mp.MailLog();
    const Summary& m = msgs.back();
    EXPECT_EQ(One(m, "mail_from"), "printer@example.com");
    EXPECT_EQ(One(m, "rcpt"), "anna@example.com,bob@example.org,carl@example.net,dora@example.com");
    EXPECT_EQ(One(m, "from"), "Büro Drucker <printer@example.com>");
    EXPECT_EQ(One(m, "to"), "anna@example.com, Bob <bob@example.org>");
    EXPECT_EQ(One(m, "cc"), "carl@example.net");
    EXPECT_EQ(One(m, "bcc"), "<none>");
    EXPECT_EQ(One(m, "subject"), "Scan of report (report3.tif)");
    EXPECT_EQ(One(m, "body"), "Grüße from the printer – page scans\\nSecond line");
    const std::vector<Attachment> att = Attachments(m);
    ASSERT_EQ(att.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(att[i].name, kJobFiles[i]);
      EXPECT_EQ(att[i].type, "image/tiff");
      EXPECT_EQ(FileBytes(att[i].path), mp.Read(kJobFiles[i])) << kJobFiles[i];
    }
  }
  EXPECT_FALSE(LogHasLineWith(mp.se.Env(), {"Email error"}));
}

TEST(EmailThroughServer, PackedIntoOneArchive) {
  MailPrinter mp;
  SmtpSink sink(mp.se.Env().Root(), {});
  mp.Settings(SmtpSettings(sink.Port(), "zip=1\r\n"));
  const CommandResult r = mp.Print();
  ASSERT_EQ(r.status, 0) << r.output;
  // the archive made for the message is gone; the job's files stay
  EXPECT_EQ(FilesIn(mp.out), kJobFiles);
  const std::vector<Summary> msgs = sink.Messages();
  ASSERT_EQ(msgs.size(), 1u) << mp.MailLog();
  const std::vector<Attachment> att = Attachments(msgs[0]);
  ASSERT_EQ(att.size(), 1u);
  EXPECT_EQ(att[0].name, "report.zip");
  EXPECT_EQ(att[0].type, "application/zip");
  const CommandResult t = RunCommand("unzip -t " + att[0].path);
  EXPECT_EQ(t.status, 0) << t.output;
  const CommandResult py = RunCommand("/usr/bin/python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); "
                                      "assert z.testzip() is None; print(' '.join(z.namelist()))\" " + att[0].path);
  EXPECT_EQ(py.status, 0) << py.output;
  EXPECT_EQ(py.output, "report.tif report2.tif report3.tif\n");
  for (const std::string& f : kJobFiles) {
    const CommandResult p = RunCommand("unzip -p " + att[0].path + " " + f);
    EXPECT_EQ(p.output, mp.Read(f)) << f;
  }
}

TEST(EmailThroughServer, LimitsOfFilesAndSize) {
  MailPrinter mp;
  SmtpSink sink(mp.se.Env().Root(), {});
  struct Case {
    const char* settings;
    const char* print;  // pages of about 1.1 MB each at 300 dpi without compression
    size_t attached;
  } cases[] = {
      {"zip=0\r\nmaxfiles=2\r\n", "--dpi 100", 2},
      {"zip=0\r\nmaxfiles=1\r\n", "--dpi 100", 1},
      {"zip=0\r\nmaxsize=0\r\n", "--dpi 100", 0},
      {"zip=0\r\nmaxsize=2\r\n", "--dpi 300", 1},
  };
  size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    mp.ClearOut();
    mp.Settings(SmtpSettings(sink.Port(), c.settings), "", "pagetype=1\r\ncompression=0\r\n");
    const CommandResult r = mp.Print(c.print);
    ASSERT_EQ(r.status, 0) << r.output;
    const std::vector<Summary> msgs = sink.Messages();
    ASSERT_EQ(msgs.size(), ++n) << mp.MailLog();
    const std::vector<Attachment> att = Attachments(msgs.back());
    ASSERT_EQ(att.size(), c.attached);
    for (size_t i = 0; i < att.size(); ++i) EXPECT_EQ(FileBytes(att[i].path), mp.Read(kJobFiles[i]));
  }
}

TEST(EmailThroughServer, StartTlsWithLogin) {
  MailPrinter mp;
  SmtpSink sink(mp.se.Env().Root(), {true, "scanner", "s3cret pass"});
  setenv("SSL_CERT_FILE", sink.CertFile().c_str(), 1);
  const std::string login = "ssl=1\r\nauth=2\r\nusername=scanner\r\nzip=0\r\ndeletefiles=1\r\npassword=";
  // a refused login: the reason is logged and the files stay although deletefiles is on
  mp.Settings(SmtpSettings(sink.Port(), login + str_ToUtf8(cfg_EncodePassword(u"wrong")) + "\r\n"));
  CommandResult r = mp.Print();
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(sink.Messages().size(), 0u);
  EXPECT_TRUE(LogHasLineWith(mp.se.Env(), {"Email error: SMTP server 127.0.0.1:" + std::to_string(sink.Port()), "535"}))
      << mp.MailLog();
  EXPECT_TRUE(LogHasLineWith(mp.se.Env(), {"the job's files are kept"}));
  EXPECT_EQ(FilesIn(mp.out), kJobFiles);
  EXPECT_FALSE(LogHasLineWith(mp.se.Env(), {"wrong"}));
  // the right password, set from the command line (never on it): sent over TLS, then the
  // files are deleted
  mp.ClearOut();
  mp.Settings(SmtpSettings(sink.Port(), login + "\r\n"));
  const std::string cfgTool = std::string(TREVN_INSTALLDIR_BUILD) + "/trevncfg set '" + mp.se.Printer() + "' email.ini email ";
  EXPECT_NE(RunCommand(cfgTool + "password 's3cret pass'").status, 0);
  const CommandResult set = RunCommand("printf 's3cret pass\\n' | " + cfgTool + "password -");
  ASSERT_EQ(set.status, 0) << set.output;
  const std::string stored = ReadUtf16(mp.se.SettingsDir() + "/email.ini");
  EXPECT_NE(stored.find("password=********"), std::string::npos) << stored;
  EXPECT_EQ(stored.find("s3cret"), std::string::npos) << stored;
  r = mp.Print();
  ASSERT_EQ(r.status, 0) << r.output;
  const std::vector<Summary> msgs = sink.Messages();
  ASSERT_EQ(msgs.size(), 1u) << mp.MailLog();
  EXPECT_EQ(Attachments(msgs[0]).size(), 3u);
  EXPECT_EQ(FilesIn(mp.out), std::vector<std::string>{});
  unsetenv("SSL_CERT_FILE");
}

TEST(JobArchive, PackedAndDeleted) {
  MailPrinter mp;
  mp.Settings("enable=0\r\n", "zip=1\r\ndeletefiles=0\r\n");
  ASSERT_EQ(mp.Print().status, 0);
  ASSERT_EQ(FilesIn(mp.out), (std::vector<std::string>{"report.tif", "report.zip", "report2.tif", "report3.tif"}));
  const CommandResult t = RunCommand("unzip -t " + mp.out + "/report.zip");
  EXPECT_EQ(t.status, 0) << t.output;
  std::map<std::string, std::string> kept;
  for (const std::string& f : kJobFiles) {
    kept[f] = mp.Read(f);
    EXPECT_EQ(RunCommand("unzip -p " + mp.out + "/report.zip " + f).output, kept[f]) << f;
  }
  // with deletefiles only the archive stays, holding every file whole
  mp.ClearOut();
  mp.Settings("enable=0\r\n", "zip=1\r\ndeletefiles=1\r\n");
  ASSERT_EQ(mp.Print().status, 0);
  ASSERT_EQ(FilesIn(mp.out), std::vector<std::string>{"report.zip"});
  EXPECT_EQ(RunCommand("unzip -t " + mp.out + "/report.zip").status, 0);
  std::vector<ZipEntryInfo> entries;
  std::string why;
  ASSERT_TRUE(ziparc_List(str_FromUtf8(mp.out + "/report.zip"), &entries, &why)) << why;
  ASSERT_EQ(entries.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    // the same pages again (their TIFF time stamps may differ, their sizes do not)
    EXPECT_EQ(str_ToUtf8(entries[i].strName), kJobFiles[i]);
    EXPECT_EQ(entries[i].cbSize, kept[kJobFiles[i]].size());
  }
  // an archive name in use: the new archive takes a free one
  ASSERT_EQ(mp.Print().status, 0);
  EXPECT_EQ(FilesIn(mp.out), (std::vector<std::string>{"report (1).zip", "report.zip"}));
}

TEST(JobArchive, AppendedFileNeverDeleted) {
  MailPrinter mp;
  mp.Settings("enable=0\r\n", "zip=1\r\ndeletefiles=1\r\n", "pagetype=2\r\n");
  ASSERT_EQ(mp.Print().status, 0);
  ASSERT_EQ(mp.Print().status, 0);
  const std::vector<std::string> files = FilesIn(mp.out);
  EXPECT_TRUE(std::count(files.begin(), files.end(), "report.tif")) << testing::PrintToString(files);
  EXPECT_TRUE(std::count(files.begin(), files.end(), "report.zip")) << testing::PrintToString(files);
}

TEST(JobArchive, FailedArchiveKeepsEveryFile) {
  // the sizes of the job's files, from a first printer
  uint64_t pages = 0;
  {
    MailPrinter probe;
    probe.Settings("enable=0\r\n");
    ASSERT_EQ(probe.Print().status, 0);
    for (const std::string& f : kJobFiles) pages += (ReadBytes(probe.out + "/" + f).size() + 4095) / 4096;
  }
  // an output folder on a file system with room for the job's files and one page more: the
  // archive of all three cannot be written (a full disk; permissions do not stop root). The
  // job runs in a mount namespace of its own, where the folder is that file system.
  if (RunCommand("unshare -m true").status != 0) GTEST_SKIP() << "no mount namespace can be made here";
  MailPrinter mp;
  mp.Settings("enable=0\r\n", "zip=1\r\ndeletefiles=1\r\n");
  const std::string print = mp.se.Env().InstallDir() + "/trevnprint --printer \"" + mp.se.Printer() +
                            "\" --docname report --sample --mono --dpi 100";
  const CommandResult r = RunCommand("unshare -m sh -c 'mount -t tmpfs -o size=" + std::to_string((pages + 1) * 4096) +
                                     " tmpfs " + mp.out + " && " + print + " && ls " + mp.out + "'");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "report.tif\nreport2.tif\nreport3.tif\n");
  EXPECT_TRUE(LogHasLineWith(mp.se.Env(), {"zip: the archive", "cannot be written", "the job's files are kept"}))
      << mp.MailLog();
}

// A mail sender that never finishes (its server accepts and never answers) is ended after the
// bound (TREVN_MAIL_TIMEOUT seconds here, ten minutes by default): the job ends, the reason is
// logged and the files stay although deletefiles is on.
TEST(EmailThroughServer, HungSenderEndedAfterTheBound) {
  int port = 0;
  const int s = ListenWithoutAnswer(&port);
  ASSERT_GE(s, 0);
  setenv("TREVN_MAIL_TIMEOUT", "3", 1);
  MailPrinter mp;
  mp.Settings(SmtpSettings(port, "zip=0\r\ndeletefiles=1\r\n"));
  const CommandResult r = mp.Print();
  unsetenv("TREVN_MAIL_TIMEOUT");
  close(s);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(LogHasLineWith(mp.se.Env(), {"Email error: the mail sender did not finish within 3 seconds"})) << mp.MailLog();
  EXPECT_EQ(FilesIn(mp.out), kJobFiles);
}

// Direct delivery: each recipient domain's server; an address literal names it without a
// look-up (mxautosettings 0 keeps the configured port). The system's mail program: a clear
// reason when none is installed.
TEST(EmailThroughServer, DirectDeliveryAndSystemMail) {
  MailPrinter mp;
  SmtpSink sink(mp.se.Env().Root(), {});
  mp.Settings("enable=1\r\nmethod=0\r\nmxautosettings=0\r\nport=" + std::to_string(sink.Port()) +
              "\r\nzip=0\r\nfrom=printer@example.com\r\nto=anna@[127.0.0.1]\r\ncc=Carl <carl@[127.0.0.1]>\r\n"
              "subject=Direct\r\n");
  CommandResult r = mp.Print();
  ASSERT_EQ(r.status, 0) << r.output;
  const std::vector<Summary> msgs = sink.Messages();
  ASSERT_EQ(msgs.size(), 1u) << mp.MailLog();
  EXPECT_EQ(One(msgs[0], "rcpt"), "anna@[127.0.0.1],carl@[127.0.0.1]");
  EXPECT_EQ(Attachments(msgs[0]).size(), 3u);

  if (RunCommand("test -x /usr/sbin/sendmail || test -x /usr/lib/sendmail").status == 0) return;
  mp.ClearOut();
  mp.Settings("enable=1\r\nmethod=1\r\nzip=0\r\ndeletefiles=1\r\nfrom=printer@example.com\r\nto=anna@example.com\r\n");
  r = mp.Print();
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(LogHasLineWith(mp.se.Env(), {"Email error: no mail submission program (sendmail) is installed"})) << mp.MailLog();
  EXPECT_EQ(FilesIn(mp.out), kJobFiles);
}
