// The channel under faults, with real processes: senders at the same time, a server or a
// sender killed in the middle, a user squatting another session's objects, a sender that
// rewrites and shrinks the shared memory while the server reads it.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "jobfiles.h"
#include "pdfmake.h"
#include "platform/named.h"
#include "platform/spawn.h"
#include "printside/objects.h"
#include "printside/printside.h"
#include "render/cupsjob.h"

namespace fsys = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Starts trevnprint of the test's installation folder; its process id.
int StartPrint(ServerEnv& se, const std::vector<std::string>& args, int64_t uid = -1) {
  std::vector<std::u16string> argv{str_FromUtf8(se.Env().InstallDir() + "/trevnprint"), u"--printer",
                                   str_FromUtf8(se.Printer())};
  for (const std::string& a : args) argv.push_back(str_FromUtf8(a));
  SpawnOptions opt;
  opt.uid = uid;
  int pid = 0;
  EXPECT_TRUE(spawn_Start(argv, opt, &pid));
  return pid;
}

// The exit code of a started program; -1 when it has not ended within ms.
int WaitCode(int pid, int ms) {
  int code = -1;
  if (!spawn_Wait(pid, ms, &code)) {
    kill(pid, SIGKILL);
    spawn_Wait(pid, 5000, &code);
    return -1;
  }
  return code;
}

std::string ShmPath(const char16_t* prefix, ServerEnv& se, uint32_t session) {
  return nobj_Folder(obj_Owner(session)) + nobj_OsName(obj_MakeName(prefix, se.P(), session));
}

// A sender that talks to the server by hand, as one that does not keep the rules would.
struct RawSender {
  ServerEnv& se;
  uint32_t s;
  NamedEvent exec{}, done{};
  NamedSection hdr{}, data{};

  RawSender(ServerEnv& e, uint32_t session) : se(e), s(session) {
    EXPECT_NE(evt_Create(&exec, obj_MakeName(OBJ_EXEC, se.P(), s)), NOBJ_FAILED);
    EXPECT_NE(evt_Create(&done, obj_MakeName(OBJ_DONE, se.P(), s)), NOBJ_FAILED);
    EXPECT_NE(sec_Create(&hdr, obj_MakeName(OBJ_HEADER, se.P(), s), API_HEADER_SIZE), NOBJ_FAILED);
  }
  ~RawSender() {
    evt_Close(&exec);
    evt_Close(&done);
    sec_Close(&hdr);
    sec_Close(&data);
  }
  APIHeader* H() { return reinterpret_cast<APIHeader*>(hdr.pData); }
  std::u16string DataName() const { return obj_MakeName(OBJ_DATA, se.P(), s); }
  void Data(size_t size) {
    sec_Close(&data);
    ASSERT_NE(sec_Create(&data, DataName(), size), NOBJ_FAILED);
  }
  void Start(uint32_t id) {
    *H() = ServerEnv::Header(id);
    H()->bCanSupportColor = 1;
  }
  void Signal() {
    evt_Reset(&done);
    evt_Set(&exec);
  }
  bool Run(int ms = 30000) {
    Signal();
    return evt_Wait(&done, ms);
  }
};

// Processes of a user whose command name is name.
int ProcessesOf(uid_t uid, const std::string& name) {
  int n = 0;
  DIR* d = opendir("/proc");
  while (dirent* e = d ? readdir(d) : nullptr) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    std::ifstream f(std::string("/proc/") + e->d_name + "/status");
    std::string line, comm;
    uid_t owner = uid_t(-1);
    while (std::getline(f, line)) {
      if (line.rfind("Name:\t", 0) == 0) comm = line.substr(6);
      if (line.rfind("Uid:\t", 0) == 0) owner = uid_t(std::stoul(line.substr(5)));
    }
    if (owner == uid && comm == name) ++n;
  }
  if (d) closedir(d);
  return n;
}

}  // namespace

