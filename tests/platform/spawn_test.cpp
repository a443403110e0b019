#include "platform/spawn.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/str.h"

TEST(SpawnSplit, QuotingRules) {
  struct Case {
    std::u16string line;
    std::vector<std::u16string> want;
  } cases[] = {
      {u"", {}},
      {u"   \t ", {}},
      {u"prog", {u"prog"}},
      {u"  prog  a   b  ", {u"prog", u"a", u"b"}},
      {u"prog\ta\t\tb", {u"prog", u"a", u"b"}},
      {u"\"/opt/my tools/prog\" x", {u"/opt/my tools/prog", u"x"}},
      {u"C:\\dir\\prog.exe a", {u"C:\\dir\\prog.exe", u"a"}},  // the program keeps its backslashes
      {u"p \"a b\" c", {u"p", u"a b", u"c"}},
      {u"p a\"b c\"d", {u"p", u"ab cd"}},
      {u"p \"\"", {u"p", u""}},
      {u"p \\\"a", {u"p", u"\"a"}},          // \" is a literal quote
      {u"p \\\\\"a b\"", {u"p", u"\\a b"}},  // \\" is a backslash and a quote that opens
      {u"p a\\\\b", {u"p", u"a\\\\b"}},      // backslashes before other characters stay
      {u"p \"a\"\"b\"", {u"p", u"a\"b"}},    // "" inside quotes is a quote
      {u"p \"unclosed part", {u"p", u"unclosed part"}},
  };
  for (const Case& c : cases) EXPECT_EQ(spawn_SplitCommandLine(c.line), c.want) << str_ToUtf8(c.line);
}

// A child started with bCloseDescriptors sees none of its parent's descriptors but the
// standard ones; without it, one that is not close-on-exec stays open.
TEST(SpawnStart, CloseDescriptorsAndWorkingFolder) {
  const int fd = ::open("/dev/null", O_RDONLY);  // inheritable
  ASSERT_GE(fd, 3);
  const std::string probe = "[ -e /proc/self/fd/" + std::to_string(fd) + " ] && [ \"$(pwd)\" = / ]";
  for (bool close : {false, true}) {
    SpawnOptions opt;
    opt.bCloseDescriptors = close;
    opt.workDir = u"/";
    int pid = 0, code = -1;
    ASSERT_TRUE(spawn_Start({u"/bin/sh", u"-c", str_FromUtf8(probe)}, opt, &pid));
    ASSERT_TRUE(spawn_Wait(pid, -1, &code));
    EXPECT_EQ(code, close ? 1 : 0) << close;
  }
  ::close(fd);
  SpawnOptions opt;
  opt.workDir = u"/no/such/folder";
  int pid = 0;
  EXPECT_FALSE(spawn_Start({u"/bin/true"}, opt, &pid));
}
