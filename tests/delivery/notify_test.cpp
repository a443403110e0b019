// Job notifications through a real server: named events that other processes wait for,
// signal and watch with trevnevent, the cancel event, and messages on a private D-Bus session
// bus to a receiver in this process.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "delivery/notify.h"
#include "platform/account.h"
#include "platform/dbus.h"
#include "platform/named.h"
#include "platform/spawn.h"
#include "serverenv.h"
#include "testenv.h"

namespace fsys = std::filesystem;

namespace {

const std::string kTool = std::string(TREVN_INSTALLDIR_BUILD) + "/trevnevent";

// A program of the test whose output is read line by line.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 1);
      dup2(fds[1], 2);
      close(fds[0]);
      close(fds[1]);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    close(fds[1]);
    fd_ = fds[0];
  }
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) close(fd_);
  }
  // The next line of output; "" when none comes within 30 seconds (a guard, not a measure).
  std::string Line() {
    for (;;) {
      size_t nl = buf_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return line;
      }
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 30000) <= 0) return "";
      char chunk[256];
      ssize_t n = read(fd_, chunk, sizeof chunk);
      if (n <= 0) return "";
      buf_.append(chunk, size_t(n));
    }
  }
  // The exit status (-1: it did not end normally within 30 seconds).
  int Wait() {
    int code = -1;
    if (spawn_Wait(pid_, 30000, &code)) pid_ = -1;
    return code;
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string buf_;
};

int RunTool(const std::vector<std::string>& args, int64_t uid = -1) {
  std::vector<std::u16string> argv = {str_FromUtf8(kTool)};
  for (const std::string& a : args) argv.push_back(str_FromUtf8(a));
  SpawnOptions opt;
  opt.uid = uid;
  int pid = 0, code = -1;
  if (!spawn_Start(argv, opt, &pid)) return -1;
  spawn_Wait(pid, 30000, &code);
  return code;
}

// A server of the test's own with a printer whose events and messages the test sets.
struct NotifyServer {
  ServerEnv se;
  const uint32_t s = ServerEnv::Own();
  std::string out = se.Env().Root() + "/out";
  std::string tag = std::to_string(getpid()) + "_" + std::to_string(reinterpret_cast<uintptr_t>(this) % 100000);
  std::vector<std::string> events;

  NotifyServer() {
    fsys::create_directories(out);
    WriteUtf16(se.SettingsDir() + "/save.ini", "[save]\r\nfolder=" + out + "\r\n");
  }
  ~NotifyServer() {
    for (const std::string& e : events) sec_Unlink(str_FromUtf8(e));
  }
  // The event of a moment, by a name of this test alone.
  std::string Event(const std::string& moment) { return "trevntest_" + moment + "_" + tag; }
  // event.ini naming the given moments.
  void SetEvents(const std::vector<std::string>& moments) {
    std::string ini = "[event]\r\nenable=1\r\n";
    for (const std::string& m : moments) {
      ini += m + "=" + Event(m) + "\r\n";
      events.push_back(Event(m));
    }
    WriteUtf16(se.SettingsDir() + "/event.ini", ini);
  }
  void SetMessages(const std::string& keys) {
    WriteUtf16(se.SettingsDir() + "/message.ini", "[message]\r\nenable=1\r\n" + keys);
  }
  void Start() { se.StartServer(s); }

  uint32_t Command(uint32_t id) {
    APIHeader h = ServerEnv::Header(id);
    EXPECT_TRUE(se.Send(s, h));
    return h.bPrintingCancelled;
  }
  // One small white page; the reply's cancelled word.
  uint32_t Page() {
    const uint32_t w = 64, rows = 64, bpl = w / 8;
    std::vector<uint8_t> data(bpl * rows, 0xFF);
    APIHeader h = ServerEnv::Header(CMD_SEND_PAGE);
    h.dwWidth = w;
    h.dwHeight = rows;
    h.dwBytesPerLine = bpl;
    h.dwInDataLen = uint32_t(data.size());
    EXPECT_TRUE(se.Send(s, h, data.data()));
    return h.bPrintingCancelled;
  }
  // A whole job; the number of replies that said cancelled.
  int Job(int pages) {
    int cancelled = int(Command(CMD_START_DOC));
    for (int p = 0; p < pages; ++p) cancelled += int(Page());
    return cancelled + int(Command(CMD_END_DOC));
  }
  Child Watch() { return Child({kTool, "watch", se.Printer()}); }
};