// Eight jobs started at once: each waits for the one before, every one is printed, and each
// file holds exactly its own job's pages in order.
TEST(ChannelFaults, EightSendersAtOnceEachGetTheirOwnFile) {
  JobEnv j;
  j.Settings("");
  constexpr int kJobs = 8, kPages = 5;
  std::vector<std::vector<Image>> images(kJobs);
  std::vector<int> pids;
  for (int k = 0; k < kJobs; ++k) {
    std::vector<std::string> args{"--docname", "job" + std::to_string(k)};
    for (int p = 0; p < kPages; ++p) {
      images[k].push_back(RandomImage(640, 120, false, uint32_t(100 * k + p)));
      args.push_back(j.in + "/j" + std::to_string(k) + "p" + std::to_string(p) + ".pbm");
      WritePnm(args.back(), images[k].back());
    }
    if (k % 2) args.insert(args.begin(), {"--bands", "50"});
    pids.push_back(StartPrint(j.se, args));
  }
  for (int k = 0; k < kJobs; ++k) EXPECT_EQ(WaitCode(pids[k], 120000), 0) << "job " << k;
  for (int k = 0; k < kJobs; ++k) {
    const std::string file = j.out + "/job" + std::to_string(k) + ".tif";
    ASSERT_TRUE(TiffInfoOk(file)) << file;
    std::vector<Image> pages = ReadTiff(file);
    ASSERT_EQ(pages.size(), size_t(kPages)) << file;
    for (int p = 0; p < kPages; ++p) EXPECT_EQ(MaxDiff(images[k][p], pages[p], false), 0) << file << " page " << p;
  }
  EXPECT_FALSE(LogHasLineWith(j.se.Env(), {"is cancelled"}));
}

// A job that finds the printer busy waits at most --wait seconds and says so; once the
// channel is free the job prints.
TEST(ChannelFaults, WaitForABusyPrinterIsBounded) {
  JobEnv j;
  j.Settings("");
  const uint32_t s = ServerEnv::Own();
  j.se.StartServer(s);
  std::vector<std::string> files = j.Pages({RandomImage(320, 40, false, 1)});
  std::u16string why;
  ASSERT_TRUE(printside_BeginJob(s, j.se.P(), 1000, &why));  // this process holds the channel
  const auto t0 = Clock::now();
  CommandResult r = RunCommand(j.se.Env().InstallDir() + "/trevnprint --printer '" + j.se.Printer() + "' --wait 1 " +
                               files[0]);
  EXPECT_EQ(r.status, 1);
  EXPECT_LT(Seconds(t0), 30.0);
  EXPECT_NE(r.output.find("is busy: the job before this one did not end within 1 seconds"), std::string::npos)
      << r.output;
  printside_EndJob(s, j.se.P());
  EXPECT_EQ(j.Print(files, "--wait 1"), 0);
}

