// Which calls a job makes into the other subsystems, and in which order: a recording table of
// job hooks takes the place of the standard one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/pageimage.h"
#include "common/str.h"
#include "job/hooks.h"
#include "job/jobdata.h"
#include "jobdriver.h"
#include "platform/filesink.h"
#include "server/jobhooks.h"
#include "settings/printerconfig.h"
#include "testenv.h"

namespace {

std::vector<std::string> g_calls;
std::u16string g_lastRun;

const char* const kNames[HOOK_COUNT] = {"sentinel", "docname", "watermark", "text",   "status",
                                        "redirect", "email",   "archive",   "notify", "runapp"};

template <JobHookId Id>
void Rec(const char* event) {
  g_calls.push_back(std::string(kNames[Id]) + "." + event);
}

// Every callback of every subsystem, recording "subsystem.event".
template <JobHookId Id>
JobHooks Recorder() {
  JobHooks h;
  h.szName = u"recorded";
  h.startDoc = [](const PrinterConfig*) { Rec<Id>("startDoc"); };
  h.text = [](const char16_t* text, size_t len, int32_t, int32_t) {
    Rec<Id>("text");
    g_lastRun.assign(text, len);
    EXPECT_EQ(text[len], 0) << "the run is terminated in place";
  };
  h.pageEnd = [] { Rec<Id>("pageEnd"); };
  h.pageReady = [](const PageImage* p) { Rec<Id>(p ? "pageReady" : "pageReady(text)"); };
  h.fileNamed = [](const char16_t*) { Rec<Id>("fileNamed"); };
  h.pageSaving = [] { Rec<Id>("pageSaving"); };
  h.pageSaved = [](PrinterConfig*, PageImage*, const char16_t*) { Rec<Id>("pageSaved"); };
  h.endDoc = [](bool cancelled) { Rec<Id>(cancelled ? "endDoc(cancelled)" : "endDoc"); };
  return h;
}

template <size_t... I>
JobHookTable MakeRecordingTable(std::index_sequence<I...>) {
  static const JobHooks records[] = {Recorder<JobHookId(I)>()...};
  return JobHookTable{{&records[I]...}};
}

const JobHookTable kRecording = MakeRecordingTable(std::make_index_sequence<HOOK_COUNT>());

}  // namespace

