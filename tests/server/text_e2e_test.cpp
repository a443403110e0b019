// The document's text through the real channel: trevnprint --text sends a page's lines as
// runs to a real server, which names the job's files from the text and writes the text file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "serverenv.h"
#include "testenv.h"

namespace fsys = std::filesystem;

namespace {

// Three pages of text, one line a run; a form feed starts the next page.
const std::vector<std::vector<std::string>> kPages = {
    {"Hello, world", "日本語のテキスト", "שלום עולם"},
    {"مرحبا بالعالم", "Invoice No. 4711", "第二页"},
    {"Ünïcödé", "last line 😀"},
};
// The same in the ANSI code page: what it lacks is "?", a character beyond U+FFFF one "?".
const std::vector<std::vector<std::string>> kPagesAnsi = {
    {"Hello, world", "????????", "???? ????"},
    {"????? ???????", "Invoice No. 4711", "???"},
    {"Ünïcödé", "last line ?"},
};

std::string TextFile(const std::vector<std::vector<std::string>>& pages) {
  std::string t;
  for (size_t p = 0; p < pages.size(); ++p) {
    if (p) t += "\f";
    for (const std::string& line : pages[p]) t += line + "\n";
  }
  return t;
}

// What the text file holds, as UTF-8: lines joined by CR LF, each page followed by a form feed.
std::string Expected(const std::vector<std::vector<std::string>>& pages) {
  std::string t;
  for (const auto& page : pages) {
    for (size_t i = 0; i < page.size(); ++i) t += (i ? "\r\n" : "") + page[i];
    t += "\f";
  }
  return t;
}

std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fsys::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

struct TextServer {
  ServerEnv se;
  std::string out = se.Env().Root() + "/out";
  std::string textFile = se.Env().Root() + "/document.txt";
  TextServer() {
    WriteText(textFile, TextFile(kPages));
    fsys::create_directories(out);
  }
  void Settings(const std::string& save, const std::string& image, const std::string& docuname, const std::string& text) {
    const std::string dir = se.SettingsDir();
    WriteUtf16(dir + "/save.ini", "[save]\r\nfolder=" + out + "\r\n" + save);
    WriteUtf16(dir + "/image.ini", "[image]\r\n" + image);
    WriteUtf16(dir + "/docuname.ini", "[docuname]\r\n" + docuname);
    WriteUtf16(dir + "/text.ini", "[text]\r\nenabletextout=1\r\n" + text);
  }
  CommandResult Print() {
    return RunCommand(se.Env().InstallDir() + "/trevnprint --printer '" + se.Printer() +
                      "' --docname report --sample --mono --dpi 100 --text " + textFile);
  }
};

}  // namespace

TEST(TextThroughServer, FilesNamedFromTheText) {
  TextServer ts;
  ts.Settings("basefilename=[%RegexDocName]\r\n", "pagetype=1\r\n", "unwantedstrings=/Invoice No\\. (\\d+)/[%1]/\r\n",
              "prefixbom=0\r\nformfeed=0\r\n");
  const CommandResult r = ts.Print();
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(FilesIn(ts.out), (std::vector<std::string>{"4711.tif", "4711.txt", "47112.tif", "47112.txt", "47113.tif",
                                                        "47113.txt"}));
  const std::vector<uint8_t> page2 = ReadBytes(ts.out + "/47112.txt");
  EXPECT_EQ(std::string(page2.begin(), page2.end()), "مرحبا بالعالم\r\nInvoice No. 4711\r\n第二页");
  EXPECT_TRUE(ts.se.Env().LogHas("g_regexDocName=4711"));
  EXPECT_EQ(RunCommand("tiffinfo " + ts.out + "/47113.tif >/dev/null").status, 0);
}

TEST(TextThroughServer, TextFileInEachEncoding) {
  if (RunCommand("iconv --version").status != 0) GTEST_SKIP() << "iconv is not installed";
  TextServer ts;
  struct Case {
    int encoding;
    const char* charset;
    std::string bom;  // the mark the file begins with
    const std::vector<std::vector<std::string>>* pages;
  } cases[] = {
      {0, "WINDOWS-1252", "", &kPagesAnsi},
      {1, "UTF-16LE", "\xFF\xFE", &kPages},
      {2, "UTF-16BE", "\xFE\xFF", &kPages},
      {3, "UTF-8", "\xEF\xBB\xBF", &kPages},
  };
  for (const Case& c : cases) {
    const std::string name = "enc" + std::to_string(c.encoding);
    ts.Settings("", "", "", "prefixbom=1\r\nformfeed=1\r\nfile=" + name + "\r\nencoding=" + std::to_string(c.encoding) + "\r\n");
    const CommandResult r = ts.Print();
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string path = ts.out + "/" + name + ".txt";
    const std::vector<uint8_t> bytes = ReadBytes(path);
    ASSERT_GE(bytes.size(), c.bom.size()) << c.charset;
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + c.bom.size()), c.bom) << c.charset;
    // the rest, read by the system's converter
    const CommandResult text = RunCommand("tail -c +" + std::to_string(c.bom.size() + 1) + " '" + path + "' | iconv -f " +
                                          c.charset + " -t UTF-8");
    EXPECT_EQ(text.status, 0) << c.charset;
    EXPECT_EQ(text.output, Expected(*c.pages)) << c.charset;
  }
}
