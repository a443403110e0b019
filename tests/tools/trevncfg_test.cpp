// trevncfg as a real process against a private settings folder.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "testenv.h"

namespace {

// Appends args to the command line unquoted, so a caller quotes each word that holds spaces or
// brackets itself, as with 'Lum Quillet Fax'.
CommandResult Trevncfg(const std::string& args) {
  return RunCommand(std::string(TREVN_INSTALLDIR_BUILD) + "/trevncfg " + args);
}

// Prefixing "\n" lets the first line match as well; the match needs the newline after the line, so
// the last line counts only if the output ends with one. For example, out "a\nb\n" and line "b"
// give "\na\nb\n", which holds "\nb\n".
bool HasLine(const std::string& out, const std::string& line) {
  return ("\n" + out).find("\n" + line + "\n") != std::string::npos;
}

// getline splits on '\n' only, so a trailing newline adds no empty last element.
std::vector<std::string> Lines(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The line of a key ("FILE [SECTION] KEY=...") in show's or keys' output.
std::string LineOf(const std::string& out, const std::string& key) {
  // The key must be followed by '=', so "image.ini [image] fileformat" does not match a longer key
  // that starts the same way. The first matching line wins, and no match gives an empty string.
  for (const std::string& line : Lines(out))
    if (line.rfind(key + "=", 0) == 0) return line;
  return {};
}

}  // namespace

TEST(Trevncfg, ShowSetAndPath) {
  TestEnv env;
  // The printer has no settings files yet, so show lists its defaults, grouped by file and then by
  // section.
  CommandResult show = Trevncfg("show 'Lum Quillet Fax'");
  ASSERT_EQ(show.status, 0) << show.output;
  EXPECT_EQ(show.output.rfind("save.ini [save] popupdialog=2\n", 0), 0u);  // by file, then section
  EXPECT_TRUE(HasLine(show.output, "image.ini [image] fileformat=1"));
  EXPECT_TRUE(HasLine(show.output, "image.ini [tiff-fax] lineheight=2200"));
  EXPECT_TRUE(HasLine(show.output, "general.ini [general] hideui=save image settings proginfo"));
  EXPECT_TRUE(HasLine(show.output, "advimage.ini [scale] horizontal= 1.0000"));
  EXPECT_TRUE(HasLine(show.output, "configure.ini [eventlog] logfile=" + env.LogPath()));
  EXPECT_TRUE(HasLine(show.output, "configure.ini [eventlog] trevnsrv=1"));
  EXPECT_TRUE(HasLine(show.output, "configure.ini [eventlog] render=0"));

  CommandResult set = Trevncfg("set 'Lum Quillet Fax' image.ini image fileformat 2");
  ASSERT_EQ(set.status, 0) << set.output;
  // Only fileformat was set, yet imagecolor is expected to read 3.
  CommandResult colour = Trevncfg("show 'Lum Quillet Fax'");
  EXPECT_TRUE(HasLine(colour.output, "image.ini [image] fileformat=2"));
  EXPECT_TRUE(HasLine(colour.output, "image.ini [image] imagecolor=3"));
  // With --mono, the expected lines ignore the stored fileformat=2 and report 1, along with
  // pagetype 0, compression 2 and imagecolor 0.
  CommandResult mono = Trevncfg("show 'Lum Quillet Fax' --mono");
  EXPECT_TRUE(HasLine(mono.output, "image.ini [image] fileformat=1"));
  EXPECT_TRUE(HasLine(mono.output, "image.ini [image] pagetype=0"));
  EXPECT_TRUE(HasLine(mono.output, "image.ini [image] compression=2"));
  EXPECT_TRUE(HasLine(mono.output, "image.ini [image] imagecolor=0"));

  CommandResult path = Trevncfg("path 'Lum Quillet Fax'");
  // The whole output is compared, so path prints nothing but the folder and one newline.
  EXPECT_EQ(path.output, env.SettingsDir("Lum Quillet Fax") + "\n");
  // a key of the folder written through the same engine, section taken from the table
  ASSERT_EQ(Trevncfg("set 'Lum Quillet Fax' save.ini basefilename 'scan_[%Page]'").status, 0);
  // The quotes keep the space-free value and its brackets and % as one argument, and show prints
  // it back unchanged.
  EXPECT_TRUE(HasLine(Trevncfg("show 'Lum Quillet Fax'").output, "save.ini [save] basefilename=scan_[%Page]"));
}

// A line of show, typed into set for another printer, gives that printer the same line: for a
// key of every kind of value.
TEST(Trevncfg, ShowLinesAreWhatSetTakes) {
  TestEnv env;
  const std::string dir = env.SettingsDir("A");
  // Printer A's files are UTF-16 with CRLF line ends. Each holds a key with a different kind of
  // value: text, a large whole number, a small whole number, a decimal, a word list and a flag.
  WriteUtf16(dir + "/save.ini", "[save]\r\nbasefilename=scan [%Page]\r\nfilenameindex=4294967280\r\n");
  WriteUtf16(dir + "/image.ini", "[image]\r\nfileformat=4\r\nqfactor=50\r\n[tiff-fax]\r\nlineheight=1100\r\n");
  WriteUtf16(dir + "/advimage.ini", "[scale]\r\nhorizontal=2.5\r\n");
  WriteUtf16(dir + "/general.ini", "[general]\r\nhideui=settings, save\r\n");
  WriteUtf16(dir + "/watermark.ini", "[watermark]\r\nenable=1\r\n");
  const std::string a = Trevncfg("show A").output;
  const char* const keys[] = {"save.ini [save] basefilename",     "save.ini [save] filenameindex",
                              "image.ini [image] fileformat",     "image.ini [image] qfactor",
                              "image.ini [tiff-fax] lineheight",  "advimage.ini [scale] horizontal",
                              "general.ini [general] hideui",     "watermark.ini [watermark] enable"};
  for (const char* key : keys) {
    const std::string line = LineOf(a, key);
    SCOPED_TRACE(line);
    ASSERT_FALSE(line.empty());
    // FILE [SECTION] KEY=VALUE as the words of set
    const size_t open = line.find(" ["), close = line.find("] "), eq = line.find('=');
    // The line is cut at the first " [", the first "] " and the first '='. For "save.ini [save]
    // basefilename=scan [%Page]", open=8 and close=14 give "save.ini", "[save]" with its brackets,
    // "basefilename" from 16 up to the '=' at 28, and "scan [%Page]". Any later '=' stays in the
    // value.
    const std::string args = "set B '" + line.substr(0, open) + "' '" + line.substr(open + 1, close - open) +
                             "' '" + line.substr(close + 2, eq - close - 2) + "' '" + line.substr(eq + 1) + "'";
    CommandResult set = Trevncfg(args);
    ASSERT_EQ(set.status, 0) << args << "\n" << set.output;
    // The line for B must be identical to A's, so show's form of every value is one set accepts
    // and stores unchanged.
    EXPECT_EQ(LineOf(Trevncfg("show B").output, key), line);
  }
  // The stored 4294967280 is expected back as -16, which is 4294967280 − 2^32.
  EXPECT_TRUE(HasLine(a, "save.ini [save] filenameindex=-16"));
  EXPECT_TRUE(HasLine(a, "image.ini [image] fileformat=4"));
  // The comma is dropped and the words follow the order of the default "save image settings
  // proginfo", not the order in the file.
  EXPECT_TRUE(HasLine(a, "general.ini [general] hideui=save settings"));
}

TEST(Trevncfg, KeysListDefaultsValuesAndMeanings) {
  TestEnv env;
  CommandResult keys = Trevncfg("keys");
  ASSERT_EQ(keys.status, 0) << keys.output;
  // FILE [SECTION] KEY=DEFAULT is what show prints for a printer without settings files
  std::vector<std::string> defaults;
  for (const std::string& line : Lines(keys.output)) {
    // Each keys line is "FILE [SECTION] KEY=DEFAULT", then the valid values, then the meaning,
    // with exactly two tabs and neither later field empty.
    const size_t tab1 = line.find('\t'), tab2 = line.find('\t', tab1 + 1);
    ASSERT_NE(tab2, std::string::npos) << line;
    EXPECT_GT(tab2, tab1 + 1) << "valid values of " << line;
    EXPECT_GT(line.size(), tab2 + 1) << "meaning of " << line;
    EXPECT_EQ(line.find('\t', tab2 + 1), std::string::npos) << line;
    defaults.push_back(line.substr(0, tab1));
  }
  std::vector<std::string> shown;
  for (const std::string& line : Lines(Trevncfg("show 'Lum Quillet Fax'").output))
    if (line.rfind("configure.ini ", 0) != 0) shown.push_back(line);
  EXPECT_EQ(defaults, shown);

  struct Case {
    const char* key;
    const char* values;  // what the line holds between its tabs
  } cases[] = {
      {"save.ini [save] popupdialog", "0 save-as prompt, 1 settings sheet, 2 none (others: 1)"},
      {"image.ini [image] fileformat", "0 bmp, 1 tif, 2 jpg, 3 png, 4 pdf, 5 gif, 6 jp2 (others: 1)"},
      {"image.ini [image] compression", "0 none, 1 g3, 2 g4, 3 packbits, 4 zip, 5 jpeg, 6 lzw, 20 rle8"},
      {"image.ini [image] qfactor", "0 to 100 (larger: 100)"},
      {"general.ini [general] opacity", "30 to 100 (others: the nearer end)"},
      {"general.ini [general] hideui", "any of the words save image settings proginfo"},
      {"general.ini [general] stsdialogpos", "text of up to 19 characters"},
      {"advimage.ini [scale] vertical", "decimal number"},
      {"advimage.ini [crop] dimx", "whole number"},
  };
  for (const Case& c : cases) {
    const std::string line = LineOf(keys.output, c.key);
    const size_t tab1 = line.find('\t');
    // Takes the text between the first and second tab. A missing key gives an empty line, tab1
    // becomes npos, and tab1 + 1 wraps to 0, so the expectation fails instead of throwing.
    EXPECT_EQ(line.substr(tab1 + 1, line.find('\t', tab1 + 1) - tab1 - 1), c.values) << c.key;
  }
  // the cancel event is one the job waits for, not one it signals
  const std::string cancel = LineOf(keys.output, "event.ini [event] cancelprint");
  // The meaning is everything after the last tab.
  EXPECT_EQ(cancel.substr(cancel.rfind('\t') + 1), "event that cancels the running job when another program signals it");
}

TEST(Trevncfg, ClearErrors) {
  TestEnv env;
  struct Case {
    const char* args;
    int status;
    // A null message checks only the exit status.
    const char* message;
  } cases[] = {
      {"set P nosuch.ini k v", 1, "trevncfg: unknown settings file \"nosuch.ini\"\n"},
      {"set P configure.ini eventlog ui 1", 1, "trevncfg: unknown settings file \"configure.ini\"\n"},
      {"set P image.ini nosuchkey 1", 1, "trevncfg: unknown key \"nosuchkey\" of image.ini\n"},
      {"set P image.ini image pagenumber 1", 1,
       "trevncfg: unknown key \"pagenumber\" in section [image] of image.ini\n"},
      {"set P image.ini '[image]' pagenumber 1", 1,
       "trevncfg: unknown key \"pagenumber\" in section [image] of image.ini\n"},
      {"set P image.ini fileformat two", 1,
       "trevncfg: the value of \"fileformat\" must be a whole number, not \"two\"\n"},
      {"set P image.ini fileformat ' 2'", 1,
       "trevncfg: the value of \"fileformat\" must be a whole number, not \" 2\"\n"},
      {"set P image.ini fileformat 0x2", 1,
       "trevncfg: the value of \"fileformat\" must be a whole number, not \"0x2\"\n"},
      {"set P advimage.ini horizontal 1.5x", 1,
       "trevncfg: the value of \"horizontal\" must be a number, not \"1.5x\"\n"},
      {"set P advimage.ini horizontal inf", 1,
       "trevncfg: the value of \"horizontal\" must be a number, not \"inf\"\n"},
      // a printer name is never a path
      {"set ../../../tmp/x/PEVIL image.ini image fileformat 4", 1,
       "trevncfg: \"../../../tmp/x/PEVIL\" is not a printer name (it may not hold \"/\", \"\\\" or control "
       "characters, or be \".\" or \"..\")\n"},
      {"path ..", 1, "trevncfg: \"..\" is not a printer name (it may not hold \"/\", \"\\\" or control characters, "
                     "or be \".\" or \"..\")\n"},
      {"show 'a\\b'", 1, nullptr},
      {"frobnicate P", 2, nullptr},
      {"show", 2, nullptr},
      {"keys P", 2, nullptr},
  };
  // Status 1 marks a bad file, section, key, value or printer name. Status 2 marks an unknown
  // command, a missing printer, or a printer given to keys. Any output other than the message
  // fails the case.
  for (const Case& c : cases) {
    CommandResult r = Trevncfg(c.args);
    EXPECT_EQ(r.status, c.status) << c.args;
    if (c.message) {
      EXPECT_EQ(r.output, c.message) << c.args;
    }
  }
}
