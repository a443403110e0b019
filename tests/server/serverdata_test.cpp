/*
 * Fills every field of the global printer settings record with a value of its own, has the server
 * log its job information block and compares the log, line for line, with a fixture file whose
 * tokens are replaced by this machine's OS details and folders. Each field's value comes from its
 * row in the settings table, so a field logged from the wrong place shows up as a wrong line; the
 * settings are loaded back at the end.
 */
#include "server/serverdata.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/proc.h"
#include "settings/printerconfig.h"
#include "testenv.h"

namespace {

// Every field of the record gets a value of its own: its row number in the settings table
// decides numbers (signed fields negative, unsigned ones above 2^31), a text field holds its
// own name.
void DistinctValues(PrinterConfig* cfg) {
  // Each row gives its field's offset into the record's raw bytes; for row 3, for example, a U8
  // field gets 103, an I32 field -1003, a U32 field 4000000003 and a float 3.25.
  unsigned char* base = reinterpret_cast<unsigned char*>(cfg);
  for (size_t i = 0; i < g_cfgFieldCount; ++i) {
    const CfgField& f = g_cfgFields[i];
    void* p = base + f.offset;
    switch (f.storage) {
      case CfgField::S_U8: *static_cast<uint8_t*>(p) = uint8_t(100 + i); break;
      case CfgField::S_I32: *static_cast<int32_t*>(p) = -int32_t(1000 + i); break;
      case CfgField::S_U32: *static_cast<uint32_t*>(p) = 4000000000u + uint32_t(i); break;
      case CfgField::S_FLOAT: *static_cast<float*>(p) = float(i) + 0.25f; break;
      // The text capacity is the field's size in bytes over the size of a char16_t.
      case CfgField::S_TEXT: str_Copy(static_cast<char16_t*>(p), f.size / sizeof(char16_t), f.name); break;
      case CfgField::S_OTHER: break;
    }
  }
}

std::vector<std::string> FixtureLines(const std::string& name,
                                      const std::vector<std::pair<std::string, std::string>>& values) {
  std::ifstream in(std::string(TREVN_TESTS_DIR) + "/server/" + name);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    for (const auto& [token, value] : values)
      for (size_t at; (at = line.find(token)) != std::string::npos;) line.replace(at, token.size(), value);
    lines.push_back(line);
  }
  return lines;
}

}  // namespace

TEST(ServerData, JobInfoBlockLines) {
  TestEnv env;
  srv_InitState(u"Lum Quillet Fax", 1000, true);
  str_Copy(g_sheetdata.strFormName, u"A4");
  DistinctValues(&g_printercfg);
  env.ClearLog();
  srv_LogJobInfo();
  const std::vector<std::string> want = FixtureLines(
      "jobinfo_block.txt",
      {{"@OSNAME@", str_ToUtf8(proc_OsName())},
       {"@OSVERSION@", str_ToUtf8(proc_OsVersion())},
       {"@SETTINGS@", env.SettingsDir("Lum Quillet Fax")},
       {"@LOG@", env.LogPath()},
       {"@INSTALL@", env.InstallDir()},
       {"@SYSTEM0@", str_ToUtf8(proc_SystemFolder(0))},
       {"@SYSTEM1@", str_ToUtf8(proc_SystemFolder(1))},
       {"@SYSTEM2@", str_ToUtf8(proc_SystemFolder(2))}});
  // An unreadable fixture gives no lines; requiring more than 50 keeps that from passing as an
  // empty match.
  EXPECT_GT(want.size(), 50u);
  EXPECT_EQ(env.LogLines(), want);
  cfg_LoadAll(g_sheetdata.strPrinterName, &g_printercfg, nullptr);  // no odd values for later tests
}
