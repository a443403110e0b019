/*
 * Drives the server's command dispatcher through JobDriver and checks four kinds of result: the
 * reply words each command gets, the shared globals g_trevnsrvdata, g_sheetdata and g_printercfg,
 * the server's log lines, and the files a job writes. Each test makes its own TestEnv and
 * JobDriver and then sends commands in job order: START_DOC, then pages or bands, then END_DOC.
 * PresetSettings lets a test change g_printercfg before START_DOC, because START_DOC otherwise
 * reads the settings again. Some tests also swap in a page-memory limit or a window host and put
 * the default back when they finish.
 */
#include "server/dispatcher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "capture/pagemem.h"
#include "jobdriver.h"
#include "server/serverdata.h"
#include "server/srvwindow.h"
#include "settings/printerconfig.h"
#include "testenv.h"

namespace {

// Loads the defaults now and keeps them for the next START_DOC, so a test can change a
// setting before the job starts.
void PresetSettings() {
  // Fills g_printercfg from the settings folder of the printer that g_sheetdata names.
  cfg_LoadAll(g_sheetdata.strPrinterName, &g_printercfg, nullptr);
  // With the flag cleared, the next START_DOC keeps the values now in memory.
  // SettingsAreReadAgainForEveryJob shows the flag is 1 again after END_DOC, and that a changed
  // format is lost at the next START_DOC.
  g_trevnsrvdata.bReloadSettings = 0;
}

// Gives a page of all-set bits, which is white for a 1-bit page. The width is not used because the
// size comes from bpl alone: WhiteBw(8, 2, 4) is 8 bytes.
std::vector<uint8_t> WhiteBw(uint32_t w, uint32_t h, uint32_t bpl) {
  (void)w;
  return std::vector<uint8_t>(size_t(bpl) * h, 0xFF);
}

}  // namespace

// Each case runs its command ids in order and compares the reply word of each step. The cases show
// that a command is cancelled outside a job but accepted inside one, even when its id is unknown
// (99, 9).
TEST(Dispatcher, ReplyWordsOfCommandSequences) {
  struct Step {
    uint32_t id;
    Reply want;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"END_DOC with no job open", {{CMD_END_DOC, kCancelled}}},
      {"pages before START_DOC",
       {{CMD_START_PAGE, kCancelled}, {CMD_SEND_PAGE_SIZE, kCancelled}, {CMD_TEXT, kCancelled},
        {CMD_END_BAND, kCancelled}, {CMD_RESERVED, kCancelled}, {99, kCancelled}}},
      {"empty job",
       {{CMD_START_DOC, kOk}, {CMD_START_PAGE, kOk}, {CMD_SEND_PAGE_SIZE, kOk},
        {CMD_RESERVED, kOk}, {99, kOk}, {9, kOk}, {CMD_END_DOC, kOk}, {CMD_END_DOC, kCancelled}}},
      {"second START_DOC only answered",
       {{CMD_START_DOC, kOk}, {CMD_START_DOC, kOk}, {CMD_END_DOC, kOk}}},
      {"NEXT_BAND before any NEXT_BAND_SIZE cancels the job",
       {{CMD_START_DOC, kOk}, {CMD_NEXT_BAND, kCancelled}, {CMD_END_DOC, kCancelled},
        {CMD_START_DOC, kOk}, {CMD_END_DOC, kOk}}},
      {"END_BAND without a region gives no page",
       {{CMD_START_DOC, kOk}, {CMD_END_BAND, kOk}, {CMD_END_DOC, kOk}}},
  };
  // Each case gets a fresh environment and driver, so a job that one case leaves open cannot
  // change the replies of the next case.
  for (const Case& c : cases) {
    TestEnv env;
    JobDriver drv;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      APIHeader h = drv.Header(c.steps[i].id);
      // 64 bytes cover the 8-pixel, one-row, 4-bytes-per-line band that Band sends.
      std::vector<uint8_t> band(64, 0xFF);
      // NEXT_BAND carries pixel rows, so it goes through Band; every other step is a bare header.
      Reply r = c.steps[i].id == CMD_NEXT_BAND ? drv.Band(8, 1, 4, false, band.data()) : drv.Send(h);
      EXPECT_EQ(r, c.steps[i].want) << c.name << ", step " << i;
    }
    // None of these sequences produces a captured page, not even END_BAND or a job that is started
    // and ended.
    EXPECT_TRUE(drv.pages.empty()) << c.name;
  }
}