// The server killed in the middle of a command: the sender says so within seconds, and the
// next job starts a new server at once. A server that ends between two commands of a job is
// noticed at the next one.
TEST(ChannelFaults, ServerKilledDuringACommand) {
  JobEnv j;
  // 24-bit PNG: a large colour page keeps the server busy for a while
  j.Settings("fileformat=3\r\nimagecolor=3\r\n");
  const uint32_t s = ServerEnv::Own();
  int server = j.se.StartServer(s);
  std::vector<std::string> big = j.Pages({RandomImage(3000, 2500, true, 2)});
  CommandResult r{};
  std::atomic<bool> ended{false};
  std::thread sender([&] {
    r = RunCommand(j.se.Env().InstallDir() + "/trevnprint --printer '" + j.se.Printer() + "' " + big[0]);
    ended = true;
  });
  ASSERT_TRUE(WaitForLog(j.se.Env(), {"trevnsrv: CmdID=SEND_PAGE started"}, 60000));
  ASSERT_EQ(kill(server, SIGKILL), 0);
  const auto killed = Clock::now();
  while (!ended && Seconds(killed) < 60) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const double took = Seconds(killed);
  sender.join();
  j.se.WaitEnd(server, 5000);
  ASSERT_FALSE(j.se.Env().LogHas("trevnsrv: CmdID=SEND_PAGE ended")) << "the page was done before the kill";
  EXPECT_EQ(r.status, 1);
  EXPECT_LT(took, 10.0);
  EXPECT_NE(r.output.find("ended during SEND_PAGE"), std::string::npos) << r.output;

  // the next job starts a server and prints
  std::vector<std::string> small = j.Pages({RandomImage(320, 40, true, 3)});
  const auto next = Clock::now();
  EXPECT_EQ(j.Print(small), 0);
  EXPECT_LT(Seconds(next), 20.0);
  EXPECT_TRUE(j.se.WaitAlive(s, 2000));

  // a server that ends between two commands of a job
  printside_SignalExit(j.se.P(), s);
  for (int i = 0; i < 100 && j.se.WaitAlive(s, 10); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  server = j.se.StartServer(s);
  APIHeader start = ServerEnv::Header(CMD_START_DOC);
  ASSERT_TRUE(j.se.Send(s, start));
  kill(server, SIGKILL);
  j.se.WaitEnd(server, 5000);
  const auto between = Clock::now();
  APIHeader page = ServerEnv::Header(CMD_START_PAGE);
  EXPECT_FALSE(j.se.Send(s, page));
  EXPECT_LT(Seconds(between), 10.0);
  EXPECT_NE(str_ToUtf8(page.szJobMessage).find("no server answers"), std::string::npos);
}

// A sender killed in the middle of its job: the server ends that job as cancelled, and the
// next job gets a file of its own with its own pages only.
TEST(ChannelFaults, SenderKilledDuringItsJob) {
  JobEnv j;
  j.Settings("");
  const uint32_t s = ServerEnv::Own();
  j.se.StartServer(s);
  std::vector<std::string> first;
  for (int p = 0; p < 40; ++p) {
    first.push_back(j.in + "/a" + std::to_string(p) + ".pbm");
    WritePnm(first.back(), RandomImage(1700, 2200, false, uint32_t(200 + p)));
  }
  std::vector<std::string> args{"--docname", "first"};
  args.insert(args.end(), first.begin(), first.end());
  const int a = StartPrint(j.se, args);
  ASSERT_TRUE(WaitForLog(j.se.Env(), {"trevnsrv: CmdID=SEND_PAGE ended"}, 60000));
  kill(a, SIGKILL);
  EXPECT_EQ(WaitCode(a, 5000), 128 + SIGKILL);

  std::vector<Image> images = {RandomImage(640, 100, false, 7), RandomImage(640, 100, false, 8)};
  std::vector<std::string> second;
  for (size_t p = 0; p < images.size(); ++p) {
    second.push_back(j.in + "/b" + std::to_string(p) + ".pbm");
    WritePnm(second.back(), images[p]);
  }
  args = {"--docname", "second"};
  args.insert(args.end(), second.begin(), second.end());
  EXPECT_EQ(WaitCode(StartPrint(j.se, args), 60000), 0);
  EXPECT_TRUE(LogHasLineWith(j.se.Env(), {"trevnsrv: the sender of the job (process " + std::to_string(a) +
                                          ") has ended: the job is cancelled"}));
  std::vector<Image> pages = ReadTiff(j.out + "/second.tif");
  ASSERT_EQ(pages.size(), images.size());
  for (size_t p = 0; p < images.size(); ++p) EXPECT_EQ(MaxDiff(images[p], pages[p], false), 0) << p;
  // the killed job's file, if any is left, holds none of the second job's pages
  EXPECT_LT(ReadTiff(j.out + "/first.tif").size(), first.size());
  // the pixels of the job do not stay in the data section
  struct stat st;
  ASSERT_EQ(stat(ShmPath(OBJ_DATA, j.se, s).c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
}

// A job whose sender dies while the server waits for its next command is ended at once,
// without waiting for another job.
TEST(ChannelFaults, IdleServerEndsTheJobOfASenderThatEnded) {
  ServerEnv se;
  const uint32_t s = ServerEnv::Own();
  se.StartServer(s);
  pid_t child = fork();
  if (child == 0) {
    APIHeader h = ServerEnv::Header(CMD_START_DOC);
    _exit(printside_SendCommand(s, se.P(), &h, nullptr, nullptr) && !h.bPrintingCancelled ? 0 : 3);
  }
  int st;
  waitpid(child, &st, 0);
  ASSERT_TRUE(WIFEXITED(st));
  ASSERT_EQ(WEXITSTATUS(st), 0);
  EXPECT_TRUE(WaitForLog(se.Env(), {"trevnsrv: the sender of the job (process " + std::to_string(child) + ") has ended"},
                         10000));
  // the job ends as cancelled just after the line above is written
  EXPECT_TRUE(WaitForLog(se.Env(), {"***g_trevnsrvdata.bPrintingCancelled=TRUE***"}, 10000));
}

// User nobody makes the objects of the service session and of root's session first, holds
// their run locks, and prints to session 0: no server runs as nobody, and root's jobs go to
// root's own servers, into root's folder.
TEST(ChannelFaults, SquattingUserGetsNoJobs) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become user nobody";
  const uid_t nobody = 65534;
  JobEnv j;
  j.Settings("");
  // nobody must reach the programs and its images
  chmod(j.se.Env().Root().c_str(), 0755);
  chmod(j.se.Env().InstallDir().c_str(), 0755);
  std::vector<Image> images = {RandomImage(320, 40, false, 9)};
  std::vector<std::string> files = j.Pages(images);
  chmod(j.in.c_str(), 0755);

  int ready[2], hold[2];
  ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);  // the servers started later must not hold them
  ASSERT_EQ(pipe2(hold, O_CLOEXEC), 0);
  ASSERT_TRUE(nobj_MakeFolder(obj_Owner(0)));
  pid_t squatter = fork();
  if (squatter == 0) {
    close(ready[0]);
    close(hold[1]);
    if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) _exit(2);
    for (uint32_t session : {0u, SERVICE_SESSION_ID}) {
      for (const char16_t* prefix : {OBJ_EXEC, OBJ_DONE, OBJ_HEADER, OBJ_DATA, OBJ_FREE, OBJ_JOB, OBJ_PING, OBJ_PONG,
                                     OBJ_PINGMUTEX, OBJ_LOADED, OBJ_EXIT, OBJ_DUMP, OBJ_DELAYQUIT, OBJ_RUN}) {
        int fd = shm_open(nobj_OsName(obj_MakeName(prefix, j.se.P(), session)).c_str(), O_RDWR | O_CREAT, 0666);
        if (fd < 0) _exit(3);
        fchmod(fd, 0666);
        if (ftruncate(fd, prefix == OBJ_HEADER ? API_HEADER_SIZE : 4096) != 0) _exit(4);
        if (prefix == OBJ_RUN) {
          struct flock fl{};
          fl.l_type = F_WRLCK;
          if (fcntl(fd, F_OFD_SETLK, &fl) != 0) _exit(5);
        }  // the descriptors stay open: the run locks stay held
        // nor any name in the folder of the session's user
        const std::string inFolder =
            nobj_Folder(obj_Owner(session)) + nobj_OsName(obj_MakeName(prefix, j.se.P(), session));
        if (open(inFolder.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666) >= 0 || errno != EACCES) _exit(7);
      }
    }
    char c = 1;
    if (write(ready[1], &c, 1) != 1) _exit(6);
    (void)!read(hold[0], &c, 1);  // until the test is done
    _exit(0);
  }
  close(ready[1]);
  close(hold[0]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);

  // nobody prints to root's session: nothing starts, the job fails
  EXPECT_EQ(WaitCode(StartPrint(j.se, {"--session", "0", "--docname", "squat", files[0]}, nobody), 60000), 1);
  // a server nobody starts for another session than its own refuses to run
  for (uint32_t session : {0u, SERVICE_SESSION_ID}) {
    SpawnOptions opt;
    opt.uid = nobody;
    int pid = 0;
    ASSERT_TRUE(spawn_Start({str_FromUtf8(j.se.Env().InstallDir() + "/trevnsrv"),
                             str_FromUtf8("\"" + j.se.Printer() + "\" -d" + std::to_string(session))},
                            opt, &pid));
    EXPECT_EQ(WaitCode(pid, 10000), 0) << session;
  }
  EXPECT_EQ(ProcessesOf(nobody, "trevnsrv"), 0);

  // root prints to the service session and to its own: its servers take the names back
  for (uint32_t session : {SERVICE_SESSION_ID, 0u}) {
    const std::string doc = "root" + std::to_string(session);
    EXPECT_EQ(WaitCode(StartPrint(j.se, {"--session", std::to_string(session), "--docname", doc, files[0]}), 60000), 0)
        << session;
    struct stat st;
    ASSERT_EQ(stat((j.out + "/" + doc + ".tif").c_str(), &st), 0) << session;
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(MaxDiff(images[0], ReadTiff(j.out + "/" + doc + ".tif").at(0), false), 0);
    for (const char16_t* prefix : {OBJ_EXEC, OBJ_DONE, OBJ_HEADER, OBJ_JOB, OBJ_PING, OBJ_RUN}) {
      ASSERT_EQ(stat(ShmPath(prefix, j.se, session).c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, 0u) << str_ToUtf8(prefix) << " " << session;
    }
  }
  EXPECT_EQ(ProcessesOf(nobody, "trevnsrv"), 0);
  EXPECT_FALSE(std::ifstream(j.out + "/squat.tif").good());
  printside_SignalExit(j.se.P(), SERVICE_SESSION_ID);
  close(hold[1]);
  int st;
  waitpid(squatter, &st, 0);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  for (uint32_t session : {0u, SERVICE_SESSION_ID})
    for (const char16_t* prefix : {OBJ_EXEC, OBJ_DONE, OBJ_HEADER, OBJ_DATA, OBJ_FREE, OBJ_JOB, OBJ_PING, OBJ_PONG,
                                   OBJ_PINGMUTEX, OBJ_LOADED, OBJ_EXIT, OBJ_DUMP, OBJ_DELAYQUIT, OBJ_RUN})
      unlink(("/dev/shm" + nobj_OsName(obj_MakeName(prefix, j.se.P(), session))).c_str());
}

// The objects of a user's session cannot be squatted: another user takes their names first,
// in /dev/shm and as the user's folder there (holding the run lock). The user printing alone
// is refused with a message that names the folder and the squatter; the CUPS backend (root,
// then the user) replaces the folder and prints; from then on the squatter can make no name
// in it, and the user's next job, with a server of its own, prints.
TEST(ChannelFaults, SquattersCannotStopAUsersPrinting) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make the user's account and to act as another user";
  JobEnv j;
  const std::string root = j.se.Env().Root();
  chmod(root.c_str(), 0755);
  chmod(j.se.Env().InstallDir().c_str(), 0755);
  const std::string home = root + "/owner";
  TestAccount owner("trevnsq" + std::to_string(getpid() % 100000), home);
  ASSERT_TRUE(owner.Made()) << "useradd failed";
  const uint32_t uid = owner.account.uid;
  const std::string user = owner.account.name;
  const uid_t squatterUid = 3800000 + uid_t(getpid() % 100000);
  const std::string folder = nobj_Folder(obj_Owner(uid));
  std::error_code ec;
  fsys::remove_all(folder, ec);
  // the user's settings, output folder and log, in the user's home
  const std::string out = home + "/out", log = home + "/trevn.log";
  const std::string settings = home + "/.config/doredevezizuz50/" + j.se.Printer();
  fsys::create_directories(settings);
  fsys::create_directories(out);
  WriteUtf16(settings + "/save.ini", "[save]\r\nfolder=" + out + "\r\n");
  WriteUtf16(settings + "/image.ini", "[image]\r\npagetype=0\r\n");
  WriteText(j.se.Env().InstallDir() + "/configure.ini", "[eventlog]\r\nlogfile=" + log +
                                                             "\r\nenable=1\r\ntrevnsrv=1\r\n[backend]\r\nminuid=" +
                                                             std::to_string(uid) + "\r\n");
  WriteText(log, "");
  RunCommand("chown -R " + user + ": '" + home + "'");
  std::vector<Image> images = {RandomImage(320, 40, false, 9)};
  std::vector<std::string> files = j.Pages(images);
  chmod(j.in.c_str(), 0755);
  struct StopUsersServer {
    ServerEnv& se;
    uint32_t uid;
    bool armed = true;
    // the user's server ends (its process too, so that the account can go)
    void Stop() {
      printside_SignalExit(se.P(), uid);
      for (int i = 0; i < 250 && printside_Ping(se.P(), uid, 20); ++i) usleep(20000);
      printside_CloseChannels();
      for (int i = 0; i < 250 && ProcessesOf(uid, "trevnsrv") > 0; ++i) usleep(20000);
    }
    ~StopUsersServer() {
      if (armed) Stop();
    }
  } stop{j.se, uid};
  // trevnprint as the user alone, in a login's environment
  const std::string asUser = "setpriv --reuid=" + std::to_string(uid) + " --regid=" + std::to_string(owner.account.gid) +
                             " --init-groups env -i HOME='" + home + "' PATH=/usr/bin:/bin XDG_CONFIG_HOME='" + home +
                             "/.config' TREVN_INSTALL_DIR='" + j.se.Env().InstallDir() + "' '" +
                             j.se.Env().InstallDir() + "/trevnprint' --printer '" + j.se.Printer() + "' ";
  const std::vector<const char16_t*> prefixes = {OBJ_EXEC, OBJ_DONE,      OBJ_HEADER, OBJ_DATA, OBJ_FREE,
                                                 OBJ_JOB,  OBJ_PING,      OBJ_PONG,   OBJ_PINGMUTEX, OBJ_LOADED,
                                                 OBJ_EXIT, OBJ_DUMP,      OBJ_DELAYQUIT, OBJ_RUN};

  int ready[2], hold[2];
  ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(hold, O_CLOEXEC), 0);
  pid_t squatter = fork();
  if (squatter == 0) {
    close(ready[0]);
    close(hold[1]);
    if (setgroups(0, nullptr) != 0 || setresgid(squatterUid, squatterUid, squatterUid) != 0 ||
        setresuid(squatterUid, squatterUid, squatterUid) != 0)
      _exit(2);
    // the names, where they were before and in a folder under the user's folder name
    if (mkdir(folder.c_str(), 0777) != 0 || chmod(folder.c_str(), 0777) != 0) _exit(3);
    for (const std::string& in : {std::string("/dev/shm"), folder}) {
      for (const char16_t* prefix : prefixes) {
        const std::string path = in + nobj_OsName(obj_MakeName(prefix, j.se.P(), uid));
        int fd = open(path.c_str(), O_RDWR | O_CREAT, 0666);
        if (fd < 0) _exit(4);
        fchmod(fd, 0666);
        if (ftruncate(fd, prefix == OBJ_HEADER ? API_HEADER_SIZE : 4096) != 0) _exit(5);
        if (prefix == OBJ_RUN) {
          struct flock fl{};
          fl.l_type = F_WRLCK;
          if (fcntl(fd, F_OFD_SETLK, &fl) != 0) _exit(6);
        }
      }
    }
    char c = 1;
    if (write(ready[1], &c, 1) != 1) _exit(7);
    (void)!read(hold[0], &c, 1);
    _exit(0);
  }
  close(ready[1]);
  close(hold[0]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);

  // the user alone is refused, told who holds the folder's name
  CommandResult r = RunCommand(asUser + "--docname alone " + files[0]);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.output.find(folder + " belongs to uid " + std::to_string(squatterUid) + ", not a folder of uid " +
                          std::to_string(uid)),
            std::string::npos)
      << r.output;
  EXPECT_FALSE(fsys::exists(out + "/alone.tif"));

  // the backend, as CUPS runs it, takes the folder back for the user and prints
  symlink((std::string(TREVN_INSTALLDIR_BUILD) + "/trevn").c_str(), (j.se.Env().InstallDir() + "/trevn").c_str());
  const std::string pdf = j.in + "/doc.pdf";
  WriteText(pdf, PdfDocument({PdfTextPage({"one"}), PdfTextPage({"two"})}));
  chmod(pdf.c_str(), 0644);
  r = RunCommand("PRINTER='" + cupsjob_QueueName(j.se.Printer()) + "' PPD='" + TREVN_INSTALLDIR_BUILD +
                 "/lumfax.ppd' '" + j.se.Env().InstallDir() + "/trevn' 7 " + user + " cups 1 '' " + pdf);
  EXPECT_EQ(r.status, 0) << r.output << ReadUtf16(log);
  EXPECT_EQ(PageCount(out + "/cups.tif"), 2);
  struct stat st;
  ASSERT_EQ(lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, uid);
  EXPECT_EQ(st.st_mode & 07777, 0711u);
  EXPECT_NE(ReadUtf16(log).find("printside: " + folder + " belongs to uid " + std::to_string(squatterUid)),
            std::string::npos);
  for (const char16_t* prefix : {OBJ_EXEC, OBJ_HEADER, OBJ_JOB, OBJ_PING, OBJ_RUN}) {
    ASSERT_EQ(stat((folder + nobj_OsName(obj_MakeName(prefix, j.se.P(), uid))).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, uid) << str_ToUtf8(prefix);
  }

  // the squatter can make no name in the user's folder now
  pid_t again = fork();
  if (again == 0) {
    if (setgroups(0, nullptr) != 0 || setresgid(squatterUid, squatterUid, squatterUid) != 0 ||
        setresuid(squatterUid, squatterUid, squatterUid) != 0)
      _exit(2);
    for (const char16_t* prefix : prefixes) {
      const std::string path = folder + nobj_OsName(obj_MakeName(prefix, j.se.P(), uid));
      if (open(path.c_str(), O_RDWR | O_CREAT, 0666) >= 0 || errno != EACCES) _exit(3);
    }
    _exit(mkdir((folder + "/x").c_str(), 0777) == 0 ? 4 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(again, &status, 0), again);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  // the user's next job, alone, with a server of its own
  stop.Stop();
  r = RunCommand(asUser + "--docname alone " + files[0]);
  EXPECT_EQ(r.status, 0) << r.output << ReadUtf16(log);
  ASSERT_TRUE(fsys::exists(out + "/alone.tif"));
  EXPECT_EQ(MaxDiff(images[0], ReadTiff(out + "/alone.tif").at(0), false), 0);

  close(hold[1]);
  waitpid(squatter, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  for (const char16_t* prefix : prefixes)
    unlink(("/dev/shm" + nobj_OsName(obj_MakeName(prefix, j.se.P(), uid))).c_str());
  stop.Stop();
  stop.armed = false;
  fsys::remove_all(folder, ec);
}

// A sender rewrites the header's sizes and shrinks the data section (and the header) while
// the server works on a colour page: the server lives through every try, the command is
// refused or the job cancelled, and the next job prints.
TEST(ChannelFaults, HostileSenderCannotCrashTheServer) {
  JobEnv j;
  j.Settings("");
  const uint32_t s = ServerEnv::Own();
  const int server = j.se.StartServer(s);
  RawSender raw(j.se, s);
  const uint32_t w = 4000, h = 3000, bpl = w * 3;
  std::mt19937 rng(11);
  enum Attack { SIZES, SHRINK_DATA, SHRINK_HEADER };
  int refused = 0;
  for (int t = 0; t < 24; ++t) {
    const Attack attack = Attack(t % 3);
    const bool bands = (t / 3) % 2;
    raw.Start(CMD_START_DOC);
    ASSERT_TRUE(raw.Run());
    if (bands) {
      raw.Start(CMD_START_BAND);
      ASSERT_TRUE(raw.Run());
      raw.Start(CMD_NEXT_BAND_SIZE);
      raw.H()->dwHeight = h;
      raw.H()->dwBytesPerLine = bpl;
      ASSERT_TRUE(raw.Run());
    }
    raw.Start(bands ? CMD_NEXT_BAND : CMD_SEND_PAGE);
    APIHeader* hd = raw.H();
    hd->dwWidth = w;
    hd->dwHeight = h;
    hd->dwBytesPerLine = bpl;
    hd->dwInDataLen = bpl * h;
    const size_t size = size_t(api_DataSectionSize(hd));
    raw.Data(size);
    hd->dwMappedAPIDataBufLen = uint32_t(size);
    for (size_t i = 0; i < size_t(bpl) * h; i += 97) raw.data.pData[i] = uint8_t(i);
    // the attack starts at once or within two milliseconds: before, while or after the
    // server maps and converts the page
    const auto delay = std::chrono::microseconds(rng() % 2000);
    std::atomic<bool> go{false};
    std::thread hostile([&] {
      while (!go) {
      }
      for (const auto t0 = Clock::now(); Clock::now() - t0 < delay;) {
      }
      if (attack == SIZES) {
        for (int k = 0; k < 20000; ++k) {
          hd->dwHeight = rng();
          hd->dwBytesPerLine = rng();
          hd->dwWidth = rng();
          hd->dwInDataLen = rng();
        }
      } else if (attack == SHRINK_DATA) {
        ASSERT_EQ(ftruncate(raw.data.fd, 100), 0);
      } else {
        ASSERT_EQ(ftruncate(raw.hdr.fd, 0), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_EQ(ftruncate(raw.hdr.fd, API_HEADER_SIZE), 0);
      }
    });
    raw.Signal();
    go = true;
    hostile.join();
    EXPECT_TRUE(evt_Wait(&raw.done, 30000)) << t;
    EXPECT_TRUE(printside_Ping(j.se.P(), s, 5000)) << "try " << t;
    ASSERT_EQ(j.se.WaitEnd(server, 0), -1) << "the server ended at try " << t;
    if (raw.H()->bPrintingCancelled == 1) ++refused;
    raw.Start(CMD_END_DOC);
    ASSERT_TRUE(raw.Run());
  }
  EXPECT_GT(refused, 0);
  EXPECT_TRUE(LogHasLineWith(j.se.Env(), {"refused: the data section shrank while it was read"}) ||
              LogHasLineWith(j.se.Env(), {"do not fit a payload"}));
  // the next job prints
  std::vector<Image> images = {RandomImage(600, 200, true, 12)};
  EXPECT_EQ(j.Print(j.Pages(images)), 0);
  EXPECT_TRUE(TiffInfoOk(j.out + "/report.tif"));
}

// Two bytes of text in a sparse data section of 512 MB: the server maps and touches only the
// payload; a section beyond the channel's limit is refused.
TEST(ChannelFaults, SparseDataSectionIsNotFilledIn) {
  ServerEnv se;
  const uint32_t s = ServerEnv::Own();
  se.StartServer(s);
  RawSender raw(se, s);
  raw.Start(CMD_START_DOC);
  ASSERT_TRUE(raw.Run());
  const std::string path = ShmPath(OBJ_DATA, se, s);
  struct {
    uint64_t size;
    bool refused;
  } cases[] = {{512ull << 20, false}, {API_DATA_SECTION_MAX + 4096, true}};
  for (const auto& c : cases) {
    raw.Data(size_t(c.size));
    std::memcpy(raw.data.pData, u"x", 2);
    raw.Start(CMD_TEXT);
    raw.H()->dwInDataLen = 2;
    raw.H()->dwMappedAPIDataBufLen = uint32_t(c.size);
    ASSERT_TRUE(raw.Run());
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(uint64_t(st.st_size), c.size);
    EXPECT_LT(uint64_t(st.st_blocks) * 512, 1u << 20) << c.size;
    EXPECT_EQ(raw.H()->bPrintingCancelled, c.refused ? 1u : 0u) << c.size;
  }
  EXPECT_TRUE(se.Env().LogHas("InitAPIDataBuffer: the data section is larger than 2048 MB: the command is refused"));
  EXPECT_TRUE(printside_Ping(se.P(), s, 2000));
}

// After a job the data section holds no pixels: the sender cuts it to nothing at the job's
// end, whether the job ended, was cancelled or failed.
TEST(ChannelFaults, DataSectionIsEmptyAfterTheJob) {
  JobEnv j;
  j.Settings("");
  const uint32_t s = ServerEnv::Own();
  std::vector<std::string> files = j.Pages({RandomImage(800, 300, false, 13), RandomImage(300, 300, true, 14)});
  const std::string path = ShmPath(OBJ_DATA, j.se, s);
  for (const char* opts : {"", "--bands 64"}) {
    ASSERT_EQ(j.Print(files, opts), 0) << opts;
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0) << opts;
  }
  // a job the server cancels
  WriteUtf16(j.se.SettingsDir() + "/general.ini", "[general]\r\ntrevnsrvresident=1\r\nhideui=\r\n");
  j.Ini("save.ini", "[save]\r\nfolder=" + j.out + "\r\npopupdialog=1\r\n");
  EXPECT_EQ(j.Print(files), 2);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
}
