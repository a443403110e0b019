// trevnprint as a real process, given image files whose headers claim far more pixels than
// they hold, with its address space limited to 512 MB: each fails at once with a message
// naming the file, exit status 1, before any server is asked.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "jobfiles.h"
#include "testenv.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressLimit = false;  // the sanitizer's shadow memory needs the address space
#else
constexpr bool kAddressLimit = true;
#endif

}  // namespace

TEST(Trevnprint, LyingImageHeadersFailQuicklyUnderAMemoryLimit) {
  TestEnv env;
  const std::string d = env.Root() + "/";
  const std::string data(5000, '\0');
  WriteText(d + "big.pbm", "P4\n100000 100000\n" + data);
  WriteText(d + "big.pgm", "P5\n100000 100000\n255\n" + data);
  WriteText(d + "big.ppm", "P6\n100000 100000\n255\n" + data);
  struct Case {
    std::string file;
    std::vector<uint8_t> png;  // written when not empty
    std::string says;          // after "trevnprint: FILE: "
    bool limitOnly;            // only with the address space limited
  } cases[] = {
      {"big.pbm", {}, "file ends before its pixels do: its header claims 100000 x 100000 pixels, 1250000000 bytes, the file holds 5000", false},
      {"big.pgm", {}, "file ends before its pixels do: its header claims 100000 x 100000 pixels", false},
      {"big.ppm", {}, "file ends before its pixels do: its header claims 100000 x 100000 pixels", false},
      {"big.png", PngFile(100000, 100000, 8, 2, {0}), "its header claims 100000 x 100000 pixels, more than a page can have", false},
      {"a0.png", PngFile(30000, 30000, 8, 2, {0}), "its header claims 30000 x 30000 pixels, more than its ", false},
      // a page that could be in its bytes but not in the memory: the allocation fails cleanly
      {"mem.png", PngFile(20000, 20000, 8, 2, {0}, 60000), "not enough memory for 20000 x 20000 pixels", true},
  };
  for (const Case& c : cases) {
    if (c.limitOnly && !kAddressLimit) continue;
    SCOPED_TRACE(c.file);
    if (!c.png.empty()) WriteBytes(d + c.file, c.png.data(), c.png.size());
    if (c.file == "big.png") {
      EXPECT_LE(c.png.size(), 80u);
    }
    const std::string run = std::string(kAddressLimit ? "ulimit -v 524288 && " : "") + "exec " +
                            TREVN_INSTALLDIR_BUILD + "/trevnprint --printer 'No Such Printer' " + d + c.file;
    const auto t0 = std::chrono::steady_clock::now();
    const CommandResult r = RunCommand(run);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_EQ(r.output.rfind("trevnprint: " + d + c.file + ": " + c.says, 0), 0u) << r.output;
    EXPECT_EQ(r.output.find('\n'), r.output.size() - 1) << r.output;  // one line
    EXPECT_LT(seconds, 2.0);
  }
}