TEST(Dispatcher, CommandOutsideAJobIsLoggedAndRunsNothing) {
  TestEnv env;
  JobDriver drv;
  EXPECT_EQ(drv.EndDoc(), kCancelled);
  // The command is refused before dispatch, so the END_DOC handler's own log line never appears.
  EXPECT_TRUE(env.LogHas("ProcessCmd: CommandId != START_DOC"));
  EXPECT_FALSE(env.LogHas("END_DOC called:"));
  EXPECT_EQ(g_trevnsrvdata.bStartDocCalled, 0u);
}

TEST(Dispatcher, WrongMarkerIsIgnoredAndExitLeavesTheLoop) {
  TestEnv env;
  JobDriver drv;
  APIHeader h = drv.Header(CMD_START_DOC);
  // A marker that is not the valid one. Both reply words are preset to 7 so the test can tell
  // whether srv_RunCommand wrote them.
  h.dwValidMarker = 0x12345678;
  h.bNeedText = 7;
  h.bPrintingCancelled = 7;
  std::vector<uint8_t> none;
  EXPECT_EQ(srv_RunCommand(&h, nullptr), CMD_OUTCOME_INVALID);
  EXPECT_EQ(h.bNeedText, 7u);  // no reply words written
  EXPECT_EQ(h.bPrintingCancelled, 7u);
  // The reply length keeps the value it had: no reply was written.
  EXPECT_EQ(h.dwMappedAPIDataBufLen, 0xDEADBEEFu);
  EXPECT_EQ(g_trevnsrvdata.bStartDocCalled, 0u);

  APIHeader e = drv.Header(CMD_EXIT);
  // EXIT returns its own outcome so the command loop can end; like an invalid command, it gets no
  // reply.
  EXPECT_EQ(srv_RunCommand(&e, nullptr), CMD_OUTCOME_EXIT);
  EXPECT_EQ(e.dwMappedAPIDataBufLen, 0xDEADBEEFu);  // EXIT gets no reply
}

TEST(Dispatcher, StartDocOpensTheJobWithItsSheet) {
  TestEnv env;
  JobDriver drv;
  drv.xdpi = 204;
  drv.ydpi = 196;
  APIHeader h = drv.Header(CMD_START_DOC);
  // Leading and trailing blanks and a ".pdf" extension, so the test can check trimming and the
  // extension cut.
  str_Copy(h.strSrcDocName, API_NAME_UNITS, u"  Quarterly report.pdf  ");
  // The sheet bytes are 1 to 32, so sheetBytes[31] == 32 shows that the whole block was copied.
  for (int i = 0; i < 32; ++i) h.sheetBytes[i] = uint8_t(i + 1);
  EXPECT_EQ(drv.Send(h), kOk);
  EXPECT_EQ(g_trevnsrvdata.bStartDocCalled, 1u);
  EXPECT_EQ(g_sheetdata.dwXDpi, 204);
  EXPECT_EQ(g_sheetdata.dwYDpi, 196);
  EXPECT_EQ(g_sheetdata.sheetBytes[31], 32);
  EXPECT_EQ(std::u16string(g_sheetdata.strFormName), u"A4");
  // blanks trimmed, the three-character extension cut for naming
  EXPECT_EQ(std::u16string(g_sheetdata.strSrcDocName), u"Quarterly report");
  // The same job id 7 names the file Quarterly-7.tif through [%Jobid] in
  // AcceptedSettingsWindowKeepsTheJobsOwnValues.
  EXPECT_EQ(g_printercfg.dwPrintJobid, 7);
  EXPECT_TRUE(env.LogHas("START_DOC called:"));
  EXPECT_TRUE(env.LogHas("trevnsrv: CmdID=START_DOC started"));
  // The log holds the name as it was received, blanks included, and also the cleaned name under
  // g_sheetdata.
  EXPECT_TRUE(env.LogHas("strSrcDocName=  Quarterly report.pdf  "));
  EXPECT_TRUE(env.LogHas("Orientation=Portrait"));
  EXPECT_TRUE(env.LogHas("trevnsrv info:"));
  EXPECT_TRUE(env.LogHas("g_sheetdata.strSrcDocName=Quarterly report"));
  EXPECT_TRUE(env.LogHas("trevnsrv: CmdID=START_DOC ended"));
}