TEST(NotifyEvents, WaitInAnotherProcessReturnsOnStartDoc) {
  NotifyServer ns;
  ns.SetEvents({"startdoc"});
  ns.Start();
  Child waiter({kTool, "wait", ns.Event("startdoc"), "--timeout", "60"});
  ASSERT_EQ(waiter.Line(), "trevnevent: waiting for " + ns.Event("startdoc"));
  EXPECT_EQ(ns.Command(CMD_START_DOC), 0u);
  EXPECT_EQ(waiter.Wait(), 0);
  EXPECT_EQ(ns.Command(CMD_END_DOC), 0u);
  // nothing signals it again: a second wait times out
  EXPECT_EQ(RunTool({"wait", ns.Event("startdoc"), "--timeout", "0.2"}), 1);
}

TEST(NotifyEvents, WatchSeesEveryMomentOfAThreePageJob) {
  NotifyServer ns;
  ns.SetEvents({"startdoc", "enddoc", "startpage", "endpage", "cancelprint"});
  ns.Start();
  Child watch = ns.Watch();
  ASSERT_EQ(watch.Line(), "trevnevent: watching " + ns.se.Printer());
  ASSERT_EQ(ns.Command(CMD_START_DOC), 0u);
  EXPECT_EQ(watch.Line(), "startdoc");
  for (int p = 1; p <= 3; ++p) {
    ASSERT_EQ(ns.Page(), 0u);
    EXPECT_EQ(watch.Line(), "startpage " + std::to_string(p));
    EXPECT_EQ(watch.Line(), "endpage " + std::to_string(p));
  }
  ASSERT_EQ(ns.Command(CMD_END_DOC), 0u);
  EXPECT_EQ(watch.Line(), "enddoc");
  // the events belong to the session's user and the printing side's group, never to others
  struct stat st;
  ASSERT_EQ(stat((nobj_Folder(obj_Owner(ns.s)) + nobj_OsName(str_FromUtf8(ns.Event("startdoc")))).c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, ns.s);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
}

TEST(NotifyEvents, CancelEventStopsATenPageJobAfterTheCurrentPage) {
  NotifyServer ns;
  ns.SetEvents({"startdoc", "enddoc", "startpage", "endpage", "cancelprint"});
  ns.Start();
  Child watch = ns.Watch();
  ASSERT_EQ(watch.Line(), "trevnevent: watching " + ns.se.Printer());
  ASSERT_EQ(ns.Command(CMD_START_DOC), 0u);
  EXPECT_EQ(watch.Line(), "startdoc");
  // each page's lines are read before the next page: an event holds one signal
  std::vector<uint32_t> replies;
  for (int p = 1; p <= 10; ++p) {
    if (p == 4) {
      EXPECT_EQ(RunTool({"signal", ns.Event("cancelprint")}), 0);  // while page 4 comes
    }
    replies.push_back(ns.Page());
    if (p <= 4) {
      EXPECT_EQ(watch.Line(), "startpage " + std::to_string(p));
      EXPECT_EQ(watch.Line(), "endpage " + std::to_string(p));
    }
    // the end of the job still runs, after the page that saw the cancel
    if (p == 4) {
      EXPECT_EQ(watch.Line(), "enddoc");
    }
  }
  replies.push_back(ns.Command(CMD_END_DOC));
  // pages 1 to 3 printed; page 4 is written, then the job is cancelled
  EXPECT_EQ(replies, (std::vector<uint32_t>{0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1}));
  EXPECT_TRUE(ns.se.Env().LogHas("Cancel event signaled"));
  EXPECT_TRUE(ns.se.Env().LogHas("***g_trevnsrvdata.bPrintingCancelled=TRUE***"));
  // the cancel was taken: the next job runs whole, and nothing came between the two jobs
  EXPECT_EQ(ns.Job(2), 0);
  EXPECT_EQ(watch.Line(), "startdoc");
  EXPECT_EQ(watch.Line(), "startpage 1");
}

TEST(NotifyEvents, CancelSignalledBetweenJobsIsDropped) {
  NotifyServer ns;
  ns.SetEvents({"cancelprint"});
  ns.Start();
  EXPECT_EQ(ns.Job(1), 0);
  // signalled after the job's last page had been looked at, and before any other job
  EXPECT_EQ(RunTool({"signal", ns.Event("cancelprint")}), 0);
  EXPECT_EQ(ns.Job(3), 0);
  EXPECT_FALSE(ns.se.Env().LogHas("Cancel event signaled"));
}

TEST(NotifyEvents, OtherUsersCannotCancelOrPlantEvents) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  NotifyServer ns;
  ns.SetEvents({"startdoc", "cancelprint"});
  ns.Start();
  const int64_t nobody = ACCT_OVERFLOW_UID;
  const std::u16string cancel = str_FromUtf8(ns.Event("cancelprint")), start = str_FromUtf8(ns.Event("startdoc"));
  const std::string cancelPath = nobj_Folder(obj_Owner(ns.s)) + nobj_OsName(cancel);
  const std::string startPath = nobj_Folder(obj_Owner(ns.s)) + nobj_OsName(start);
  // another user signals both names before the job, the cancel one first: they are its own
  // events, in its own folder
  ASSERT_EQ(RunTool({"signal", ns.Event("cancelprint")}, nobody), 0);
  ASSERT_EQ(RunTool({"signal", ns.Event("startdoc")}, nobody), 0);
  struct stat st;
  ASSERT_EQ(stat((nobj_Folder(NamedOwner{nobody}) + nobj_OsName(cancel)).c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, uid_t(nobody));
  // the job uses the session's own and is not cancelled
  EXPECT_EQ(ns.Command(CMD_START_DOC), 0u);
  EXPECT_EQ(ns.Page(), 0u);
  for (const std::string& path : {cancelPath, startPath}) {
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ns.s) << path;
    EXPECT_EQ(st.st_mode & 0777, 0660u) << path;
  }
  // nor can the other user open or make the session's events now
  ASSERT_EQ(RunTool({"signal", ns.Event("cancelprint")}, nobody), 0);  // its own again
  pid_t child = fork();
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(gid_t(nobody)) != 0 || setuid(uid_t(nobody)) != 0) _exit(2);
    NamedEvent e;
    if (evt_Open(&e, cancel, obj_Owner(ns.s))) _exit(3);
    if (evt_Create(&e, cancel, obj_Owner(ns.s)) != NOBJ_FAILED) _exit(4);
    if (evt_Create(&e, str_FromUtf8(ns.Event("planted")), obj_Owner(ns.s)) != NOBJ_FAILED) _exit(5);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(ns.Page(), 0u);
  EXPECT_EQ(ns.Command(CMD_END_DOC), 0u);
  EXPECT_FALSE(ns.se.Env().LogHas("Cancel event signaled"));
  for (const std::u16string& n : {cancel, start}) sec_Unlink(n, NamedOwner{nobody});
}

