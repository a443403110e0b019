// The settings window as the start-of-job prompt, through the real server and the real
// user-interface program on an X server of the test's own.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "uiprinter.h"

class SheetE2E : public XvfbTest {};

// popupdialog 1 asks with the settings window at the start of each job; every page shown.
TEST_F(SheetE2E, OkRunsTheJobWithTheChangedSettings) {
  UiPrinter p(true, "hideui=\r\n", "popupdialog=1\r\n");
  p.Hooks("when sheet set 1017 1; set 1160 70; press IDOK\n");
  EXPECT_TRUE(p.Job(2)) << p.Log();
  EXPECT_TRUE(std::filesystem::exists(p.out + "/report.tif")) << p.Log();
  const std::string general = ReadUtf16(p.se.SettingsDir() + "/general.ini");
  EXPECT_NE(general.find("hidestsdialog=1"), std::string::npos) << general;
  EXPECT_NE(general.find("opacity=70"), std::string::npos) << general;
}

TEST_F(SheetE2E, CancelCancelsTheJob) {
  UiPrinter p(true, "hideui=\r\n", "popupdialog=1\r\n");
  const std::string before = ReadUtf16(p.se.SettingsDir() + "/general.ini");
  p.Hooks("when sheet set 1017 1; press IDCANCEL\n");
  EXPECT_FALSE(p.Start()) << p.Log();
  EXPECT_EQ(ReadUtf16(p.se.SettingsDir() + "/general.ini"), before);
  EXPECT_FALSE(std::filesystem::exists(p.out + "/report.tif"));
}