TEST(Dispatcher, SecondStartDocChangesNothing) {
  TestEnv env;
  JobDriver drv;
  ASSERT_EQ(drv.StartDoc(u"first.txt"), kOk);
  // One page is sent first, so a page count of 1 shows that the second START_DOC did not reset the
  // job.
  ASSERT_EQ(drv.SendPage(8, 2, 4, false, WhiteBw(8, 2, 4)), kOk);
  drv.form = u"Letter";
  drv.xdpi = 600;
  // This START_DOC is answered kOk, but the name, form and dpi keep the first job's values.
  EXPECT_EQ(drv.StartDoc(u"second.txt"), kOk);
  EXPECT_EQ(std::u16string(g_sheetdata.strSrcDocName), u"first");
  EXPECT_EQ(std::u16string(g_sheetdata.strFormName), u"A4");
  EXPECT_EQ(g_sheetdata.dwXDpi, 200);
  EXPECT_EQ(g_trevnsrvdata.dwPageCount, 1u);
}

TEST(Dispatcher, LongDocumentNameIsCutTo220AfterTrimming) {
  TestEnv env;
  JobDriver drv;
  // Three blanks and then 300 characters: trimming leaves 300, and the name is cut to 220.
  std::u16string name = u"   " + std::u16string(300, u'n');
  ASSERT_EQ(drv.StartDoc(name), kOk);
  EXPECT_EQ(std::u16string(g_sheetdata.strSrcDocName), std::u16string(220, u'n'));
}

TEST(Dispatcher, DocumentNameIsCleanedForFileNames) {
  TestEnv env;
  JobDriver drv;
  // With the default settings everything up to the last '/' is dropped and ".pdf" is cut. Each of
  // the seven characters : * ? " < > | then becomes '_', which gives b_c______.
  ASSERT_EQ(drv.StartDoc(u"../a/b:c*?\"<>|.pdf"), kOk);
  EXPECT_EQ(std::u16string(g_sheetdata.strSrcDocName), u"b_c______");  // its folders removed
  ASSERT_EQ(drv.EndDoc(), kOk);
  PresetSettings();
  // With bRemovePath set to 0 the folders stay, and each '/' also becomes '_'.
  g_printercfg.bRemovePath = 0;
  ASSERT_EQ(drv.StartDoc(u"../a/b:c*?\"<>|.pdf"), kOk);
  EXPECT_EQ(std::u16string(g_sheetdata.strSrcDocName), u".._a_b_c______");
  JobDriver again;
  ASSERT_EQ(again.StartDoc(u"..."), kOk);  // "..." cut at ".": never "." or ".."
  EXPECT_NE(std::u16string(g_sheetdata.strSrcDocName), u"..");
  EXPECT_NE(std::u16string(g_sheetdata.strSrcDocName), u".");
}

TEST(Dispatcher, TextOnlyJobCountsPagesWithoutPageMemory) {
  TestEnv env;
  JobDriver drv;
  PresetSettings();
  // Text output is on and image files are off, so START_DOC asks for text and no page memory is
  // set up.
  g_printercfg.bTextFileEnable = 1;
  g_printercfg.bSuppressImageFiles = 1;
  Reply started = drv.StartDoc();
  EXPECT_EQ(started.needText, 1u);
  APIHeader size = drv.Header(CMD_NEXT_BAND_SIZE);
  size.dwHeight = 100;
  size.dwBytesPerLine = 4;
  EXPECT_EQ(drv.Send(size).cancelled, 0u);
  // Even after NEXT_BAND_SIZE no region is reserved.
  EXPECT_EQ(g_pagemem.pBase, nullptr);
  std::vector<uint8_t> band(400, 0xFF);
  EXPECT_EQ(drv.Band(8, 100, 4, false, band.data()).cancelled, 0u);
  EXPECT_EQ(drv.Send(drv.Header(CMD_END_BAND)).cancelled, 0u);
  EXPECT_EQ(drv.SendPage(8, 2, 4, false, WhiteBw(8, 2, 4)).cancelled, 0u);
  // The band page closed by END_BAND and the SEND_PAGE make 2 pages counted, though none is
  // captured.
  EXPECT_EQ(g_trevnsrvdata.dwPageCount, 2u);
  EXPECT_TRUE(drv.pages.empty());
  EXPECT_EQ(drv.EndDoc().cancelled, 0u);
}