// ---- messages on a private session bus --------------------------------------------------

// A dbus-daemon --session of the test's own, on a socket in the test's folder.
class PrivateBus {
 public:
  explicit PrivateBus(const std::string& dir) {
    CommandResult r = RunCommand("dbus-daemon --session --fork --print-address=1 --print-pid=1 --address=unix:path=" +
                                 dir + "/bus");
    const size_t nl = r.output.find('\n');
    if (r.status != 0 || nl == std::string::npos) return;
    address_ = r.output.substr(0, nl);
    pid_ = std::atoi(r.output.c_str() + nl + 1);
  }
  ~PrivateBus() {
    if (pid_ > 0) kill(pid_, SIGTERM);
  }
  const std::string& Address() const { return address_; }

 private:
  std::string address_;
  int pid_ = 0;
};

struct Received {
  bool call;          // a method call (else a signal)
  bool addressed;     // sent to this receiver by name (else a broadcast)
  std::string member;
  uint32_t code;
  size_t blockBytes;  // the data block's size (0: none)
  bool operator==(const Received&) const = default;
};

void PrintTo(const Received& r, std::ostream* os) {
  *os << (r.call ? "call " : "signal ") << r.member << "(" << r.code << ", " << r.blockBytes << " bytes)"
      << (r.addressed ? " addressed" : " broadcast");
}

