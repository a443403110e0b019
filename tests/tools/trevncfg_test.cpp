// trevncfg as a real process against a private settings folder.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "testenv.h"

namespace {

struct ProcResult {
  int status;
  std::string out;
};

ProcResult Trevncfg(const std::string& args) {
  std::string cmd = std::string(TREVN_INSTALLDIR_BUILD) + "/trevncfg " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ProcResult r{-1, {}};
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

bool HasLine(const std::string& out, const std::string& line) {
  return ("\n" + out).find("\n" + line + "\n") != std::string::npos;
}

}  // namespace

TEST(Trevncfg, ShowSetAndPath) {
  TestEnv env;
  ProcResult show = Trevncfg("show 'Lum Quillet Fax'");
  ASSERT_EQ(show.status, 0) << show.out;
  EXPECT_TRUE(HasLine(show.out, "CurPopupDialog=2"));
  EXPECT_TRUE(HasLine(show.out, "FileFormat=1"));
  EXPECT_EQ(show.out.rfind("dwRecordSize=", 0), 0u);  // record order
  EXPECT_TRUE(HasLine(show.out, "TIFF_FX_FAX_Lines=2200"));  // the last field

  ProcResult set = Trevncfg("set 'Lum Quillet Fax' image.ini image fileformat 2");
  ASSERT_EQ(set.status, 0) << set.out;
  ProcResult colour = Trevncfg("show 'Lum Quillet Fax'");
  EXPECT_TRUE(HasLine(colour.out, "FileFormat=5"));
  EXPECT_TRUE(HasLine(colour.out, "ImageColor=3"));
  ProcResult mono = Trevncfg("show 'Lum Quillet Fax' --mono");
  EXPECT_TRUE(HasLine(mono.out, "FileFormat=1"));
  EXPECT_TRUE(HasLine(mono.out, "nFilePageType=0"));
  EXPECT_TRUE(HasLine(mono.out, "nCompressMethod=2"));
  EXPECT_TRUE(HasLine(mono.out, "ImageColor=0"));

  ProcResult path = Trevncfg("path 'Lum Quillet Fax'");
  EXPECT_EQ(path.out, env.SettingsDir("Lum Quillet Fax") + "\n");
  // a key of the folder written through the same engine, section taken from the table
  ASSERT_EQ(Trevncfg("set 'Lum Quillet Fax' save.ini basefilename 'scan_[%Page]'").status, 0);
  EXPECT_TRUE(HasLine(Trevncfg("show 'Lum Quillet Fax'").out, "szHistBaseFileName=scan_[%Page]"));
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
    ProcResult r = Trevncfg(c.args);
    EXPECT_EQ(r.status, c.status) << c.args;
    if (c.message) {
      EXPECT_EQ(r.out, c.message) << c.args;
    }
  }
}
