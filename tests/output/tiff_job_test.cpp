// Whole jobs printed through trevnprint and the server into TIFF files, read back with
// libtiff and checked with tiffinfo.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdio>
#include <cstdlib>
#include <random>

#include "jobfiles.h"


TEST(TiffJob, DefaultSettingsGiveOneG4FileWithAPagePerDirectory) {
  JobEnv j;
  j.Settings("");
  std::vector<Image> images = {RandomImage(1700, 300, false, 1), RandomImage(1700, 300, false, 2),
                               RandomImage(1001, 200, false, 3)};
  ASSERT_EQ(j.Print(j.Pages(images), "--bands 64"), 0);
  const std::string file = j.out + "/report.tif";
  ASSERT_TRUE(TiffInfoOk(file));
  std::vector<Image> pages = ReadTiff(file);
  ASSERT_EQ(pages.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(Tag16(file, int(i), TIFFTAG_COMPRESSION), COMPRESSION_CCITTFAX4);
    EXPECT_EQ(MaxDiff(images[i], pages[i], false), 0) << "page " << i;
  }
}

TEST(TiffJob, PagePerFileAndAppending) {
  JobEnv j;
  std::vector<Image> images = {RandomImage(640, 100, false, 4), RandomImage(640, 100, false, 5),
                               RandomImage(640, 100, false, 6)};
  std::vector<std::string> files = j.Pages(images);
  j.Settings("pagetype=1\r\n");
  ASSERT_EQ(j.Print(files), 0);
  for (const char* name : {"report.tif", "report2.tif", "report3.tif"}) {
    ASSERT_TRUE(TiffInfoOk(j.out + "/" + name)) << name;
    EXPECT_EQ(ReadTiff(j.out + "/" + name).size(), 1u) << name;
  }
  EXPECT_EQ(MaxDiff(images[2], ReadTiff(j.out + "/report3.tif")[0], false), 0);

  // pagetype 2: the job's pages go onto the end of the existing file
  j.Settings("pagetype=2\r\n[tiff-fax]\r\npagenumber=1\r\n");
  ASSERT_EQ(j.Print({files[0], files[1]}), 0);
  std::vector<Image> pages = ReadTiff(j.out + "/report.tif");
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(MaxDiff(images[1], pages[2], false), 0);
  EXPECT_TRUE(TiffInfoOk(j.out + "/report.tif"));
}

TEST(TiffJob, GreyAndColourPagesWithEachCompression) {
  JobEnv j;
  std::vector<Image> images = {RandomImage(333, 120, true, 7), RandomImage(256, 64, true, 8)};
  std::vector<std::string> files = j.Pages(images);
  struct Case {
    const char* image;
    bool grey;
    uint16_t compression;
    int maxDiff;
  } cases[] = {
      {"imagecolor=2\r\ncompression=3\r\n", true, COMPRESSION_PACKBITS, 0},
      {"imagecolor=2\r\ncompression=4\r\n", true, COMPRESSION_DEFLATE, 0},
      {"imagecolor=2\r\ncompression=6\r\n", true, COMPRESSION_LZW, 0},
      {"imagecolor=3\r\ncompression=6\r\n", false, COMPRESSION_LZW, 0},
      {"imagecolor=3\r\ncompression=4\r\n", false, COMPRESSION_DEFLATE, 0},
      {"imagecolor=3\r\ncompression=5\r\nqfactor=90\r\n", false, COMPRESSION_JPEG, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    j.Settings(std::string("fileformat=1\r\n") + c.image, "filexistact=2\r\n");
    ASSERT_EQ(j.Print(files), 0);
    const std::string file = j.out + "/report.tif";
    ASSERT_TRUE(TiffInfoOk(file));
    std::vector<Image> pages = ReadTiff(file);
    ASSERT_EQ(pages.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(Tag16(file, int(i), TIFFTAG_COMPRESSION), c.compression);
      if (c.maxDiff >= 0) {
        EXPECT_EQ(MaxDiff(images[i], pages[i], c.grey), c.maxDiff) << "page " << i;
      } else {
        // JPEG at quality 90: close to the printed pixels on average
        EXPECT_LT(MeanDiff(images[i], pages[i]), 8.0) << "page " << i;
      }
    }
  }
}