TEST(Dispatcher, NeedTextFollowsTheSettings) {
  TestEnv env;
  JobDriver drv;
  PresetSettings();
  // A [%regexdocname] template needs the document's text, so START_DOC and TEXT both ask for it.
  str_Copy(g_printercfg.szHistBaseFileName, u"[%regexdocname]_[%Page]");
  EXPECT_EQ(drv.StartDoc().needText, 1u);
  EXPECT_EQ(drv.Text(u"Invoice 42", 10).needText, 1u);
  // Once the template is emptied, the next TEXT reply stops asking: each reply reflects the
  // settings at that moment.
  g_printercfg.szHistBaseFileName[0] = 0;
  EXPECT_EQ(drv.Text(u"x", 20).needText, 0u);
}

TEST(Dispatcher, PromptWithoutResourceLibraryCancelsTheJob) {
  // Modes 0 and 1 both need a dialog resource, and the test environment has no resource library,
  // so START_DOC is cancelled.
  for (int mode : {0, 1}) {
    TestEnv env;
    JobDriver drv;
    PresetSettings();
    g_printercfg.CurPopupDialog = mode;
    EXPECT_EQ(drv.StartDoc(), kCancelled) << mode;
    EXPECT_TRUE(env.LogHas("FindResource Error: Cannot Load Resource DLL")) << mode;
    EXPECT_TRUE(env.LogHas("***g_trevnsrvdata.bPrintingCancelled=TRUE***")) << mode;
    // the job is closed: its next commands are refused, a new job starts normally
    EXPECT_EQ(g_trevnsrvdata.bStartDocCalled, 0u);
    EXPECT_EQ(drv.SendPage(8, 1, 4, false, WhiteBw(8, 1, 4)), kCancelled);
    // The prompt mode set in memory is not kept, so the next START_DOC succeeds.
    EXPECT_EQ(drv.StartDoc(), kOk) << "settings are read again for the next job";
  }
}

TEST(Dispatcher, ServiceSessionPrintsSilently) {
  TestEnv env;
  // The service session id makes START_DOC force silent printing. It overrides the prompt mode,
  // the file-exists action and the status window set just below.
  JobDriver drv(u"Lum Quillet Fax", SERVICE_SESSION_ID);
  PresetSettings();
  g_printercfg.CurPopupDialog = 1;
  g_printercfg.dwFileExistAction = 0;
  g_printercfg.bHideStatusDialog = 0;
  EXPECT_EQ(drv.StartDoc(), kOk);
  EXPECT_EQ(g_printercfg.CurPopupDialog, 2);
  EXPECT_EQ(g_printercfg.dwFileExistAction, 1);
  EXPECT_EQ(g_printercfg.bHideStatusDialog, 1);
  EXPECT_TRUE(env.LogHas("trevnsrv: Vista service account, silent printing"));
}

// The service session prints silently whatever the prompt mode: the document name is
// rewritten and cleaned as in the mode without a prompt.
TEST(Dispatcher, ServiceSessionRewritesTheNameInEveryPromptMode) {
  for (int mode : {0, 1, 2}) {
    TestEnv env;
    JobDriver drv(u"Lum Quillet Fax", SERVICE_SESSION_ID);
    PresetSettings();
    g_printercfg.CurPopupDialog = mode;
    // Even in the prompting modes 0 and 1, the folders are removed and ".pdf" is cut.
    ASSERT_EQ(drv.StartDoc(u"/home/user/Quarterly.pdf"), kOk) << mode;
    EXPECT_EQ(std::u16string(g_sheetdata.strSrcDocName), u"Quarterly") << mode;
  }
}

