// trevncfg as a real process against a private settings folder.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "testenv.h"

namespace {

CommandResult Trevncfg(const std::string& args) {
  return RunCommand(std::string(TREVN_INSTALLDIR_BUILD) + "/trevncfg " + args);
}

bool HasLine(const std::string& out, const std::string& line) {
  return ("\n" + out).find("\n" + line + "\n") != std::string::npos;
}

}  // namespace

TEST(Trevncfg, ShowSetAndPath) {
  TestEnv env;
  CommandResult show = Trevncfg("show 'Lum Quillet Fax'");
  ASSERT_EQ(show.status, 0) << show.output;
  EXPECT_TRUE(HasLine(show.output, "CurPopupDialog=2"));
  EXPECT_TRUE(HasLine(show.output, "FileFormat=1"));
  EXPECT_EQ(show.output.rfind("dwRecordSize=", 0), 0u);  // record order
  EXPECT_TRUE(HasLine(show.output, "TIFF_FX_FAX_Lines=2200"));  // the last field

  CommandResult set = Trevncfg("set 'Lum Quillet Fax' image.ini image fileformat 2");
  ASSERT_EQ(set.status, 0) << set.output;
  CommandResult colour = Trevncfg("show 'Lum Quillet Fax'");
  EXPECT_TRUE(HasLine(colour.output, "FileFormat=5"));
  EXPECT_TRUE(HasLine(colour.output, "ImageColor=3"));
  CommandResult mono = Trevncfg("show 'Lum Quillet Fax' --mono");
  EXPECT_TRUE(HasLine(mono.output, "FileFormat=1"));
  EXPECT_TRUE(HasLine(mono.output, "nFilePageType=0"));
  EXPECT_TRUE(HasLine(mono.output, "nCompressMethod=2"));
  EXPECT_TRUE(HasLine(mono.output, "ImageColor=0"));

  CommandResult path = Trevncfg("path 'Lum Quillet Fax'");
  EXPECT_EQ(path.output, env.SettingsDir("Lum Quillet Fax") + "\n");
  // a key of the folder written through the same engine, section taken from the table
  ASSERT_EQ(Trevncfg("set 'Lum Quillet Fax' save.ini basefilename 'scan_[%Page]'").status, 0);
  EXPECT_TRUE(HasLine(Trevncfg("show 'Lum Quillet Fax'").output, "szHistBaseFileName=scan_[%Page]"));
}

TEST(Trevncfg, ClearErrors) {
  TestEnv env;
  struct Case {
    const char* args;
    int status;
    const char* message;
  } cases[] = {
      {"set P nosuch.ini k v", 1, "trevncfg: unknown settings file \"nosuch.ini\"\n"},
      {"set P image.ini nosuchkey 1", 1, "trevncfg: unknown key \"nosuchkey\" of image.ini\n"},
      {"set P image.ini image pagenumber 1", 1,
       "trevncfg: unknown key \"pagenumber\" in section [image] of image.ini\n"},
      {"set P image.ini fileformat two", 1,
       "trevncfg: the value of \"fileformat\" must be a whole number, not \"two\"\n"},
      {"frobnicate P", 2, nullptr},
      {"show", 2, nullptr},
  };
  for (const Case& c : cases) {
    CommandResult r = Trevncfg(c.args);
    EXPECT_EQ(r.status, c.status) << c.args;
    if (c.message) {
      EXPECT_EQ(r.output, c.message) << c.args;
    }
  }
}
