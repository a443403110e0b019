// The Save-As and file-exists prompts through the real server and the real user-interface
// program, on an X server of the test's own, driven by the program's test hooks.
#include <signal.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "printside/printside.h"
#include "uiprinter.h"

namespace {

namespace fsys = std::filesystem;

// The lines of the log that hold a text.
int LogCount(UiPrinter& p, const std::string& text) {
  int n = 0;
  for (const std::string& l : p.se.Env().LogLines())
    if (l.find(text) != std::string::npos) ++n;
  return n;
}

// no status window; every page of the sheet shown (so that popupdialog counts)
constexpr char kQuiet[] = "hidestsdialog=1\r\nhideui=\r\n";

}  // namespace

class PromptsE2E : public XvfbTest {};

TEST_F(PromptsE2E, SaveAsChoosesANewFolderAndName) {
  UiPrinter p(true, kQuiet, "popupdialog=0\r\n");
  const std::string folder = p.se.Env().Root() + "/chosen";
  fsys::create_directories(folder);
  p.Hooks("when saveas set 1152 " + folder + "/fax.tif; press IDOK\n");
  EXPECT_TRUE(p.Job(1)) << p.Log();
  EXPECT_TRUE(fsys::exists(folder + "/fax.tif")) << p.Log();
  EXPECT_FALSE(fsys::exists(p.out + "/report.tif"));
  // the folder is kept for the next job; the name only for this one
  const std::string save = ReadUtf16(p.se.SettingsDir() + "/save.ini");
  EXPECT_NE(save.find("folder=" + folder + "/"), std::string::npos) << save;
  EXPECT_EQ(save.find("basefilename=fax"), std::string::npos) << save;
}

TEST_F(PromptsE2E, SaveAsCancelCancelsTheJob) {
  UiPrinter p(true, kQuiet, "popupdialog=0\r\n");
  p.Hooks("when saveas press IDCANCEL\n");
  EXPECT_FALSE(p.Start());
  EXPECT_TRUE(p.se.Env().LogHas("***g_trevnsrvdata.bPrintingCancelled=TRUE***")) << p.Log();
  EXPECT_EQ(p.Page(), 1u);
  EXPECT_TRUE(fsys::is_empty(p.out));
}

TEST_F(PromptsE2E, FileExistsAnsweredOverwriteForTheWholeJob) {
  UiPrinter p(true, kQuiet, "popupdialog=2\r\nfilexistact=0\r\n");
  for (const char* name : {"report.tif", "report2.tif", "report3.tif"}) WriteText(p.out + "/" + name, "old");
  // a second prompt would be answered "new name" and leave a numbered file
  p.Hooks("when fileexist set overwrite 1; set forjob 1; press IDOK\nwhen fileexist press IDOK\n");
  EXPECT_TRUE(p.Job(3)) << p.Log();
  for (const char* name : {"report.tif", "report2.tif", "report3.tif"})
    EXPECT_GT(fsys::file_size(p.out + "/" + name), 3u) << name;
  EXPECT_EQ(std::distance(fsys::directory_iterator(p.out), fsys::directory_iterator()), 3);
  EXPECT_EQ(LogCount(p, "file-exists prompt: choice 1"), 1) << p.Log();
  // not made the default
  EXPECT_EQ(ReadUtf16(p.se.SettingsDir() + "/save.ini").find("filexistact=2"), std::string::npos);
}

TEST_F(PromptsE2E, FileExistsNewNameMadeTheDefault) {
  UiPrinter p(true, kQuiet, "popupdialog=2\r\nfilexistact=0\r\n");
  WriteText(p.out + "/report.tif", "old");
  p.Hooks("when fileexist set newname 1; set name other.tif; set default 1; press IDOK\n");
  EXPECT_TRUE(p.Job(1)) << p.Log();
  EXPECT_EQ(ReadBytes(p.out + "/report.tif").size(), 3u);
  EXPECT_TRUE(fsys::exists(p.out + "/other.tif")) << p.Log();
  EXPECT_NE(ReadUtf16(p.se.SettingsDir() + "/save.ini").find("filexistact=1"), std::string::npos);
}

TEST_F(PromptsE2E, WithoutTheProgram) {
  // the Save-As prompt cannot be shown: the job is cancelled
  {
    UiPrinter p(false, kQuiet, "popupdialog=0\r\n");
    EXPECT_FALSE(p.Start());
    EXPECT_TRUE(p.se.Env().LogHas("FindResource Error: Cannot Load Resource DLL")) << p.Log();
    EXPECT_TRUE(fsys::is_empty(p.out));
  }
  // the file-exists prompt cannot be shown: its choice stays (a new name)
  {
    UiPrinter p(false, kQuiet, "popupdialog=2\r\nfilexistact=0\r\n");
    WriteText(p.out + "/report.tif", "old");
    EXPECT_TRUE(p.Job(1));
    EXPECT_TRUE(p.se.Env().LogHas("FindResource Error: Cannot Load Resource DLL")) << p.Log();
    EXPECT_EQ(ReadBytes(p.out + "/report.tif").size(), 3u);
    EXPECT_TRUE(fsys::exists(p.out + "/report (1).tif"));
  }
}

TEST_F(PromptsE2E, ProgramEndedDuringThePromptCancelsThatJobOnly) {
  UiPrinter p(true, kQuiet, "popupdialog=0\r\n");
  p.Hooks("when saveas exit\n");
  EXPECT_FALSE(p.Start());
  EXPECT_TRUE(p.se.Env().LogHas("trevnui ended while a prompt was open")) << p.Log();
  printside_EndJob(p.s, p.se.P());
  p.Hooks("when saveas press IDOK\n");
  EXPECT_TRUE(p.Job(1)) << p.Log();
  EXPECT_TRUE(fsys::exists(p.out + "/report.tif")) << p.Log();
}
