// The status window through the real server and the real user-interface program, on an X
// server the test starts on a display of its own.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "job/channel.h"
#include "printside/printside.h"
#include "uiprinter.h"

class StatusWindowE2E : public XvfbTest {};

TEST_F(StatusWindowE2E, CancelButtonStopsTheJob) {
  UiPrinter p(true);
  p.Hooks("press 1147 5\n");
  ASSERT_TRUE(p.Start());
  int sent = 0;
  uint32_t cancelled = 0;
  while (sent < 20 && !cancelled) {
    cancelled = p.Page();
    ++sent;
  }
  // the press comes with the fifth page; further commands see it once it has arrived
  for (int i = 0; i < 2000 && !cancelled; ++i) cancelled = p.Command(CMD_SEND_PAGE_SIZE);
  EXPECT_EQ(cancelled, 1u);
  EXPECT_GE(sent, 5);
  EXPECT_EQ(p.Shown(), 1);
  EXPECT_TRUE(p.se.Env().LogHas("***g_trevnsrvdata.bPrintingCancelled=TRUE***"));
  printside_EndJob(p.s, p.se.P());
  // the next job has its window again and runs through
  p.Hooks("");
  EXPECT_TRUE(p.Job(20));
  EXPECT_EQ(p.Shown(), 2) << p.Log();
}

TEST_F(StatusWindowE2E, WithoutTheProgramOrADisplayTheJobRunsWithoutWindow) {
  struct Case {
    const char* name;
    bool program;
    const char* display;
  } cases[] = {{"program absent", false, x.Display().c_str()}, {"no display", true, nullptr}};
  for (const Case& c : cases) {
    ScopedEnv display("DISPLAY", c.display);
    ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
    UiPrinter p(c.program);
    EXPECT_TRUE(p.Job(20)) << c.name;
    EXPECT_TRUE(p.se.Env().LogHas("FindResource Error: Cannot Load Resource DLL")) << c.name;
    EXPECT_EQ(p.Shown(), 0) << c.name;
    EXPECT_TRUE(std::filesystem::exists(p.out + "/report.tif")) << c.name;
  }
}

TEST_F(StatusWindowE2E, ProgramKilledDuringAJob) {
  UiPrinter p(true);
  ASSERT_TRUE(p.Start());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(p.Page(), 0u);
  // killed once its window is up
  for (int i = 0; i < 400 && p.Shown() == 0; ++i) usleep(50000);
  ASSERT_EQ(p.Shown(), 1);
  const std::vector<int> ui = UiChildren(p.pid);
  ASSERT_EQ(ui.size(), 1u) << p.Log();
  kill(ui[0], SIGKILL);
  for (int i = 0; i < 17; ++i) EXPECT_EQ(p.Page(), 0u);
  EXPECT_EQ(p.Command(CMD_END_DOC), 0u);
  EXPECT_TRUE(p.Job(20));
  EXPECT_EQ(p.Shown(), 2) << p.Log();
}

TEST_F(StatusWindowE2E, ProgramStoppedDuringAJob) {
  UiPrinter p(true);
  ASSERT_TRUE(p.Start());
  EXPECT_EQ(p.Page(), 0u);
  for (int i = 0; i < 400 && p.Shown() == 0; ++i) usleep(50000);
  const std::vector<int> ui = UiChildren(p.pid);
  ASSERT_EQ(ui.size(), 1u);
  kill(ui[0], SIGSTOP);
  for (int i = 0; i < 19; ++i) EXPECT_EQ(p.Page(), 0u);
  EXPECT_EQ(p.Command(CMD_END_DOC), 0u);
  EXPECT_TRUE(p.se.Env().LogHas("the status window's program does not answer")) << p.Log();
  // the hung program was ended; the next job has a window of its own
  EXPECT_TRUE(UiChildren(p.pid).empty());
  EXPECT_TRUE(p.Job(20));
  EXPECT_EQ(p.Shown(), 2);
}

TEST_F(StatusWindowE2E, PositionIsKeptWhenMovedAndUsedNextTime) {
  UiPrinter p(true);
  const std::string general = p.se.SettingsDir() + "/general.ini";
  p.Hooks("move 100 200 2\n");
  EXPECT_TRUE(p.Job(3));
  p.Hooks("");
  EXPECT_NE(ReadUtf16(general).find("stsdialogpos=100, 200"), std::string::npos) << ReadUtf16(general);
  // placed there the next time, and not stored again when it stays
  EXPECT_TRUE(p.Job(3));
  EXPECT_TRUE(p.se.Env().LogHas("status window at 100, 200")) << p.Log();
}

// A general.ini that the position writer has to create is UTF-16 with its mark, as every
// settings file of the printer.
TEST_F(StatusWindowE2E, PositionWrittenIntoANewGeneralIniIsUtf16) {
  UiPrinter p(true);
  const std::string general = p.se.SettingsDir() + "/general.ini";
  p.Hooks("move 100 200 2\n");
  ASSERT_TRUE(p.Start());
  std::filesystem::remove(general);  // gone while the job runs
  for (int i = 0; i < 3; ++i) EXPECT_EQ(p.Page(), 0u);
  EXPECT_EQ(p.Command(CMD_END_DOC), 0u);
  const std::vector<uint8_t> bytes = ReadBytes(general);
  ASSERT_GE(bytes.size(), 2u) << p.Log();
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes[1], 0xFE);
  EXPECT_NE(ReadUtf16(general).find("stsdialogpos=100, 200"), std::string::npos) << ReadUtf16(general);
}

TEST_F(StatusWindowE2E, HiddenMeansNoProgram) {
  UiPrinter p(true, "hidestsdialog=1\r\n");
  ASSERT_TRUE(p.Start());
  EXPECT_EQ(p.Page(), 0u);
  EXPECT_TRUE(UiChildren(p.pid).empty());
  EXPECT_EQ(p.Command(CMD_END_DOC), 0u);
  EXPECT_EQ(p.Shown(), 0);
}
