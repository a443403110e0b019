// The server and the printing side as real processes over the real channel.
#include <dirent.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <thread>

#include "platform/named.h"
#include "platform/spawn.h"
#include "printside/objects.h"
#include "printside/printside.h"
#include "server/serverdata.h"
#include "serverenv.h"
#include "testenv.h"


// The quoted printer name and "-d" with the test's own session number make the command line every
// start in this test reuses; a further "-runmutexcheck" turns a start into a check only, expected
// to exit 0 while no server runs for the session and 1 once StartServer has one running.
TEST(ServerProcess, SecondStartAndRunMutexCheck) {
  ServerEnv se;
  const std::string line = "\"" + se.Printer() + "\" -d" + std::to_string(ServerEnv::Own());
  EXPECT_EQ(se.WaitEnd(se.Start(line + " -runmutexcheck"), 5000), 0);
  int first = se.StartServer(ServerEnv::Own());
  EXPECT_EQ(se.WaitEnd(se.Start(line + " -runmutexcheck"), 5000), 1);
  // a second server exits at once with 0 and releases a launcher waiting for it
  NamedEvent loaded;
  // The loaded event is reset before the second start, so a set state found by the zero-wait
  // evt_Wait below can only have come from that second server.
  ASSERT_NE(evt_Create(&loaded, obj_MakeName(OBJ_LOADED, se.P(), ServerEnv::Own())), NOBJ_FAILED);
  evt_Reset(&loaded);
  EXPECT_EQ(se.WaitEnd(se.Start(line), 5000), 0);
  EXPECT_TRUE(evt_Wait(&loaded, 0));
  evt_Close(&loaded);
  EXPECT_TRUE(se.Env().LogHas("trevnsrv: isrunning=TRUE"));
  // WaitEnd giving -1 after 300 ms is read as the first server still running through the second
  // start and the checks before it.
  EXPECT_EQ(se.WaitEnd(first, 300), -1);  // undisturbed
  // unknown printers and short command lines
  EXPECT_EQ(se.WaitEnd(se.Start("\"No Such Printer\" -d1"), 5000), 0);
  EXPECT_TRUE(se.Env().LogHas("trevnsrv: Nonexisting Printer Name=no such printer"));
  EXPECT_EQ(se.WaitEnd(se.Start("x"), 5000), 0);
}

