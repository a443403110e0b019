// The server's side of the window program, against stand-in programs that speak the protocol
// and then answer, die or stop answering while a prompt is open.
#include "ui/uiclient.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "settings/log.h"
#include "testenv.h"

namespace {

// A stand-in for trevnui: says hello, then runs BEHAVIOUR on each message it reads.
std::string StandIn(const std::string& behaviour) {
  return "#!/usr/bin/python3\n"
         "import os, struct, sys, time\n"
         "fd = int(sys.argv[sys.argv.index('--fd') + 1])\n"
         "def send(t, ints=()):\n"
         "    body = struct.pack('<HHHH', 1, t, len(ints), 0) + b''.join(struct.pack('<i', i) for i in ints)\n"
         "    os.write(fd, struct.pack('<I', len(body)) + body)\n"
         "send(100, (1,))\n"
         "buf = b''\n"
         "while True:\n"
         "    data = os.read(fd, 4096)\n"
         "    if not data: break\n"
         "    buf += data\n"
         "    while len(buf) >= 4 and len(buf) >= 4 + struct.unpack('<I', buf[:4])[0]:\n"
         "        n = struct.unpack('<I', buf[:4])[0]\n"
         "        t = struct.unpack('<H', buf[6:8])[0]\n"
         "        buf = buf[4 + n:]\n" +
         behaviour;
}

class UiClientPrompt : public ::testing::Test {
 protected:
  void SetUp() override { log_Configure(log_ProcessObject()); }
  void Install(const std::string& behaviour) {
    const std::string path = env_.InstallDir() + "/trevnui";
    WriteText(path, StandIn(behaviour));
    chmod(path.c_str(), 0755);
  }
  // Asks for the sheet; the answer's flag, or -1 when the prompt failed, and the seconds taken.
  std::pair<int, double> Ask() {
    const auto t0 = std::chrono::steady_clock::now();
    int result = -1;
    if (uic_Start(1)) {
      UiMessage reply;
      if (uic_Ask({UIM_SHEET_OPEN, {300, 300, 1, 0}, {u"p", u"doc", u"A4"}}, UIM_SHEET_DONE, &reply))
        result = reply.Int(0);
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    uic_Stop();
    return {result, s};
  }
  TestEnv env_;
};

TEST_F(UiClientPrompt, AUserWhoTakesLongerThanThePingsIsWaitedFor) {
  Install("        if t == 8: send(104)\n"
          "        if t == 20: answer_at = time.time() + 5\n"
          "    if 'answer_at' in dir() and time.time() >= answer_at: send(120, (1,)); del answer_at\n");
  // the answer goes out with the first ping after five seconds
  const auto [result, seconds] = Ask();
  EXPECT_EQ(result, 1);
  EXPECT_GE(seconds, 5.0);
  EXPECT_LT(seconds, 15.0);
}

TEST_F(UiClientPrompt, AProgramThatDiesCancelsThePromptAtOnce) {
  Install("        if t == 20: sys.exit(9)\n");
  const auto [result, seconds] = Ask();
  EXPECT_EQ(result, -1);
  EXPECT_LT(seconds, 5.0);
  EXPECT_TRUE(LogHasLineWith(env_, {"trevnui ended while a prompt was open"}));
}

TEST_F(UiClientPrompt, AProgramThatStopsAnsweringIsEndedAndCancelsThePrompt) {
  Install("        if t == 20: time.sleep(3600)\n");
  setenv("TREVN_TEST_HUNG_MS", "4000", 1);  // two unanswered pings
  const auto [result, seconds] = Ask();
  unsetenv("TREVN_TEST_HUNG_MS");
  EXPECT_EQ(result, -1);
  EXPECT_GE(seconds, 3.5);
  EXPECT_LT(seconds, 14.0);
  EXPECT_TRUE(LogHasLineWith(env_, {"trevnui stopped answering while a prompt was open"}));
}

}  // namespace