// The settings window at the start of a job may change the settings, which are then read
// again; the job keeps what it took from its own start: its id and, with
// "startdocfilename", the folder of its document.
TEST(Dispatcher, AcceptedSettingsWindowKeepsTheJobsOwnValues) {
  TestEnv env;
  const std::string dir = env.SettingsDir("Lum Quillet Fax");
  const std::string from = env.Root() + "/from";
  std::filesystem::create_directories(from);
  // The job prompts (popupdialog=1) and names files from the document name and job id.
  // startdocfilename=1 in general.ini saves into the document's own folder.
  WriteUtf16(dir + "/save.ini", "[save]\r\npopupdialog=1\r\nbasefilename=[%DocName]-[%Jobid]\r\n");
  WriteUtf16(dir + "/general.ini", "[general]\r\nstartdocfilename=1\r\nhideui=\r\n");
  // The counter is static so that the capture-less lambda of the window host can update it.
  static int prompts = 0;
  // The host accepts the sheet prompt by answering 1 and counting it, and answers 0 to every other
  // message.
  static const SrvWindowHost accepting{
      [](uint32_t msg, intptr_t, intptr_t) -> intptr_t { return msg == WM_TREVN_SHEET_PROMPT ? ++prompts, 1 : 0; },
      [](uint32_t, intptr_t, intptr_t) {}};
  srvwin_SetHost(&accepting);
  JobDriver drv;
  ASSERT_EQ(drv.StartDoc(str_FromUtf8(from + "/Quarterly.pdf")), kOk);
  ASSERT_EQ(drv.SendPage(8, 1, 4, false, WhiteBw(8, 1, 4)), kOk);
  ASSERT_EQ(drv.EndDoc(), kOk);
  // The default host is put back so later tests do not see this one.
  srvwin_SetHost(nullptr);
  EXPECT_EQ(prompts, 1);
  // After the prompt reread the settings, the file still lands in the document's folder under job
  // id 7.
  EXPECT_TRUE(std::filesystem::exists(from + "/Quarterly-7.tif"));
}

TEST(Dispatcher, SettingsAreReadAgainForEveryJob) {
  TestEnv env;
  JobDriver drv;
  ASSERT_EQ(drv.StartDoc(), kOk);
  g_printercfg.FileFormat = FF_PNG;  // changed in memory during the job
  ASSERT_EQ(drv.EndDoc(), kOk);
  EXPECT_EQ(g_trevnsrvdata.bReloadSettings, 1u);
  ASSERT_EQ(drv.StartDoc(), kOk);
  // The change made in memory at 828 is gone, because START_DOC read the settings again.
  EXPECT_EQ(g_printercfg.FileFormat, FF_TIFF);
}

TEST(Dispatcher, BandsMakeOnePage) {
  TestEnv env;
  JobDriver drv;
  ASSERT_EQ(drv.StartDoc(u"bands", true), kOk);
  g_printercfg.ImageColor = 3;  // keep colour pages as they come
  const uint32_t w = 10, bpl = 32;
  std::vector<uint8_t> rows(size_t(bpl) * 300);
  // Every byte differs from its neighbours, so rows that were reordered or lost would make the
  // page comparison fail.
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = uint8_t(i * 7);
  ASSERT_EQ(drv.Send(drv.Header(CMD_START_BAND, true)), kOk);
  // Three bands of 100 rows each stack into one page of 300 rows.
  for (int b = 0; b < 3; ++b) {
    APIHeader size = drv.Header(CMD_NEXT_BAND_SIZE, true);
    size.dwHeight = 100;
    size.dwBytesPerLine = bpl;
    ASSERT_EQ(drv.Send(size), kOk);
    ASSERT_EQ(drv.Band(w, 100, bpl, true, &rows[size_t(b) * 100 * bpl]), kOk);
  }
  ASSERT_EQ(drv.Send(drv.Header(CMD_END_BAND, true)), kOk);
  ASSERT_EQ(drv.pages.size(), 1u);
  const CapturedPage& p = drv.pages[0];
  EXPECT_EQ(p.height, 300u);
  EXPECT_EQ(p.width, w);
  EXPECT_EQ(p.kind, uint32_t(PAGE_RGB));
  EXPECT_EQ(p.xdpi, 200);
  EXPECT_EQ(p.pixels, rows);
  EXPECT_EQ(g_trevnsrvdata.dwPageCount, 1u);
  ASSERT_EQ(drv.EndDoc(), kOk);
  // END_DOC releases the page memory, and the log records the release.
  EXPECT_EQ(g_pagemem.pBase, nullptr);
  EXPECT_TRUE(env.LogHas("Mem_UnInitMemMgr"));
}