TEST(ServerProcess, JobThroughTrevnprintAndExitDuringAJob) {
  ServerEnv se;
  const uint32_t s = ServerEnv::Own();
  // trevnprint starts the server itself
  EXPECT_EQ(se.Run("trevnprint", "--printer '" + se.Printer() + "' --sample --bands 500"), 0);
  EXPECT_TRUE(se.Env().LogHas("trevnsrv: CmdID=END_BAND ended"));
  EXPECT_TRUE(se.Env().LogHas("END_DOC called:"));
  ASSERT_TRUE(se.WaitAlive(s, 2000));  // resident
  // Clearing the log here lets the END_DOC check at the end see only the document opened below.
  se.Env().ClearLog();
  APIHeader start = ServerEnv::Header(CMD_START_DOC);
  ASSERT_TRUE(se.Send(s, start));
  // The server writes its answer back into the same header, so a zero bPrintingCancelled means
  // START_DOC was accepted.
  EXPECT_EQ(start.bPrintingCancelled, 0u);
  APIHeader exitCmd = ServerEnv::Header(CMD_EXIT);
  EXPECT_TRUE(se.Send(s, exitCmd));
  // Up to 50 rounds of a 10 ms liveness check and a 50 ms sleep, about 3 seconds, until the server
  // no longer answers.
  for (int i = 0; i < 50 && se.WaitAlive(s, 10); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(printside_Ping(se.P(), s, 100));
  EXPECT_TRUE(se.Env().LogHas("***trevnsrv terminated***"));
  // The exit came inside an open document, and no END_DOC is expected to have been run for it.
  EXPECT_FALSE(se.Env().LogHas("END_DOC called:"));
}

TEST(ServerProcess, PingIsAnsweredDuringALongCommand) {
  ServerEnv se;
  const uint32_t s = ServerEnv::Own();
  // hidestsdialog=0 is what makes END_DOC take its one second wait, giving the ping below a long
  // command to overlap.
  WriteUtf16(se.Env().SettingsDir(se.Printer()) + "/general.ini", "[general]\r\nhidestsdialog=0\r\n");
  se.StartServer(s);
  APIHeader start = ServerEnv::Header(CMD_START_DOC);
  ASSERT_TRUE(se.Send(s, start));
  // END_DOC waits a second when the status window is not hidden
  std::thread end([&] {
    APIHeader e = ServerEnv::Header(CMD_END_DOC);
    se.Send(s, e);
  });
  // 300 ms lets END_DOC get under way before the ping; the ping must then come back in under 500
  // ms, well inside END_DOC's one second.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(printside_Ping(se.P(), s, 500));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
  end.join();
}

TEST(ServerProcess, SendersNeverInterleave) {
  ServerEnv se;
  const uint32_t s = ServerEnv::Own();
  se.StartServer(s);
  APIHeader start = ServerEnv::Header(CMD_START_DOC);
  ASSERT_TRUE(se.Send(s, start));
  std::atomic<int> failures{0};
  // Each sender sends 150 START_PAGE commands into the one open document, telling itself apart by
  // its dpi; a failed send or a cancelled answer counts as a failure.
  auto sender = [&](int dpi) {
    for (int i = 0; i < 150; ++i) {
      APIHeader h = ServerEnv::Header(CMD_START_PAGE);
      h.dwXDpi = dpi;
      if (!se.Send(s, h) || h.bPrintingCancelled) ++failures;
    }
  };
  // a second process sending at the same time: its job waits for this one to end
  int other = -1;
  std::thread second([&] { other = se.Run("trevnprint", "--printer '" + se.Printer() + "' --sample --bands 200 --dpi 100"); });
  std::thread a(sender, 100), b(sender, 300);
  a.join();
  b.join();
  APIHeader end = ServerEnv::Header(CMD_END_DOC);
  // Ending this document is what lets trevnprint's job, waiting since it started, go on, so
  // second.join() must come after this send.
  EXPECT_TRUE(se.Send(s, end));
  second.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(other, 0);
  // every command's log lines are whole: started and ended alternate
  bool inCommand = false;
  int commands = 0, endDocs = 0;
  for (const std::string& line : se.Env().LogLines()) {
    // rfind with position 0 is a prefix test: only the server's command lines count.
    if (line.rfind("trevnsrv: CmdID=", 0) != 0) continue;
    bool started = line.find(" started") != std::string::npos;
    // Each command line must flip the state, so a second "started" before an "ended" (two commands
    // inside each other) fails here.
    EXPECT_NE(started, inCommand) << line;
    inCommand = started;
    commands += started;
    // the two jobs one after the other: the second one's bands all after the first one's end
    if (line == "trevnsrv: CmdID=END_DOC ended") ++endDocs;
    // Only trevnprint's job sends NEXT_BAND, and each of its bands must follow exactly one ended
    // END_DOC, this test's own; 2 at the end means both documents finished.
    if (line == "trevnsrv: CmdID=NEXT_BAND started") {
      EXPECT_EQ(endDocs, 1);
    }
  }
  EXPECT_EQ(endDocs, 2);
  // The two senders alone start 300 commands, so more than 300 also counts the START_DOC, END_DOC
  // and trevnprint's commands.
  EXPECT_GT(commands, 300);
}

TEST(ServerProcess, DelayedQuitAfterAJob) {
  // The delay is set before the server is started and removed at the end; at 600 ms, each WaitEnd
  // of 900 ms below reaches past the delay that began with the job.
  setenv("TREVN_TEST_DELAYQUIT_MS", "600", 1);
  ServerEnv se(false);
  const uint32_t s = ServerEnv::Own();
  int pid = se.StartServer(s);
  // One whole job, START_DOC then END_DOC; && skips END_DOC when START_DOC fails.
  auto job = [&] {
    APIHeader a = ServerEnv::Header(CMD_START_DOC), b = ServerEnv::Header(CMD_END_DOC);
    return se.Send(s, a) && se.Send(s, b);
  };
  // a ping, the delayquit event or a command within the delay keep the server
  ASSERT_TRUE(job());
  // The ping comes 300 ms into the 600 ms delay; -1 from WaitEnd at 900 ms more means the server
  // was still there about 1.2 seconds after the job.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(printside_Ping(se.P(), s, 1000));
  EXPECT_EQ(se.WaitEnd(pid, 900), -1);

  ASSERT_TRUE(job());
  NamedEvent dq;
  ASSERT_NE(evt_Create(&dq, obj_MakeName(OBJ_DELAYQUIT, se.P(), s)), NOBJ_FAILED);
  // The delayquit event is set from outside, as another process would, right after the job.
  evt_Set(&dq);
  evt_Close(&dq);
  EXPECT_EQ(se.WaitEnd(pid, 900), -1);

  ASSERT_TRUE(job());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // CMD_SEND_PAGE_SIZE, sent outside any job, counts as the command within the delay.
  APIHeader noop = ServerEnv::Header(CMD_SEND_PAGE_SIZE);
  ASSERT_TRUE(se.Send(s, noop));
  EXPECT_EQ(se.WaitEnd(pid, 900), -1);

  // nothing comes: the server leaves
  ASSERT_TRUE(job());
  // With nothing after this job the server must end by itself with exit status 0 within 5 seconds.
  EXPECT_EQ(se.WaitEnd(pid, 5000), 0);
  EXPECT_TRUE(se.Env().LogHas("trevnsrv: delayed quit timer started"));
  EXPECT_TRUE(se.Env().LogHas("trevnsrv: MyEndDocTimerProc"));
  EXPECT_TRUE(se.Env().LogHas("trevnsrv: exit timer stopped in ping thread"));
  unsetenv("TREVN_TEST_DELAYQUIT_MS");
}

TEST(ServerProcess, StopAllAndDumpAll) {
  ServerEnv se;
  int user = se.StartServer(ServerEnv::Own());
  // A second server for the reserved service session runs beside the user's own, and its start is
  // logged as a special session.
  int service = se.StartServer(SERVICE_SESSION_ID);
  EXPECT_TRUE(se.Env().LogHas("trevnsrv: Special SessionId"));
  // every printer the programs know of is the test's own: the installation folder lists only
  // its printer, and the spooler's queues (where a user's own printers may be) are out of reach
  setenv("CUPS_SERVER", (se.Env().Root() + "/no-cupsd.sock").c_str(), 1);
  EXPECT_EQ(se.Run("trevnsrv", "-dumpall"), 0);
  EXPECT_TRUE(se.Env().LogHas("trevnsrv dump event:"));
  EXPECT_TRUE(se.Env().LogHas("trevnsrv info:"));
  // -stopall must end both servers, each with exit status 0.
  EXPECT_EQ(se.Run("trevnsrv", "-stopall"), 0);
  unsetenv("CUPS_SERVER");
  EXPECT_EQ(se.WaitEnd(user, 5000), 0);
  EXPECT_EQ(se.WaitEnd(service, 5000), 0);
}

TEST(ServerProcess, AutostartEntry) {
  ServerEnv se;
  const std::string session = std::to_string(ServerEnv::Own());
  int pid = se.Start("\"" + se.Printer() + "\" -d" + session + " -autostart");
  ASSERT_TRUE(se.WaitAlive(ServerEnv::Own(), 5000));
  std::string lower = se.Printer();
  // The autostart file name and its Exec line hold the printer name lower-cased.
  for (char& c : lower) c = char(tolower(c));
  std::vector<uint8_t> entry =
      ReadBytes(se.Env().Root() + "/home/.config/autostart/" + lower + " -d" + session + ".desktop");
  std::string text(entry.begin(), entry.end());
  // The Exec line quotes the installed trevnsrv path, then the lower-cased printer name inside
  // escaped quotes, then "-d" and the session.
  EXPECT_NE(text.find("Exec=\"" + std::string(TREVN_INSTALLDIR_BUILD) + "/trevnsrv\" \"\\\\\"" + lower + "\\\\\" -d" + session + "\""),
            std::string::npos)
      << text;
  // Besides the desktop entry, an autostart start records trevnsrvresident=1 in the printer's
  // general.ini.
  EXPECT_NE(ReadUtf16(se.Env().SettingsDir(se.Printer()) + "/general.ini").find("trevnsrvresident=1"),
            std::string::npos);
  printside_SignalExit(se.P(), ServerEnv::Own());
  EXPECT_EQ(se.WaitEnd(pid, 5000), 0);
}

TEST(ServerPeers, KilledSenderHoldingTheFreeMutex) {
  ServerEnv se;
  const uint32_t s = ServerEnv::Own();
  se.StartServer(s);
  // The child locks the sender mutex and exits without unlocking it; waitpid makes sure it is gone
  // before the send, which must still finish in under 2 seconds.
  pid_t child = fork();
  if (child == 0) {
    NamedMutex m;
    mtx_Create(&m, obj_MakeName(OBJ_FREE, se.P(), s));
    mtx_Lock(&m, -1);
    _exit(0);  // dies holding it
  }
  int st;
  waitpid(child, &st, 0);
  auto t0 = std::chrono::steady_clock::now();
  APIHeader h = ServerEnv::Header(CMD_START_DOC);
  EXPECT_TRUE(se.Send(s, h));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
}

TEST(ServerPeers, WrongMarkerAndShortDataSection) {
  ServerEnv se;
  const uint32_t s = ServerEnv::Own();
  se.StartServer(s);
  APIHeader start = ServerEnv::Header(CMD_START_DOC);
  ASSERT_TRUE(se.Send(s, start));
  // talk to the server by hand, as a sender that does not keep the rules
  NamedEvent exec, done;
  NamedSection hdr, data;
  ASSERT_NE(evt_Create(&exec, obj_MakeName(OBJ_EXEC, se.P(), s)), NOBJ_FAILED);
  ASSERT_NE(evt_Create(&done, obj_MakeName(OBJ_DONE, se.P(), s)), NOBJ_FAILED);
  ASSERT_NE(sec_Create(&hdr, obj_MakeName(OBJ_HEADER, se.P(), s), API_HEADER_SIZE), NOBJ_FAILED);
  auto* h = reinterpret_cast<APIHeader*>(hdr.pData);
  *h = ServerEnv::Header(CMD_END_DOC);
  h->dwValidMarker = 0xBAD;
  // Both flags are set to 7, a value the server would not write, so an unchanged 7 afterwards
  // shows the server answered done without touching a header with a wrong marker.
  h->bNeedText = 7;
  h->bPrintingCancelled = 7;
  // done is reset before exec is set, so an earlier set done cannot satisfy the wait.
  evt_Reset(&done);
  evt_Set(&exec);
  ASSERT_TRUE(evt_Wait(&done, 5000));
  EXPECT_EQ(h->bNeedText, 7u);
  EXPECT_EQ(h->bPrintingCancelled, 7u);

  // 1000 rows declared, a data section of 100 bytes
  *h = ServerEnv::Header(CMD_SEND_PAGE);
  h->dwWidth = 32;
  h->dwHeight = 1000;
  h->dwBytesPerLine = 4;
  h->dwInDataLen = 4000;
  h->dwMappedAPIDataBufLen = 100;
  ASSERT_NE(sec_Create(&data, obj_MakeName(OBJ_DATA, se.P(), s), 100), NOBJ_FAILED);
  printside_CloseChannels();  // the channel's own data section mapping is stale now
  evt_Reset(&done);
  evt_Set(&exec);
  ASSERT_TRUE(evt_Wait(&done, 5000));
  // The short data section cancels the job, and the mapped length comes back as 0.
  EXPECT_EQ(h->bPrintingCancelled, 1u);
  EXPECT_EQ(h->dwMappedAPIDataBufLen, 0u);
  evt_Close(&exec);
  evt_Close(&done);
  sec_Close(&hdr);
  sec_Close(&data);
  // the server lives on and takes the next job
  EXPECT_TRUE(printside_Ping(se.P(), s, 1000));
  APIHeader again = ServerEnv::Header(CMD_START_DOC);
  ASSERT_TRUE(se.Send(s, again));
  EXPECT_EQ(again.bPrintingCancelled, 0u);
}

TEST(ServerPeers, OthersCannotOpenTheObjects) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  ServerEnv se;
  const uint32_t s = ServerEnv::Own();
  se.StartServer(s);
  struct stat st;
  // The OS path of the exec event in the folder of the session's owner.
  std::string os = nobj_Folder(obj_Owner(s)) + nobj_OsName(obj_MakeName(OBJ_EXEC, se.P(), s));
  ASSERT_EQ(stat(os.c_str(), &st), 0);
  // The objects are group-readable and writable only, and belong to group lp when that group
  // exists.
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  struct group* lp = getgrnam("lp");
  if (lp) {
    EXPECT_EQ(st.st_gid, lp->gr_gid);
  }
  pid_t child = fork();
  if (child == 0) {
    // nobody, in no group of the objects
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    NamedEvent e;
    NamedSection sec;
    bool opened = evt_Open(&e, obj_MakeName(OBJ_EXEC, se.P(), s)) ||
                  sec_Open(&sec, obj_MakeName(OBJ_HEADER, se.P(), s)) == SEC_OK;
    _exit(opened ? 1 : 0);
  }
  int status;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ServerPrintingSide, PreCreatedObjects) {
  ServerEnv se;
  // the control objects are machine-wide: keep the session tests away meanwhile
  RunLock guard;
  bool held = true;
  // Up to 1000 tries 10 ms apart, about 10 seconds, for the lock the session tests also take.
  for (int i = 0; i < 1000 && held; ++i) {
    ASSERT_TRUE(run_Acquire(&guard, u"trevn_test_sessionregistry", &held));
    if (held) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(held);
  // Removing both control objects lets the first printside_CreateObjects call make them, which it
  // must do without logging the "--8" line.
  sec_Unlink(OBJ_CTRLMEM);
  sec_Unlink(OBJ_CTRLFREE);
  const uint32_t s = ServerEnv::Own();
  EXPECT_TRUE(printside_CreateObjects(se.P(), s));
  EXPECT_FALSE(se.Env().LogHas("--8"));
  struct stat st;
  EXPECT_EQ(stat((nobj_Folder() + nobj_OsName(OBJ_CTRLMEM)).c_str(), &st), 0);
  // The control memory is expected to have exactly OBJ_CTRLMEM_SIZE bytes.
  EXPECT_EQ(size_t(st.st_size), OBJ_CTRLMEM_SIZE);
  // a second call finds them all
  EXPECT_TRUE(printside_CreateObjects(se.P(), s));
  for (const char* line : {"KEL_CTRL_FREE_NAME--already exists", "KEL_CTRL_MEM_NAME--already exists", "--8", "--4",
                           "--5", "--6", "--7", "--10", "--11", "--3"})
    EXPECT_TRUE(se.Env().LogHas(line)) << line;
  // nothing to do for the reserved service session
  se.Env().ClearLog();
  // For the reserved service session the call still succeeds, yet the "--3" line the second call
  // logged above must not appear.
  EXPECT_TRUE(printside_CreateObjects(se.P(), SERVICE_SESSION_ID));
  EXPECT_FALSE(se.Env().LogHas("--3"));
  sec_Unlink(OBJ_CTRLMEM);
  sec_Unlink(OBJ_CTRLFREE);
  run_Release(&guard);
}

TEST(ServerPrintingSide, TrevnprintExitStatus) {
  ServerEnv se;
  const std::string printer = "--printer '" + se.Printer() + "' ";
  // A 16 by 2 P4 image holds 2 bytes a row, 4 bytes of pixels; with the 8-character header that is
  // 12 bytes, given as a length because the pixel bytes include a zero that would end the text
  // early.
  WriteText(se.Env().Root() + "/page.pbm", std::string("P4\n16 2\n\xff\x00\x0f\xf0", 12));
  WriteText(se.Env().Root() + "/text.txt", "first line\nsecond line\n\fpage two\n");
  EXPECT_EQ(se.Run("trevnprint", printer + se.Env().Root() + "/page.pbm"), 0);
  EXPECT_EQ(se.Run("trevnprint", printer + "--text " + se.Env().Root() + "/text.txt --bands 1 " +
                                     se.Env().Root() + "/page.pbm " + se.Env().Root() + "/page.pbm"),
            0);
  // A missing input file and a run with no image are both expected to exit with 1.
  EXPECT_EQ(se.Run("trevnprint", printer + se.Env().Root() + "/missing.png"), 1);
  EXPECT_EQ(se.Run("trevnprint", printer), 1);  // no image
  // the settings sheet cannot be shown: the server cancels the job
  WriteUtf16(se.Env().SettingsDir(se.Printer()) + "/save.ini", "[save]\r\npopupdialog=1\r\n");
  WriteUtf16(se.Env().SettingsDir(se.Printer()) + "/general.ini", "[general]\r\nhideui=\r\n");
  EXPECT_EQ(se.Run("trevnprint", printer + se.Env().Root() + "/page.pbm"), 2);
}
