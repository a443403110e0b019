// The user-interface program under the real server for end-to-end tests: an X server of the
// test's own (Xvfb), a printer whose server starts trevnui, and jobs sent to it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "serverenv.h"

// An environment variable set for the test and restored after it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_, old_;
  bool had_ = false;
};

// Xvfb on the first free display number, which it reports on a pipe.
class Xvfb {
 public:
  Xvfb();
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  const std::string& Display() const { return display_; }

 private:
  int pid_ = 0;
  std::string display_;
};

// The processes named trevnui that are children of a process.
std::vector<int> UiChildren(int parent);

// A printer whose server runs with trevnui in its installation folder (withProgram) and the
// test hooks file uihooks; its files go to out as single TIFF pages.
struct UiPrinter {
  ServerEnv se;
  std::string out = se.Env().Root() + "/out";
  uint32_t s = ServerEnv::Own();
  int pid = 0;

  // general, save, image: more lines of general.ini, save.ini and image.ini.
  explicit UiPrinter(bool withProgram, const std::string& general = "", const std::string& save = "",
                     const std::string& image = "");
  // The user-interface program's test hooks for the jobs to come (empty: none).
  void Hooks(const std::string& lines);
  // START_DOC of a document "report": whether it was not cancelled.
  bool Start();
  // One page; the reply's cancelled word.
  uint32_t Page();
  uint32_t Command(uint32_t id);
  // A whole job of pages: whether it went through without being cancelled.
  bool Job(int pages);
  std::string Log();
  // How often the status window was shown.
  int Shown();
};

// Each test has an Xvfb of its own, and DISPLAY set to it with no Wayland display beside it.
class XvfbTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(x.Display().empty());
    display_.emplace("DISPLAY", x.Display().c_str());
    wayland_.emplace("WAYLAND_DISPLAY", nullptr);
  }

  Xvfb x;

 private:
  std::optional<ScopedEnv> display_, wayland_;
};
