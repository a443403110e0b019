// Which calls a job makes into the other subsystems, and in which order. The subsystems'
// interfaces are replaced here by definitions that record each call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/pageimage.h"
#include "common/str.h"
#include "job/jobdata.h"
#include "jobdriver.h"
#include "settings/printerconfig.h"
#include "testenv.h"

namespace {
std::vector<std::string> g_calls;
std::u16string g_lastRun;
void Rec(const char* name) { g_calls.emplace_back(name); }
}  // namespace

// Recording definitions of the pending interfaces.
void sentinel_StartDoc() { Rec("sentinel_StartDoc"); }
void sentinel_EndDoc() { Rec("sentinel_EndDoc"); }
void txt_StartDoc() { Rec("txt_StartDoc"); }
void txt_AddRun(const char16_t* text, size_t len, int32_t, int32_t) {
  Rec("txt_AddRun");
  g_lastRun.assign(text, len);
  EXPECT_EQ(text[len], 0) << "the run is terminated in place";
}
void txt_EndPage() { Rec("txt_EndPage"); }
void txt_EndDoc() { Rec("txt_EndDoc"); }
void printer_StartDoc() { Rec("printer_StartDoc"); }
void printer_EndDoc() { Rec("printer_EndDoc"); }
void notify_StartDoc() { Rec("notify_StartDoc"); }
void notify_EndDoc() { Rec("notify_EndDoc"); }
void email_FreeJob() { Rec("email_FreeJob"); }
void email_Send() { Rec("email_Send"); }
void job_Archive() { Rec("job_Archive"); }
void run_AfterPrinting() { Rec("run_AfterPrinting"); }
void statuswnd_StartDoc() { Rec("statuswnd_StartDoc"); }
void statuswnd_PageDone(const PageImage* p) { Rec(p ? "statuswnd_PageDone" : "statuswnd_PageDone(text)"); }
void statuswnd_EndDoc() { Rec("statuswnd_EndDoc"); }
void watermark_LoadJob(const PrinterConfig*) { Rec("watermark_LoadJob"); }
void watermark_FreeJob() { Rec("watermark_FreeJob"); }
void regexfn_StartDoc() { Rec("regexfn_StartDoc"); }
void regexfn_AddText(const char16_t*, size_t) { Rec("regexfn_AddText"); }
void regexfn_EndPage() { Rec("regexfn_EndPage"); }
void regexfn_EndDoc() { Rec("regexfn_EndDoc"); }
void statuswnd_FileChanged() { Rec("statuswnd_FileChanged"); }
void txt_RegisterForImage(const char16_t*) { Rec("txt_RegisterForImage"); }
void notify_StartPage() { Rec("notify_StartPage"); }
void notify_EndPage() { Rec("notify_EndPage"); }
void printer_PrintPage(PrinterConfig*, PageImage*, const char16_t*) { Rec("printer_PrintPage"); }
int docname_Rewrite(const PrinterConfig*, const char16_t* src, char16_t* out) {
  Rec("docname_Rewrite");
  str_Copy(out, TEXT_MAX, src);
  return 1;
}

namespace {

using Calls = std::vector<std::string>;

void PresetSettings() {
  cfg_LoadAll(g_sheetdata.strPrinterName, &g_printercfg, nullptr);
  g_trevnsrvdata.bReloadSettings = 0;
}

}  // namespace

TEST(DispatcherSteps, AcceptedJob) {
  TestEnv env;
  JobDriver drv;
  PresetSettings();
  g_printercfg.dwCurFileIndex = 5;
  str_Copy(g_printercfg.szHistBaseFileName, u"[%DocName]_[%FileNumber]");
  g_calls.clear();
  ASSERT_EQ(drv.StartDoc(), kOk);
  EXPECT_EQ(g_calls, (Calls{"sentinel_StartDoc", "docname_Rewrite", "watermark_LoadJob", "regexfn_StartDoc",
                            "txt_StartDoc", "txt_RegisterForImage", "statuswnd_FileChanged",
                            "statuswnd_StartDoc", "printer_StartDoc", "email_FreeJob", "notify_StartDoc"}));

  g_calls.clear();
  ASSERT_EQ(drv.SendPage(8, 1, 4, false, {0xFF, 0xFF, 0xFF, 0xFF}), kOk);
  EXPECT_EQ(g_calls, (Calls{"txt_EndPage", "regexfn_EndPage", "statuswnd_PageDone", "notify_StartPage",
                            "printer_PrintPage", "notify_EndPage"}));

  g_calls.clear();
  ASSERT_EQ(drv.EndDoc(), kOk);
  EXPECT_EQ(g_calls, (Calls{"regexfn_EndDoc", "txt_EndDoc", "watermark_FreeJob", "run_AfterPrinting",
                            "printer_EndDoc", "email_Send", "job_Archive", "statuswnd_EndDoc",
                            "sentinel_EndDoc", "notify_EndDoc"}));
  // one file for the job, numbered 5; the number moved on and was stored
  EXPECT_EQ(ReadBytes(env.DocumentsDir() + "/report_5.tif").empty(), false);
  EXPECT_NE(ReadUtf16(env.SettingsDir("Lum Quillet Fax") + "/save.ini").find("filenameindex=6"),
            std::string::npos);
}

