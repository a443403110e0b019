// Whole jobs printed through trevnprint and the server into TIFF files, read back with
// libtiff and checked with tiffinfo.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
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

// The fax profile states 204 x 196 DPI (a fax receiver's resolution): pages printed at 300 or
// 600 DPI are brought down to it, so the file's fax width, its pixels and the resolution it
// states agree, and a reader (tiff2pdf) sees an A4 page, with and without the fax width; a
// 200-DPI page is a fax page as it is. A black bar one inch from the left edge stays there.
TEST(TiffJob, FaxWidthAndResolutionAgreeAtEveryResolution) {
  JobEnv j;
  const double a4w = 595.28, a4h = 841.89;  // points
  for (uint32_t dpi : {200u, 300u, 600u}) {
    const uint32_t w = uint32_t(a4w / 72 * dpi + 0.5), h = uint32_t(a4h / 72 * dpi + 0.5);
    Image page{w, h, false, std::vector<uint8_t>(size_t(w) * h, 0)};
    for (uint32_t y = dpi; y < 2 * dpi; ++y)
      for (uint32_t x = dpi; x < dpi * 3 / 2; ++x) page.px[size_t(y) * w + x] = 1;
    const std::vector<std::string> files = j.Pages({page});
    for (bool adjustWidth : {false, true}) {
      SCOPED_TRACE(testing::Message() << dpi << " DPI, adjustwidth " << adjustWidth);
      j.Settings("compression=2\r\n[tiff-fax]\r\nforcefaxdpi=1\r\nadjustwidth=" + std::string(adjustWidth ? "1" : "0") +
                     "\r\n",
                 "filexistact=2\r\n");
      ASSERT_EQ(j.Print(files, "--mono --dpi " + std::to_string(dpi)), 0);
      const std::string file = j.out + "/report.tif";
      ASSERT_TRUE(TiffInfoOk(file));
      TIFF* t = TIFFOpen(file.c_str(), "r");
      ASSERT_NE(t, nullptr);
      uint32_t width = 0, length = 0;
      float xres = 0, yres = 0;
      TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
      TIFFGetField(t, TIFFTAG_IMAGELENGTH, &length);
      TIFFGetField(t, TIFFTAG_XRESOLUTION, &xres);
      TIFFGetField(t, TIFFTAG_YRESOLUTION, &yres);
      TIFFClose(t);
      EXPECT_EQ(xres, 204.0f);
      EXPECT_EQ(yres, 196.0f);
      if (adjustWidth) {
        EXPECT_EQ(width, 1728u);  // the fax width of 204 DPI that A4 fits
      } else {
        // the page's own width: its pixels at 200 DPI, brought to 204 DPI from higher ones
        EXPECT_NEAR(width, a4w / 72 * std::min(dpi, 204u), 1);
      }
      EXPECT_NEAR(length, a4h / 72 * 196, a4h / 72 * 196 * 0.025);  // 200 DPI counts as 196
      // the bar, at one inch
      const std::vector<Image> pages = ReadTiff(file);
      ASSERT_EQ(pages.size(), 1u);
      const Image& got = pages[0];
      const uint32_t row = 196 * 3 / 2;
      uint32_t first = 0;
      while (first < got.w && got.px[(size_t(row) * got.w + first) * 3] != 0) ++first;
      EXPECT_NEAR(first, 204, 5);
      // the physical size a reader gives the page: tiff2pdf makes a PDF page of it
      const std::string pdf = j.out + "/report.pdf";
      ASSERT_EQ(RunCommand("tiff2pdf -o '" + pdf + "' '" + file + "'").status, 0);
      const CommandResult info = RunCommand("pdfinfo '" + pdf + "'");
      double pw = 0, ph = 0;
      const size_t at = info.output.find("Page size:");
      ASSERT_NE(at, std::string::npos) << info.output;
      ASSERT_EQ(std::sscanf(info.output.c_str() + at, "Page size: %lf x %lf pts", &pw, &ph), 2) << info.output;
      EXPECT_NEAR(pw, adjustWidth ? 1728 * 72 / 204.0 : a4w, adjustWidth ? 0.01 : 12);  // 32 pixels at most
      EXPECT_NEAR(ph, a4h, a4h * 0.025);
    }
  }
}