TEST(Dispatcher, PayloadShorterThanDeclaredIsRefused) {
  TestEnv env;
  JobDriver drv;
  ASSERT_EQ(drv.StartDoc(), kOk);
  // 1000 rows of 4 bytes declared, 40 bytes sent
  APIHeader h = drv.Header(CMD_SEND_PAGE);
  h.dwWidth = 32;
  h.dwHeight = 1000;
  h.dwBytesPerLine = 4;
  std::vector<uint8_t> few(40, 0xFF);
  h.dwInDataLen = 40;
  // The mapped section is only 40 bytes, so the declared 1000 × 4 = 4000 bytes cannot be read from
  // it.
  std::vector<uint8_t> section(40);  // the mapping itself is that small
  std::memcpy(section.data(), few.data(), 40);
  EXPECT_EQ(drv.SendRaw(h, section), kCancelled);
  EXPECT_TRUE(drv.pages.empty());
  EXPECT_TRUE(env.LogHas(
      "SEND_PAGE refused: 1000 rows of 4 bytes (width 32) do not fit a payload of 40 bytes"));
  // a width that does not fit its bytes per line
  ASSERT_EQ(drv.StartDoc(), kOk);
  // 100 pixels at 1 bit need 13 bytes per line, more than the 4 declared, so the page is refused.
  EXPECT_EQ(drv.SendPage(100, 1, 4, false, WhiteBw(100, 1, 4)), kCancelled);
  // one colour pixel per row in 3 bytes grows to a 4-byte 1-bit row: converted without
  // one row overwriting the next
  ASSERT_EQ(drv.StartDoc(), kOk);
  // A black pixel over a white pixel at 3 bytes per row becomes 1-bit rows with stride 4. Row 0 is
  // 0x7F followed by padding, so its high bit 0 is the black pixel; row 1 is all 0xFF.
  EXPECT_EQ(drv.SendPage(1, 2, 3, true, {0, 0, 0, 255, 255, 255}), kOk);
  ASSERT_EQ(drv.pages.size(), 1u);
  EXPECT_EQ(drv.pages[0].kind, uint32_t(PAGE_BW));
  EXPECT_EQ(drv.pages[0].width, 1u);
  EXPECT_EQ(drv.pages[0].stride, 4u);
  EXPECT_EQ(drv.pages[0].pixels, (std::vector<uint8_t>{0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(Dispatcher, CommandHistoryKeepsTheLast32) {
  TestEnv env;
  JobDriver drv;
  ASSERT_EQ(drv.StartDoc(), kOk);
  for (int i = 0; i < 40; ++i) drv.Send(drv.Header(CMD_START_PAGE));
  drv.Text(u"not recorded", 1);
  drv.Send(drv.Header(CMD_SEND_PAGE_SIZE));
  // 41 recorded commands: sequence numbers 10 to 41 remain, each in slot seq mod 32
  EXPECT_EQ(g_trevnsrvdata.dwNextSeqId, 42u);
  // The history has 32 slots indexed by seq mod 32: seq 10 is in slot 10 and seq 41 in slot 9.
  for (uint32_t seq = 10; seq <= 41; ++seq) {
    const CmdHistoryEntry& e = g_trevnsrvdata.history[seq % 32];
    EXPECT_EQ(e.dwSeqId, seq);
    EXPECT_EQ(e.dwCmdId, uint32_t(CMD_START_PAGE));
  }
  // Clearing the log first lets the test index the lines of srv_LogJobInfo's block alone.
  env.ClearLog();
  srv_LogJobInfo();
  auto lines = env.LogLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "trevnsrv info:");
  // the history closes the block, oldest first
  ASSERT_GE(lines.size(), 32u);
  EXPECT_NE(lines[lines.size() - 32].find("---dump[10]: seqid=10, CmdID=START_PAGE"), std::string::npos);
  EXPECT_NE(lines.back().find("---dump[9]: seqid=41, CmdID=START_PAGE"), std::string::npos);
}

TEST(Dispatcher, HeartbeatBlock) {
  TestEnv env;
  JobDriver drv;
  ASSERT_EQ(drv.StartDoc(), kOk);
  env.ClearLog();
  g_trevnsrvdata.dwRunDbgFlag = RUNDBG_DISPATCHING;
  srv_LogHeartbeat();
  auto lines = env.LogLines();
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "trevnsrv heartbeat info:");
  EXPECT_EQ(lines[1], "PrinterName=lum quillet fax");
  EXPECT_EQ(lines[2], "SessionId=1000");
  EXPECT_EQ(lines[4], "bNeedtoExitSrv=0");
  EXPECT_EQ(lines[5], "dwRunDbgFlag=5");
  // The current command is the START_DOC that was last dispatched.
  EXPECT_EQ(lines[6], "dwCurCmdId=START_DOC(12)");
}

TEST(Dispatcher, EachJobSeesTheSettingsFolderAsItIsWhenItStarts) {
  TestEnv env;
  JobDriver drv;
  const std::string dir = env.SettingsDir("Lum Quillet Fax");
  WriteUtf16(dir + "/image.ini", "[image]\r\nfileformat=3\r\nimagecolor=2\r\n");
  ASSERT_EQ(drv.StartDoc(u"one", true), kOk);
  EXPECT_EQ(g_printercfg.FileFormat, FF_PNG);
  // This file is written during the job and only takes effect at the next START_DOC, where
  // fileformat=0 gives FF_BMP.
  WriteUtf16(dir + "/image.ini", "[image]\r\nfileformat=0\r\n");
  // within the job nothing is read again
  ASSERT_EQ(drv.SendPage(8, 1, 4, false, WhiteBw(8, 1, 4)), kOk);
  EXPECT_EQ(g_printercfg.FileFormat, FF_PNG);
  ASSERT_EQ(drv.EndDoc(), kOk);
  ASSERT_EQ(drv.StartDoc(u"two"), kOk);
  EXPECT_EQ(g_printercfg.FileFormat, FF_BMP);
  // the prompt mode comes from the folder too: the save dialog cannot be shown
  WriteUtf16(dir + "/save.ini", "[save]\r\npopupdialog=0\r\n");
  WriteUtf16(dir + "/general.ini", "[general]\r\nhideui=\r\n");
  ASSERT_EQ(drv.EndDoc(), kOk);
  EXPECT_EQ(drv.StartDoc(u"three"), kCancelled);
}

TEST(Dispatcher, PageMemoryFailuresCancelTheJobWithTheirMessage) {
  // One unit is 100 rows of 4096 bytes, the size of each NEXT_BAND_SIZE region step used to set
  // the limits below.
  const uint64_t bpl = 4096, unit = 100 * bpl;
  struct Case {
    const char* name;
    uint64_t available;  // address space page memory may use
    const char* message;  // the message box as the log shows it
  } cases[] = {
      {"no room for the region", ((6 * unit + unit / 2) * 256) / 77,
       "Error, not enough virtual memory: Unable to reserve virtual memory"},
      {"the page outgrows the region", ((8 * unit) * 256) / 77 + 1024,
       "Error, not enough memory: Choose a smaller paper size or reduce dpi resoultion and try "
       "again"},
  };
  for (const Case& c : cases) {
    TestEnv env;
    JobDriver drv;
    Mem_SetAvailableSpaceForTest(c.available);
    ASSERT_EQ(drv.StartDoc(), kOk) << c.name;
    APIHeader size = drv.Header(CMD_NEXT_BAND_SIZE);
    size.dwWidth = 8;
    size.dwHeight = 100;
    size.dwBytesPerLine = uint32_t(bpl);
    Reply r = drv.Send(size);
    std::vector<uint8_t> band(2 * bpl, 0xFF);
    // Two-row bands are sent, at most 1000, until the page memory fails and the job is cancelled.
    for (int i = 0; i < 1000 && r == kOk; ++i) r = drv.Band(8, 2, uint32_t(bpl), false, band.data());
    EXPECT_EQ(r, kCancelled) << c.name;
    EXPECT_TRUE(env.LogHas(c.message)) << c.name;
    EXPECT_EQ(drv.EndDoc(), kCancelled) << c.name;  // the job was closed
    // The page-memory limit is set back before the next case and the tests that follow.
    Mem_SetAvailableSpaceForTest(0);
  }
}