// A program on the bus that takes a name (when given) and records every message of the
// project's interface; it answers method calls unless told not to.
class Receiver {
 public:
  Receiver(const std::string& address, const std::string& name, bool answer) : answer_(answer) {
    sd_bus_new(&bus_);
    sd_bus_set_address(bus_, address.c_str());
    sd_bus_set_bus_client(bus_, 1);
    ok_ = sd_bus_start(bus_) >= 0;
    if (ok_ && !name.empty()) ok_ = sd_bus_request_name(bus_, name.c_str(), 0) >= 0;
    std::string match = std::string("type='signal',interface='") + DBUS_INTERFACE + "'";
    if (ok_) ok_ = sd_bus_add_match(bus_, nullptr, match.c_str(), OnMessage, this) >= 0;
    if (ok_) ok_ = sd_bus_add_object(bus_, nullptr, DBUS_PATH, OnMessage, this) >= 0;
    thread_ = std::thread([this] {
      while (!stop_) {
        if (sd_bus_process(bus_, nullptr) > 0) continue;
        sd_bus_wait(bus_, 100000);
      }
    });
  }
  ~Receiver() {
    stop_ = true;
    thread_.join();
    sd_bus_flush_close_unref(bus_);
  }
  bool Ok() const { return ok_; }
  // What came, once n messages have (or after 30 seconds, a guard).
  std::vector<Received> WaitFor(size_t n) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(30), [&] { return got_.size() >= n; });
    return got_;
  }

 private:
  static int OnMessage(sd_bus_message* m, void* self, sd_bus_error*) {
    auto* r = static_cast<Receiver*>(self);
    if (std::string(sd_bus_message_get_interface(m) ? sd_bus_message_get_interface(m) : "") != DBUS_INTERFACE)
      return 0;
    Received got{};
    got.call = sd_bus_message_is_method_call(m, nullptr, nullptr) > 0;
    got.addressed = sd_bus_message_get_destination(m) != nullptr;
    got.member = sd_bus_message_get_member(m);
    sd_bus_message_read(m, "u", &got.code);
    const void* block = nullptr;
    if (sd_bus_message_read_array(m, 'y', &block, &got.blockBytes) < 0) got.blockBytes = 0;
    {
      std::lock_guard<std::mutex> lock(r->mu_);
      r->got_.push_back(got);
    }
    r->cv_.notify_all();
    if (got.call && r->answer_) sd_bus_reply_method_return(m, "");
    return 1;
  }

  sd_bus* bus_ = nullptr;
  bool ok_ = false;
  bool answer_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Received> got_;
};

const std::vector<uint32_t> kTwoPageCodes = {100, 102, 103, 102, 103, 101};

struct BusCase {
  const char* what;
  std::string keys;  // message.ini beyond enable=1 (@NAME@: the receiver's bus name)
  bool call;
  bool addressed;
  const char* member;
  size_t blockBytes;
};

void PrintTo(const BusCase& c, std::ostream* os) { *os << c.what; }

class NotifyBus : public ::testing::TestWithParam<BusCase> {};

