// What the e-mail step and the job archive show in the status window, seen by a stand-in for
// the user-interface program that records every message it gets.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "jobdriver.h"
#include "privatecupsd.h"
#include "testenv.h"

namespace fsys = std::filesystem;

namespace {

// Records "TYPE|INT...|TEXT..." per message; answers the status window's handshake and pings,
// and, with cancelOnError, presses the cancel button at a progress text other than a sending line.
std::string StandIn(const std::string& record, bool cancelOnError) {
  return "#!/usr/bin/python3\n"
         "import os, struct, sys\n"
         "fd = int(sys.argv[sys.argv.index('--fd') + 1])\n"
         "rec = open('" + record + "', 'a')\n"
         "def send(t, ints=()):\n"
         "    body = struct.pack('<HHHH', 1, t, len(ints), 0) + b''.join(struct.pack('<i', i) for i in ints)\n"
         "    os.write(fd, struct.pack('<I', len(body)) + body)\n"
         "send(100, (1,))\n"
         "buf = b''\n"
         "while True:\n"
         "    data = os.read(fd, 65536)\n"
         "    if not data: break\n"
         "    buf += data\n"
         "    while len(buf) >= 4 and len(buf) >= 4 + struct.unpack('<I', buf[:4])[0]:\n"
         "        n = struct.unpack('<I', buf[:4])[0]\n"
         "        _, t, ni, nt = struct.unpack('<HHHH', buf[4:12])\n"
         "        at = 12\n"
         "        ints = list(struct.unpack('<%di' % ni, buf[at:at + 4 * ni])); at += 4 * ni\n"
         "        texts = []\n"
         "        for _ in range(nt):\n"
         "            units = struct.unpack('<I', buf[at:at + 4])[0]; at += 4\n"
         "            texts.append(buf[at:at + 2 * units].decode('utf-16-le')); at += 2 * units\n"
         "        buf = buf[4 + n:]\n"
         "        rec.write('|'.join([str(t)] + [str(i) for i in ints] + texts) + '\\n'); rec.flush()\n"
         "        if t == 1: send(101, (10, 20))\n"
         "        if t == 5: send(103, (10, 20))\n"
         "        if t == 8: send(104)\n"
         "        if t == 7 and " + (cancelOnError ? "True" : "False") + " and not texts[0].startswith('Sending'): send(102)\n";
}

struct StatusJob {
  TestEnv env;
  std::string out = env.Root() + "/out";
  std::string record = env.Root() + "/ui.rec";
  std::string dir = env.SettingsDir("Lum Quillet Fax");

  StatusJob(bool cancelOnError, const std::string& general, const std::string& email) {
    fsys::create_directories(out);
    const std::string ui = env.InstallDir() + "/trevnui";
    WriteText(ui, StandIn(record, cancelOnError));
    chmod(ui.c_str(), 0755);
    fsys::create_symlink(std::string(TREVN_INSTALLDIR_BUILD) + "/trevnmail", env.InstallDir() + "/trevnmail");
    WriteUtf16(dir + "/save.ini", "[save]\r\nfolder=" + out + "\r\n");
    WriteUtf16(dir + "/image.ini", "[image]\r\nfileformat=1\r\npagetype=1\r\n");
    WriteUtf16(dir + "/general.ini", "[general]\r\nhidestsdialog=0\r\n" + general);
    WriteUtf16(dir + "/email.ini", "[email]\r\n" + email);
  }
  void Print(int pages) {
    JobDriver drv;
    ASSERT_EQ(drv.StartDoc(u"report"), kOk);
    for (int i = 0; i < pages; ++i) drv.SendPage(8, 1, 4, false, {0x0F, 0xFF, 0xFF, 0xFF});
    drv.EndDoc();
  }
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::string line;
    for (uint8_t c : ReadBytes(record)) {
      if (c != '\n') {
        line += char(c);
        continue;
      }
      lines.push_back(line);
      line.clear();
    }
    return lines;
  }
  // Index of the first recorded message that is line, from index from; -1 when none.
  int Find(const std::string& want, size_t from = 0) const {
    const std::vector<std::string> lines = Lines();
    for (size_t i = from; i < lines.size(); ++i)
      if (lines[i] == want) return int(i);
    return -1;
  }
  std::string All() const {
    std::string all;
    for (const std::string& l : Lines()) all += l + "\n";
    return all;
  }
};

}  // namespace

// The sending line names the recipients; the mail sender's error follows it and stays for
// up to 8 seconds (here cut short by the cancel button). The SMTP port is a free one, where
// nobody listens: the connection is refused at once.
TEST(EmailStatus, SendingLineAndTheErrorShown) {
  StatusJob j(true, "",
              "enable=1\r\nmethod=2\r\nservername=127.0.0.1\r\nport=" + std::to_string(FreePort()) +
                  "\r\nssl=0\r\nauth=0\r\nzip=0\r\nfrom=desk@example.com\r\nto=anna@example.com\r\n");
  j.Print(1);
  const int sending = j.Find("7|Sending e-mail to anna@example.com...");
  ASSERT_GE(sending, 0) << j.All();
  const std::vector<std::string> lines = j.Lines();
  bool error = false;
  for (size_t i = size_t(sending) + 1; i < lines.size(); ++i)
    error = error || (lines[i].rfind("7|", 0) == 0 && lines[i].find("Sending") == std::string::npos);
  EXPECT_TRUE(error) << j.All();
  EXPECT_TRUE(j.env.LogHas("Waiting for 8 seconds...")) << j.All();
}

// The job archive says it packs, then shows each file as it goes in.
TEST(EmailStatus, ArchiveShowsEachFileAsItIsPacked) {
  StatusJob j(false, "zip=1\r\ndeletefiles=0\r\n", "enable=0\r\n");
  j.Print(2);
  const int packing = j.Find("7|Packing the job's files...");
  ASSERT_GE(packing, 0) << j.All();
  const int first = j.Find("2|1032|report.tif", size_t(packing));
  EXPECT_GE(first, 0) << j.All();
  EXPECT_GE(j.Find("2|1032|report2.tif", size_t(first)), 0) << j.All();
  EXPECT_TRUE(fsys::exists(j.out + "/report.zip"));
}