TEST(DispatcherSteps, PagePerFileNamesEveryPage) {
  TestEnv env;
  JobDriver drv;
  PresetSettings();
  g_printercfg.nFilePageType = 1;
  ASSERT_EQ(drv.StartDoc(), kOk);
  g_calls.clear();
  ASSERT_EQ(drv.SendPage(8, 1, 4, false, {0xFF, 0xFF, 0xFF, 0xFF}), kOk);
  EXPECT_EQ(g_calls, (Calls{"txt_RegisterForImage", "statuswnd_FileChanged", "txt_EndPage", "regexfn_EndPage",
                            "statuswnd_PageDone", "notify_StartPage", "printer_PrintPage", "notify_EndPage"}));
}

TEST(DispatcherSteps, CancelledStartDocStillBeginsAndEndsRedirectionAndNotifications) {
  TestEnv env;
  JobDriver drv;
  PresetSettings();
  g_printercfg.CurPopupDialog = 1;
  g_calls.clear();
  ASSERT_EQ(drv.StartDoc(), kCancelled);
  EXPECT_EQ(g_calls, (Calls{"sentinel_StartDoc", "docname_Rewrite", "watermark_LoadJob", "regexfn_StartDoc",
                            "printer_StartDoc", "email_FreeJob", "notify_StartDoc",
                            // cancellation steps
                            "txt_EndDoc", "regexfn_EndDoc", "run_AfterPrinting",
                            "printer_EndDoc", "email_Send", "job_Archive", "statuswnd_EndDoc",
                            "sentinel_EndDoc", "notify_EndDoc"}));
}

TEST(DispatcherSteps, TextRunsAreRoundedToWholeCharactersAndTerminated) {
  TestEnv env;
  JobDriver drv;
  PresetSettings();
  g_printercfg.bTextFileEnable = 1;
  ASSERT_EQ(drv.StartDoc().cancelled, 0u);
  g_calls.clear();
  std::u16string text = u"Invoice";
  APIHeader h = drv.Header(CMD_TEXT);
  h.dwInDataLen = 7;  // three characters and one stray byte
  std::vector<uint8_t> section(size_t(api_DataSectionSize(&h)), 0xAA);
  memcpy(section.data(), text.data(), 7);
  EXPECT_EQ(drv.SendRaw(h, section).needText, 1u);
  EXPECT_EQ(g_calls, (Calls{"txt_AddRun", "regexfn_AddText"}));
  EXPECT_EQ(g_lastRun, u"Inv");

  // without text output only the document-name collector sees the run
  g_printercfg.bTextFileEnable = 0;
  g_calls.clear();
  drv.Text(u"abc", 3);
  EXPECT_EQ(g_calls, (Calls{"regexfn_AddText"}));
  // a TEXT without payload is ignored
  g_calls.clear();
  drv.Send(drv.Header(CMD_TEXT));
  EXPECT_TRUE(g_calls.empty());
}

TEST(DispatcherSteps, TextOnlyPagesReachOnlyTheStatusWindow) {
  TestEnv env;
  JobDriver drv;
  PresetSettings();
  g_printercfg.bTextFileEnable = 1;
  g_printercfg.bSuppressImageFiles = 1;
  g_calls.clear();
  ASSERT_EQ(drv.StartDoc().cancelled, 0u);
  EXPECT_EQ(std::count(g_calls.begin(), g_calls.end(), "txt_RegisterForImage"), 0);  // no image file named
  g_calls.clear();
  ASSERT_EQ(drv.SendPage(8, 1, 4, false, {0xFF, 0xFF, 0xFF, 0xFF}).cancelled, 0u);
  EXPECT_EQ(g_calls, (Calls{"txt_EndPage", "regexfn_EndPage", "statuswnd_PageDone(text)"}));
  ASSERT_EQ(drv.EndDoc().cancelled, 0u);
  EXPECT_TRUE(std::filesystem::is_empty(env.DocumentsDir()));  // no image file written
}