TEST_P(NotifyBus, ReceiverGetsTheCodesOfATwoPageJobInOrder) {
  const BusCase& c = GetParam();
  NotifyServer ns;
  PrivateBus bus(ns.se.Env().Root());
  ASSERT_FALSE(bus.Address().empty()) << "dbus-daemon did not start";
  const std::string name = "org.trevn.Test.R" + std::to_string(getpid());
  Receiver receiver(bus.Address(), name, true);
  ASSERT_TRUE(receiver.Ok());
  std::string keys = c.keys;
  if (size_t at = keys.find("@NAME@"); at != std::string::npos) keys.replace(at, 6, name);
  ns.SetMessages(keys);
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.Address().c_str(), 1);
  ns.Start();
  EXPECT_EQ(ns.Job(2), 0);
  std::vector<Received> want;
  for (uint32_t code : kTwoPageCodes) want.push_back({c.call, c.addressed, c.member, code, c.blockBytes});
  EXPECT_EQ(receiver.WaitFor(want.size()), want);
  EXPECT_FALSE(LogHasLineWith(ns.se.Env(), {"notify: message"}));
  EXPECT_FALSE(LogHasLineWith(ns.se.Env(), {"did not answer"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NotifyBus,
    ::testing::Values(BusCase{"Broadcast", "msgtype=0\r\nmsgname=JobStep\r\n", false, false, "JobStep", 0},
                      BusCase{"PostToName", "msgtype=0\r\nmsgpost=1\r\nmsgname=JobStep\r\napptitle=@NAME@\r\n",
                              false, true, "JobStep", 0},
                      BusCase{"SendToName", "msgtype=0\r\nmsgpost=0\r\nmsgname=JobStep\r\napptitle=@NAME@\r\n",
                              true, true, "JobStep", 0},
                      BusCase{"SendWithoutNameIsBroadcast", "msgtype=0\r\nmsgpost=0\r\nmsgname=JobStep\r\n", false,
                              false, "JobStep", 0},
                      BusCase{"SendToANameNobodyOwnsIsBroadcast",
                              "msgtype=0\r\nmsgpost=0\r\nmsgname=JobStep\r\napptitle=org.trevn.Test.Nobody\r\n",
                              false, false, "JobStep", 0},
                      BusCase{"CopyDataToName", "msgtype=1\r\napptitle=@NAME@\r\n", true, true, DBUS_COPYDATA,
                              DBUS_BLOCK_BYTES},
                      BusCase{"CopyDataBroadcast", "msgtype=1\r\n", false, false, DBUS_COPYDATA, DBUS_BLOCK_BYTES}),
    [](const ::testing::TestParamInfo<BusCase>& i) { return std::string(i.param.what); });

TEST(NotifyBusFaults, NothingIsSentForAnEmptyNameOrAnotherType) {
  for (const char* keys : {"msgtype=0\r\nmsgname=\r\n", "msgtype=0\r\nmsgname=Job-Step\r\n",
                           "msgtype=2\r\nmsgname=JobStep\r\n"}) {
    NotifyServer ns;
    PrivateBus bus(ns.se.Env().Root());
    ASSERT_FALSE(bus.Address().empty());
    Receiver receiver(bus.Address(), "", true);
    ASSERT_TRUE(receiver.Ok());
    ns.SetMessages(keys);
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.Address().c_str(), 1);
    ns.Start();
    EXPECT_EQ(ns.Job(1), 0);
    // a signal sent after the job is the first thing the receiver sees
    BusLink link;
    ASSERT_TRUE(bus_Open(&link, nullptr));
    EXPECT_EQ(bus_Signal(&link, BusMessage{"Marker", "", 7, nullptr}), BUS_OK);
    bus_Close(&link);
    std::vector<Received> got = receiver.WaitFor(1);
    ASSERT_EQ(got.size(), 1u) << keys;
    EXPECT_EQ(got[0].member, "Marker") << keys;
  }
}

TEST(NotifyBusFaults, ReceiverThatNeverAnswersDelaysTheJobByTheBoundOnly) {
  NotifyServer ns;
  PrivateBus bus(ns.se.Env().Root());
  ASSERT_FALSE(bus.Address().empty());
  const std::string name = "org.trevn.Test.Mute" + std::to_string(getpid());
  Receiver receiver(bus.Address(), name, false);
  ASSERT_TRUE(receiver.Ok());
  ns.SetMessages("msgtype=0\r\nmsgpost=0\r\nmsgname=JobStep\r\napptitle=" + name + "\r\n");
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.Address().c_str(), 1);
  setenv("TREVN_TEST_NOTIFY_REPLY_MS", "1500", 1);  // the server started next waits this long
  ns.Start();
  unsetenv("TREVN_TEST_NOTIFY_REPLY_MS");
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(ns.Job(2), 0);
  const auto took = std::chrono::steady_clock::now() - t0;
  // one wait runs out; the later messages (five more) are not waited for
  EXPECT_GE(took, std::chrono::milliseconds(1500));
  EXPECT_LT(took, std::chrono::milliseconds(3 * 1500));
  std::vector<Received> got = receiver.WaitFor(kTwoPageCodes.size());
  ASSERT_EQ(got.size(), kTwoPageCodes.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].code, kTwoPageCodes[i]);
  EXPECT_TRUE(LogHasLineWith(ns.se.Env(), {"did not answer message 100 within 1500 ms"}));
}

TEST(NotifyBusFaults, WithoutASessionBusTheJobGoesOnAndSaysSoOnce) {
  NotifyServer ns;
  ns.SetMessages("msgtype=0\r\nmsgname=JobStep\r\n");
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + ns.se.Env().Root() + "/no-bus").c_str(), 1);
  ns.Start();
  EXPECT_EQ(ns.Job(2), 0);
  int lines = 0;
  for (const std::string& l : ns.se.Env().LogLines()) lines += l.find("notify: no session bus") != std::string::npos;
  EXPECT_EQ(lines, 1);
}

}  // namespace
