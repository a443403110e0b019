// The hand-over block, its checks, the body's encodings, the message's header texts, and the
// end of a mail sender that hangs.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "common/str.h"
#include "delivery/email.h"
#include "delivery/emailblock.h"
#include "delivery/mailmsg.h"
#include "job/jobdata.h"
#include "output/filelist.h"
#include "testenv.h"

namespace {

// Builds a configuration with a fixed recipient and subject; the body text is set only when body
// is true, and the two sizes are passed on unchanged so the test can predict the block's layout
// from them.
EmailConfig Config(bool body, size_t bodyFileBytes, const std::u16string& attachments, size_t extra) {
  EmailConfig c;
  c.bHasBody = body;
  c.cbBodyFile = bodyFileBytes;
  c.strBody = body ? u"Hello\r\nworld" : u"";
  c.strAttachments = attachments;
  c.cbExtra = extra;
  str_Copy(c.fixed.to, u"a@example.com");
  str_Copy(c.fixed.subject, u"Scan");
  return c;
}

// Reads a 32-bit word of the block at a byte offset in host byte order; memcpy lets the offset be
// any byte.
uint32_t Word(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

}  // namespace

// The expected totals are the 5820-byte fixed part, plus extra, plus 520, plus, with a body, 256
// and three bytes per body-file byte. For example, the first row gives 5820 + 1164 + 75 + 256 +
// 520 = 7835. The attachment offset is 6076 in every other row, including those without a body.
TEST(EmailBlock, SizesAndOffsetsOfTheVariableArea) {
  struct Case {
    bool body;
    size_t bodyBytes, extra;
    uint32_t total, attachOffset;
  } cases[] = {
      {true, 25, 1044 + 3 * 40, 5820 + 1164 + 25 * 3 + 256 + 520, 5820 + 25 * 3 + 256},  // odd offset
      {true, 0, 1044, 5820 + 1044 + 256 + 520, 6076},
      {false, 0, 1044, 5820 + 1044 + 520, 6076},
      {false, 0, 520, 5820 + 520 + 520, 6076},
  };
  for (const Case& c : cases) {
    // Only the first row has extra above 1044, so it alone carries an attachment list. The other
    // rows check that an empty list reads back empty.
    const std::u16string list = c.extra > 1044 ? u"/out/report.tif,/out/report2.tif" : u"";
    // The size word at 0 must equal the block's length, the word at 5812 always points just past
    // the fixed part, and the word at 5816 points at the list.
    const std::vector<uint8_t> b = email_BuildBlock(Config(c.body, c.bodyBytes, list, c.extra));
    EXPECT_EQ(b.size(), c.total);
    EXPECT_EQ(Word(b, 0), c.total);
    EXPECT_EQ(Word(b, 5812), 5820u);
    EXPECT_EQ(Word(b, 5816), c.attachOffset);
    EmailBlockView v;
    std::string why;
    ASSERT_TRUE(emailblock_Check(b.data(), b.size(), &v, &why)) << why;
    EXPECT_EQ(v.body, c.body ? u"Hello\r\nworld" : u"");
    EXPECT_EQ(v.attachments, list);
  }
}

// Each case spoils its own copy of one valid block. The check must refuse it and also fill in a
// reason.
TEST(EmailBlock, BadBlocksAreRefused) {
  const std::vector<uint8_t> good = email_BuildBlock(Config(true, 12, u"/out/a.tif", 1044 + 30));
  struct Case {
    const char* what;
    void (*spoil)(std::vector<uint8_t>& b);
  } cases[] = {
      {"size field larger", [](std::vector<uint8_t>& b) { b[0] += 1; }},
      {"size field smaller", [](std::vector<uint8_t>& b) { b.resize(b.size() - 2); }},
      {"text field without end", [](std::vector<uint8_t>& b) { std::memset(b.data() + 536, 'x', 520); }},
      {"subject without end", [](std::vector<uint8_t>& b) { std::memset(b.data() + 4200, 'x', 528); }},
      {"result without end", [](std::vector<uint8_t>& b) { std::memset(b.data() + 4732, 'x', 520); }},
      {"body offset", [](std::vector<uint8_t>& b) { b[5812] = 0; }},
      {"attachment offset past the end", [](std::vector<uint8_t>& b) { std::memset(b.data() + 5816, 0x7F, 4); }},
      {"attachment offset inside the fixed part", [](std::vector<uint8_t>& b) { std::memset(b.data() + 5816, 0, 4); }},
      {"body without end", [](std::vector<uint8_t>& b) {
         // Overwrites everything between the body's start and the list's offset, so the body loses
         // its terminator while both offsets stay valid.
         const uint32_t at = Word(b, 5816);
         std::memset(b.data() + 5820, 'x', at - 5820);
       }},
      {"list without end", [](std::vector<uint8_t>& b) {
         // Fills from the list's offset to the end of the block, so the list has no end inside the
         // block.
         const uint32_t at = Word(b, 5816);
         std::memset(b.data() + at, 'x', b.size() - at);
       }},
      {"smaller than the fixed part", [](std::vector<uint8_t>& b) {
         // The first two bytes are rewritten so the size word agrees with the shortened length.
         // The block can then fail only for being smaller than the fixed part.
         b.resize(100);
         b[0] = 100;
         b[1] = 0;
       }},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> b = good;
    c.spoil(b);
    std::string why;
    EXPECT_FALSE(emailblock_Check(b.data(), b.size(), nullptr, &why)) << c.what;
    EXPECT_FALSE(why.empty()) << c.what;
  }
  // The unspoilt block passes, so each refusal above comes from its own spoiling alone.
  std::string why;
  EXPECT_TRUE(emailblock_Check(good.data(), good.size(), nullptr, &why)) << why;
}

TEST(EmailBlock, CharsetTable) {
  EmailCharset cs{};
  uint32_t rows = 0;
  // The row count is reported along with the row. Index 23 is one past the last row, so it fails
  // but still reports 23.
  ASSERT_TRUE(email_GetCharset(0, &cs, &rows));
  EXPECT_STREQ(cs.szCharset, "windows-1256");
  EXPECT_EQ(rows, 23u);
  ASSERT_TRUE(email_GetCharset(21, &cs));
  EXPECT_STREQ(cs.szCharset, "iso-8859-1");
  EXPECT_EQ(std::u16string(cs.szName), u"Western European (ISO), Default");
  ASSERT_TRUE(email_GetCharset(20, &cs));
  EXPECT_STREQ(cs.szCharset, "windows-1254");
  EXPECT_FALSE(email_GetCharset(23, &cs, &rows));
  EXPECT_EQ(rows, 23u);
}

// The mark picks the decoding: UTF-8, UTF-16 little-endian, UTF-16 big-endian, and otherwise the
// ANSI code page, where 0xFC, 0xDF and 0x96 become ü, ß and an en dash.
TEST(EmailBody, EncodingByItsMark) {
  struct Case {
    std::string bytes;
    std::u16string text;
  } cases[] = {
      {"\xEF\xBB\xBF" "Gr\xC3\xBC\xC3\x9F" "e", u"Grüße"},
      {std::string("\xFF\xFEG\0\xFC\0", 6), u"Gü"},
      {std::string("\xFE\xFF\0G\0\xFC", 6), u"Gü"},
      {"Gr\xFC\xDF" "e \x96", u"Grüße –"},
      {"\xFF\xFE", u"ÿþ"},  // two bytes: the ANSI code page
  };
  for (const Case& c : cases)
    EXPECT_EQ(emailcfg_DecodeBody(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()), c.text);
}

// Plain ASCII passes unchanged. Longer text is split into encoded words joined by a CRLF and a
// space, and each word must stay within 75 characters.
TEST(MailMessage, HeaderTexts) {
  EXPECT_EQ(mail_EncodeWords(u"Scan 12"), "Scan 12");
  const std::string long16 = mail_EncodeWords(u"Grüße aus dem Büro – die gescannten Seiten des Berichts über das Jahr");
  size_t start = 0;
  int words = 0;
  while (start < long16.size()) {
    size_t end = long16.find("\r\n ", start);
    if (end == std::string::npos) end = long16.size();
    const std::string word = long16.substr(start, end - start);
    EXPECT_LE(word.size(), 75u) << word;
    EXPECT_EQ(word.rfind("=?UTF-8?B?", 0), 0u) << word;
    ++words;
    // Skips the three-character fold. After the last word, end equals the size, so start passes it
    // and the loop stops.
    start = end + 3;
  }
  EXPECT_GE(words, 2);
  EXPECT_EQ(mail_NameParam("filename", u"report.tif"), "filename=\"report.tif\"");
  // A name with non-ASCII characters switches to the starred parameter with percent-encoded UTF-8.
  EXPECT_EQ(mail_NameParam("filename", u"Grüße 1.tif"), "filename*=UTF-8''Gr%C3%BC%C3%9Fe%201.tif");
  EXPECT_EQ(mail_BareAddress(u" Bob <bob@example.org> "), "bob@example.org");
  // Both ';' and ',' separate addresses, a comma inside quotes does not, and empty entries are
  // dropped.
  EXPECT_EQ(mail_SplitAddresses(u"a@x.com; \"Doe, J\" <j@y.com>,,b@z.com"),
            (std::vector<std::u16string>{u"a@x.com", u"\"Doe, J\" <j@y.com>", u"b@z.com"}));
  EXPECT_STREQ(mail_MediaType(u"a.PDF"), "application/pdf");
  EXPECT_STREQ(mail_MediaType(u"a.zip"), "application/zip");
  EXPECT_STREQ(mail_MediaType(u"a"), "application/octet-stream");
}

// A sender that cannot finish (its server accepts the connection and never answers) is ended
// when the job is cancelled; the result says why, so nothing counts as sent.
TEST(EmailSender, EndedWhenTheJobIsCancelled) {
  TestEnv env;
  ASSERT_EQ(symlink((std::string(TREVN_INSTALLDIR_BUILD) + "/trevnmail").c_str(), (env.InstallDir() + "/trevnmail").c_str()), 0);
  int port = 0;
  const int s = ListenWithoutAnswer(&port);
  ASSERT_GE(s, 0);

  // Clears the global file list so that no files from earlier tests are attached.
  filelist_Reset(&g_filelist);
  EmailConfig cfg = Config(false, 0, u"", 1044);
  cfg.fixed.method = EMAIL_SMTP;
  cfg.fixed.port = port;
  str_Copy(cfg.fixed.servername, u"127.0.0.1");
  str_Copy(cfg.fixed.from, u"p@example.com");
  g_trevnsrvdata.bPrintingCancelled = 0;
  // The flag is raised 0.3 s after the start, while email_RunSender is blocked on the silent
  // server. It is cleared again afterwards so that later tests start uncancelled.
  std::thread canceller([] {
    usleep(300000);
    g_trevnsrvdata.bPrintingCancelled = 1;
  });
  email_RunSender(&cfg);
  canceller.join();
  g_trevnsrvdata.bPrintingCancelled = 0;
  close(s);
  EXPECT_EQ(std::u16string(cfg.szResult), u"the job was cancelled while the message was being sent");
}
