// The files of a job at its end: which of them are the job's, and what is left of a job that
// does not end with END_DOC.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "delivery/email.h"
#include "jobdriver.h"
#include "output/filelist.h"
#include "output/naming.h"
#include "platform/ziparchive.h"
#include "server/serverdata.h"
#include "settings/printerconfig.h"
#include "testenv.h"

namespace fsys = std::filesystem;

namespace {

const std::vector<uint8_t> kPageRows = {0x0F, 0xFF, 0xFF, 0xFF};  // 8 x 1, 1-bit

}  // namespace

// "Skip" at the file-exists prompt keeps the user's file: it is not one of the job's files,
// so the job archive with "deletefiles" neither packs nor deletes it.
TEST(JobEnd, SkippedFileIsNotOneOfTheJobsFiles) {
  TestEnv env;
  const std::string out = env.Root() + "/out";
  fsys::create_directories(out);
  WriteText(out + "/keep.tif", "mine");
  const std::string dir = env.SettingsDir("Lum Quillet Fax");
  WriteUtf16(dir + "/save.ini", "[save]\r\nfolder=" + out + "\r\nfilexistact=0\r\n");
  WriteUtf16(dir + "/image.ini", "[image]\r\nfileformat=1\r\npagetype=1\r\n");
  WriteUtf16(dir + "/general.ini", "[general]\r\nzip=1\r\ndeletefiles=1\r\n");
  JobDriver drv;
  fname_SetFileExistPrompt([](const char16_t*) { return 0u; });  // skip
  ASSERT_EQ(drv.StartDoc(u"keep"), kOk);
  ASSERT_EQ(drv.SendPage(8, 1, 4, false, kPageRows), kOk);  // keep.tif exists: skipped
  ASSERT_EQ(drv.SendPage(8, 1, 4, false, kPageRows), kOk);  // keep2.tif
  ASSERT_EQ(filelist_Count(&g_filelist), 1u);
  EXPECT_EQ(str_ToUtf8(filelist_Entry(&g_filelist, 0)), "keep2.tif");
  ASSERT_EQ(drv.EndDoc(), kOk);

  EXPECT_EQ(ReadBytes(out + "/keep.tif"), std::vector<uint8_t>({'m', 'i', 'n', 'e'}));
  EXPECT_FALSE(fsys::exists(out + "/keep2.tif")) << "packed and deleted";
  std::vector<ZipEntryInfo> entries;
  std::string why;
  ASSERT_TRUE(ziparc_List(job_LastArchivePath(), &entries, &why)) << why;
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(str_ToUtf8(entries[0].strName), "keep2.tif");
}
