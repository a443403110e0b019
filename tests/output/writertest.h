// The fixture of the writer tests: a private environment, default settings (the test's own
// and the process-wide ones), the log configured, and an output folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "settings/log.h"
#include "settings/printerconfig.h"
#include "testenv.h"

class WriterTest : public ::testing::Test {
 protected:
  TestEnv env;
  PrinterConfig cfg;
  std::string dir;

  void SetUp() override {
    cfg_SetDefaults(&cfg);
    cfg_SetDefaults(&g_printercfg);
    log_Configure(log_ProcessObject());
    dir = env.Root() + "/out";
    std::filesystem::create_directories(dir);
  }
  std::string Path(const std::string& name) const { return dir + "/" + name; }
};