namespace {

using Calls = std::vector<std::string>;

// Settings loaded as the first command would, and the recording table installed (after the
// driver, which installs the standard one).
void PresetSettings() {
  cfg_LoadAll(g_sheetdata.strPrinterName, &g_printercfg, nullptr);
  g_trevnsrvdata.bReloadSettings = 0;
  jobhooks_Install(&kRecording);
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
  EXPECT_EQ(g_calls, (Calls{"sentinel.startDoc", "watermark.startDoc", "docname.startDoc", "text.startDoc",
                            "text.fileNamed", "status.fileNamed", "status.startDoc", "redirect.startDoc",
                            "email.startDoc", "notify.startDoc"}));

  g_calls.clear();
  ASSERT_EQ(drv.SendPage(8, 1, 4, false, {0xFF, 0xFF, 0xFF, 0xFF}), kOk);
  EXPECT_EQ(g_calls, (Calls{"text.pageEnd", "docname.pageEnd", "status.pageReady", "notify.pageSaving",
                            "redirect.pageSaved", "notify.pageSaved"}));

  g_calls.clear();
  ASSERT_EQ(drv.EndDoc(), kOk);
  EXPECT_EQ(g_calls, (Calls{"docname.endDoc", "text.endDoc", "watermark.endDoc", "runapp.endDoc",
                            "redirect.endDoc", "email.endDoc", "archive.endDoc", "status.endDoc",
                            "sentinel.endDoc", "notify.endDoc"}));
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
  EXPECT_EQ(g_calls, (Calls{"text.fileNamed", "status.fileNamed", "text.pageEnd", "docname.pageEnd",
                            "status.pageReady", "notify.pageSaving", "redirect.pageSaved", "notify.pageSaved"}));
}

TEST(DispatcherSteps, CancelledStartDocStillBeginsAndEndsRedirectionAndNotifications) {
  TestEnv env;
  JobDriver drv;
  PresetSettings();
  g_printercfg.CurPopupDialog = 1;
  g_calls.clear();
  ASSERT_EQ(drv.StartDoc(), kCancelled);
  EXPECT_EQ(g_calls, (Calls{"sentinel.startDoc", "watermark.startDoc", "docname.startDoc", "redirect.startDoc",
                            "email.startDoc", "notify.startDoc",
                            // the end of the job in the same order as END_DOC, told it was cancelled
                            "docname.endDoc(cancelled)", "text.endDoc(cancelled)",
                            "watermark.endDoc(cancelled)", "runapp.endDoc(cancelled)",
                            "redirect.endDoc(cancelled)", "email.endDoc(cancelled)",
                            "archive.endDoc(cancelled)", "status.endDoc(cancelled)",
                            "sentinel.endDoc(cancelled)", "notify.endDoc(cancelled)"}));
}

// A page or file that cannot be written fails the job: nothing is handed on of the page,
// and the end of the job runs once, told it was cancelled, whether the failure came at a page
// or at END_DOC (where the end of the job was already under way).
TEST(DispatcherSteps, WriteFailureEndsTheJobOnceAsCancelled) {
  const Calls endCancelled = {"docname.endDoc(cancelled)", "text.endDoc(cancelled)",
                              "watermark.endDoc(cancelled)", "runapp.endDoc(cancelled)",
                              "redirect.endDoc(cancelled)", "email.endDoc(cancelled)",
                              "archive.endDoc(cancelled)", "status.endDoc(cancelled)",
                              "sentinel.endDoc(cancelled)", "notify.endDoc(cancelled)"};
  for (bool atEndDoc : {false, true}) {
    SCOPED_TRACE(atEndDoc ? "at END_DOC" : "at a page");
    TestEnv env;
    JobDriver drv;
    PresetSettings();
    // PDF: one file per page is written at its page, the job's one file at END_DOC (a small
    // page stays in the file's buffer until then)
    g_printercfg.FileFormat = FF_PDF;
    g_printercfg.nFilePageType = atEndDoc ? 0 : 1;
    FileSink::SetLimitForTests(100);
    ASSERT_EQ(drv.StartDoc(), kOk);
    g_calls.clear();
    const Reply page = drv.SendPage(8, 1, 4, false, {0xFF, 0xFF, 0xFF, 0xFF});
    Calls pageCalls = {"text.pageEnd", "docname.pageEnd", "status.pageReady", "notify.pageSaving"};
    if (!atEndDoc) pageCalls.insert(pageCalls.begin(), {"text.fileNamed", "status.fileNamed"});
    if (atEndDoc) {
      pageCalls.insert(pageCalls.end(), {"redirect.pageSaved", "notify.pageSaved"});
      EXPECT_EQ(page, kOk);
      EXPECT_EQ(g_calls, pageCalls);
      g_calls.clear();
      EXPECT_EQ(drv.EndDoc(), kWriteFailed);
      EXPECT_EQ(g_calls, endCancelled);
      EXPECT_EQ(drv.message, env.DocumentsDir() + "/report.pdf: File too large");
    } else {
      EXPECT_EQ(page, kWriteFailed);
      EXPECT_EQ(drv.message, env.DocumentsDir() + "/report.pdf: File too large");
      pageCalls.insert(pageCalls.end(), endCancelled.begin(), endCancelled.end());
      EXPECT_EQ(g_calls, pageCalls);
      g_calls.clear();
      EXPECT_EQ(drv.EndDoc(), kCancelled);
      EXPECT_EQ(g_calls, Calls{});
    }
    FileSink::SetLimitForTests(UINT64_MAX);
    EXPECT_FALSE(std::filesystem::exists(env.DocumentsDir() + "/report.pdf"));
    EXPECT_EQ(g_trevnsrvdata.bStartDocCalled, 0u);
  }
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
  EXPECT_EQ(g_calls, (Calls{"text.text", "docname.text"}));
  EXPECT_EQ(g_lastRun, u"Inv");

  // without text output only the document-name collector sees the run
  g_printercfg.bTextFileEnable = 0;
  g_calls.clear();
  drv.Text(u"abc", 3);
  EXPECT_EQ(g_calls, (Calls{"docname.text"}));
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
  EXPECT_EQ(std::count(g_calls.begin(), g_calls.end(), "text.fileNamed"), 0);  // no image file named
  g_calls.clear();
  ASSERT_EQ(drv.SendPage(8, 1, 4, false, {0xFF, 0xFF, 0xFF, 0xFF}).cancelled, 0u);
  EXPECT_EQ(g_calls, (Calls{"text.pageEnd", "docname.pageEnd", "status.pageReady(text)"}));
  ASSERT_EQ(drv.EndDoc().cancelled, 0u);
  EXPECT_TRUE(std::filesystem::is_empty(env.DocumentsDir()));  // no image file written
}

TEST(DispatcherSteps, SubsystemsNotBuiltAreNamedOncePerJobWhenAskedFor) {
  TestEnv env;
  JobDriver drv;
  // the standard table with a subsystem that this system would lack
  static const JobHooks kMissing = {
      .szName = u"The status window",
      .bAvailable = false,
      .isWanted = [](const PrinterConfig* cfg) { return cfg->bHideStatusDialog == 0; },
  };
  JobHookTable table = srv_StandardJobHooks();
  table.hooks[HOOK_STATUS] = &kMissing;
  jobhooks_Install(&table);
  cfg_LoadAll(g_sheetdata.strPrinterName, &g_printercfg, nullptr);
  g_trevnsrvdata.bReloadSettings = 0;
  g_printercfg.bHideStatusDialog = 0;
  ASSERT_EQ(drv.StartDoc(), kOk);
  ASSERT_EQ(drv.SendPage(8, 1, 4, false, {0xFF, 0xFF, 0xFF, 0xFF}), kOk);
  ASSERT_EQ(drv.EndDoc(), kOk);
  const std::string line = "The status window is not available on this system: the job goes on without it";
  const std::vector<std::string> lines = env.LogLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1);
  g_printercfg.bHideStatusDialog = 1;  // not asked for: not named
  ASSERT_EQ(drv.StartDoc(), kOk);
  ASSERT_EQ(drv.EndDoc(), kOk);
  const std::vector<std::string> after = env.LogLines();
  EXPECT_EQ(std::count(after.begin(), after.end(), line), 1);
  jobhooks_Install(&srv_StandardJobHooks());
}
