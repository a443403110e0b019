// Whole jobs through trevnprint and the server: each page is written in the kind the job's
// settings give it, at the page's own width (row padding never reaches a file, nor turns
// into pixels), and page operations that leave nothing are refused with their reason.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdio>
#include <filesystem>
#include <random>

#include "jobdriver.h"
#include "jobfiles.h"
#include "readers.h"
#include "server/serverdata.h"
#include "settings/printerconfig.h"
#include "testenv.h"

namespace {

std::string Shell(const std::string& path) { return "'" + path + "'"; }

// The colour type (IHDR byte 25) and bit depth (byte 24) of a PNG file.
std::pair<int, int> PngType(const std::string& path) {
  const auto b = ReadBytes(path);
  if (b.size() < 26) return {-1, -1};
  return {b[25], b[24]};
}

// Page width and height in points as pdfinfo reports them for a page.
std::pair<double, double> PdfPageSize(const std::string& path, int page) {
  const CommandResult info = RunCommand("pdfinfo -f " + std::to_string(page) + " -l " + std::to_string(page) + " " +
                                        Shell(path));
  const size_t at = info.output.find("size:");
  double w = 0, h = 0;
  if (at == std::string::npos || std::sscanf(info.output.c_str() + at, "size: %lf x %lf", &w, &h) != 2) return {0, 0};
  return {w, h};
}

// A picture of at most `colours` colours (random blocks), with a white bottom-right corner.
Image FewColours(uint32_t w, uint32_t h, uint32_t colours, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint32_t> pal(colours);
  for (auto& c : pal) c = rng() & 0xFFFFFF;
  Image im{w, h, true, std::vector<uint8_t>(size_t(w) * h * 3)};
  for (size_t i = 0; i < size_t(w) * h; ++i) {
    const uint32_t c = pal[rng() % colours];
    im.px[i * 3] = uint8_t(c >> 16), im.px[i * 3 + 1] = uint8_t(c >> 8), im.px[i * 3 + 2] = uint8_t(c);
  }
  std::fill(im.px.end() - 3, im.px.end(), uint8_t(255));
  return im;
}

Image BlackBorder(uint32_t w, uint32_t h) {
  Image im{w, h, false, std::vector<uint8_t>(size_t(w) * h, 0)};
  for (uint32_t y = 0; y < h; ++y) im.px[size_t(y) * w] = im.px[size_t(y) * w + w - 1] = 1;  // left and right edge
  im.px[size_t(h) * w - 1] = 0;
  return im;
}

// A job of a colour page, a 1-bit page and a colour page: the third page is written in
// colour again, whole pages and banded.
TEST(PageKinds, ALaterColourPageKeepsTheJobsColour) {
  JobEnv j;
  const auto files = j.Pages({FewColours(40, 30, 20, 1), BlackBorder(40, 30), FewColours(40, 30, 20, 2)});
  for (const char* opts : {"", "--bands 7"}) {
    SCOPED_TRACE(opts);
    j.Settings("fileformat=3\r\nimagecolor=3\r\n", "basefilename=k[%Page]\r\n");
    std::filesystem::remove_all(j.out);
    ASSERT_EQ(j.Print(files, opts), 0);
    auto names = FolderNames(j.out);
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(PngType(j.out + "/" + names[0]), std::make_pair(2, 8)) << "RGB";
    EXPECT_EQ(PngType(j.out + "/" + names[1]), std::make_pair(0, 1)) << "1-bit";
    EXPECT_EQ(PngType(j.out + "/" + names[2]), std::make_pair(2, 8)) << "RGB again";

    // a TIFF job in JPEG compression: the 1-bit page gets a 1-bit compression, the pages
    // after it JPEG again
    j.Settings("fileformat=1\r\nimagecolor=3\r\ncompression=5\r\n");
    std::filesystem::remove_all(j.out);
    ASSERT_EQ(j.Print(files, opts), 0);
    const std::string tif = j.out + "/report.tif";
    ASSERT_TRUE(TiffInfoOk(tif));
    EXPECT_EQ(Tag16(tif, 0, TIFFTAG_COMPRESSION), COMPRESSION_JPEG);
    EXPECT_EQ(Tag16(tif, 1, TIFFTAG_BITSPERSAMPLE), 1);
    EXPECT_NE(Tag16(tif, 1, TIFFTAG_COMPRESSION), COMPRESSION_JPEG);
    EXPECT_EQ(Tag16(tif, 2, TIFFTAG_COMPRESSION), COMPRESSION_JPEG);
    EXPECT_EQ(Tag16(tif, 2, TIFFTAG_SAMPLESPERPIXEL), 3);
  }
}

// A crop rectangle without an area is ignored like a small one: the page is printed whole.
TEST(PageKinds, ACropRectangleOfZeroSizeKeepsThePage) {
  JobEnv j;
  const auto files = j.Pages({FewColours(200, 150, 5, 3)});
  for (const char* dims : {"dimx=0\r\ndimy=100\r\n", "dimx=120\r\ndimy=0\r\n", "dimx=0\r\ndimy=0\r\n"}) {
    SCOPED_TRACE(dims);
    j.Settings("fileformat=3\r\nimagecolor=3\r\n");
    j.Ini("advimage.ini", std::string("[crop]\r\nenable=1\r\noriginx=8\r\noriginy=8\r\n") + dims);
    std::filesystem::remove_all(j.out);
    ASSERT_EQ(j.Print(files), 0);
    const Decoded d = reader_Pillow(j.out + "/report.png");
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.width, 200u);
    EXPECT_EQ(d.height, 150u);
  }
}

// A page that has no pixels across is refused with that reason, not as a page that could not
// be written.
TEST(PageKinds, AnEmptyPageIsRefusedWithItsReason) {
  TestEnv env;
  JobDriver drv;
  ASSERT_EQ(drv.StartDoc(u"empty.pdf", true), kOk);
  APIHeader size = drv.Header(CMD_NEXT_BAND_SIZE, true);
  size.dwHeight = 4;
  size.dwBytesPerLine = 12;
  ASSERT_EQ(drv.Send(size), kOk);
  std::vector<uint8_t> band(48, 0xFF);
  ASSERT_EQ(drv.Band(0, 4, 12, true, band.data()), kOk);
  EXPECT_EQ(drv.Send(drv.Header(CMD_END_BAND, true)), kWriteFailed);
  EXPECT_NE(drv.message.find("the page is empty"), std::string::npos) << drv.message;
  EXPECT_EQ(drv.message.find("could not be written"), std::string::npos) << drv.message;
}

// An A4 page at 200 DPI is 1654 pixels wide: every format, in every colour mode it takes,
// states that width (the PDF page 1654 x 72 / 200 points), whatever padding its rows had.
TEST(PageWidth, FilesStateThePagesOwnWidth) {
  JobEnv j;
  constexpr uint32_t kW = 1654, kH = 40;
  const auto colour = j.Pages({FewColours(kW, kH, 12, 4)});
  Image mono = BlackBorder(kW, kH);
  const auto bw = j.Pages({mono});
  struct Case {
    const char* settings;
    bool colourPage;
    const char* file;
  } cases[] = {
      {"fileformat=3\r\nimagecolor=0\r\n", true, "report.png"},  {"fileformat=3\r\nimagecolor=1\r\n", true, "report.png"},
      {"fileformat=3\r\nimagecolor=2\r\n", true, "report.png"},  {"fileformat=3\r\nimagecolor=3\r\n", true, "report.png"},
      {"fileformat=3\r\nimagecolor=0\r\n", false, "report.png"}, {"fileformat=0\r\nimagecolor=0\r\n", true, "report.bmp"},
      {"fileformat=0\r\nimagecolor=1\r\n", true, "report.bmp"},  {"fileformat=0\r\nimagecolor=0\r\n", false, "report.bmp"},
      {"fileformat=5\r\nimagecolor=0\r\n", true, "report.gif"},  {"fileformat=5\r\nimagecolor=1\r\n", true, "report.gif"},
      {"fileformat=2\r\nimagecolor=3\r\n", true, "report.jpg"},  {"fileformat=6\r\nimagecolor=2\r\n", true, "report.jp2"},
      {"fileformat=1\r\nimagecolor=0\r\n", true, "report.tif"},  {"fileformat=1\r\nimagecolor=1\r\n", true, "report.tif"},
      {"fileformat=1\r\nimagecolor=0\r\n", false, "report.tif"}, {"fileformat=4\r\nimagecolor=0\r\n", true, "report.pdf"},
      {"fileformat=4\r\nimagecolor=1\r\n", true, "report.pdf"},  {"fileformat=4\r\nimagecolor=2\r\n", true, "report.pdf"},
      {"fileformat=4\r\nimagecolor=0\r\n", false, "report.pdf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.settings << (c.colourPage ? " colour page" : " 1-bit page"));
    j.Settings(c.settings);
    std::filesystem::remove_all(j.out);
    ASSERT_EQ(j.Print(c.colourPage ? colour : bw, "--dpi 200"), 0);
    const std::string path = j.out + "/" + c.file;
    if (std::string(c.file).find(".pdf") != std::string::npos) {
      ASSERT_TRUE(FileSound(path));
      const auto size = PdfPageSize(path, 1);
      EXPECT_NEAR(size.first, kW * 72.0 / 200, 0.001);
      const Decoded d = reader_Mupdf(path, 1);
      ASSERT_TRUE(d.ok) << d.error;
      EXPECT_EQ(d.width, kW);
      continue;
    }
    if (std::string(c.file).find(".tif") != std::string::npos) {
      ASSERT_TRUE(TiffInfoOk(path));
      EXPECT_EQ(ReadTiff(path).at(0).w, kW);
    }
    if (std::string(c.file).find(".png") != std::string::npos) {
      EXPECT_EQ(RunCommand("pngcheck -q " + Shell(path)).status, 0);
    }
    const Decoded d = reader_Pillow(path);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.width, kW);
    EXPECT_EQ(d.height, kH);
    if (!c.colourPage) {
      // the right edge of the page is its last column: black, with nothing white after it
      for (uint32_t y = 0; y + 1 < kH; ++y) EXPECT_EQ(d.rgb[(size_t(y) * kW + kW - 1) * 3], 0) << y;
    }
  }
}

// Turned, mirrored and cropped pages show exactly the page's pixels: the row padding never
// becomes a column or a row of the result, in any kind.
TEST(PageWidth, TurnedPagesShowNoPadding) {
  JobEnv j;
  constexpr uint32_t kW = 45, kH = 37;  // neither a multiple of 4 nor of 8
  const Image colour = FewColours(kW, kH, 40, 5);
  Image mono{kW, kH, false, std::vector<uint8_t>(size_t(kW) * kH)};
  std::mt19937 rng(6);
  for (auto& v : mono.px) v = uint8_t(rng() & 1);
  mono.px.back() = 0;
  const auto colourFile = j.Pages({colour});
  std::vector<std::string> monoFile = {j.in + "/mono.pbm"};
  WritePnm(monoFile[0], mono);
  struct Op {
    const char* ini;
    int turn;  // 90, 270, 180, or 0 for a left-right mirror
  } ops[] = {{"[rotate]\r\nenable=1\r\nangle=90\r\n", 90},
             {"[rotate]\r\nenable=1\r\nangle=270\r\n", 270},
             {"[rotate]\r\nenable=1\r\nangle=180\r\n", 180},
             {"[flip]\r\nenable=1\r\ntype=0\r\n", 0}};
  for (uint32_t mode = 0; mode < 4; ++mode)
    for (bool isColour : {true, false})
      for (const Op& op : ops) {
        if (!isColour && mode != 0) continue;  // a 1-bit page is 1-bit in every mode
        SCOPED_TRACE(testing::Message() << "imagecolor " << mode << (isColour ? " colour" : " 1-bit") << " turn "
                                        << op.turn);
        j.Settings("fileformat=3\r\nimagecolor=" + std::to_string(mode) + "\r\n");
        j.Ini("advimage.ini", op.ini);
        std::filesystem::remove_all(j.out);
        ASSERT_EQ(j.Print(isColour ? colourFile : monoFile), 0);
        const Decoded d = reader_Pillow(j.out + "/report.png");
        ASSERT_TRUE(d.ok) << d.error;
        const bool quarter = op.turn == 90 || op.turn == 270;
        ASSERT_EQ(d.width, quarter ? kH : kW);
        ASSERT_EQ(d.height, quarter ? kW : kH);
        // the printed page as the mode writes it
        const Image& src = isColour ? colour : mono;
        auto value = [&](uint32_t x, uint32_t y, int k) -> int {
          const size_t i = size_t(y) * kW + x;
          if (!isColour) return mono.px[i] ? 0 : 255;
          const uint8_t* p = &src.px[i * 3];
          const int grey = (77 * p[0] + 151 * p[1] + 28 * p[2]) >> 8;
          return mode == 0 ? (grey >= 200 ? 255 : 0) : mode == 2 ? grey : p[k];
        };
        size_t wrong = 0;
        for (uint32_t y = 0; y < d.height; ++y)
          for (uint32_t x = 0; x < d.width; ++x) {
            uint32_t sx = x, sy = y;
            if (op.turn == 90) sx = y, sy = kH - 1 - x;
            else if (op.turn == 270) sx = kW - 1 - y, sy = x;
            else if (op.turn == 180) sx = kW - 1 - x, sy = kH - 1 - y;
            else sx = kW - 1 - x;
            for (int k = 0; k < 3; ++k) wrong += d.rgb[(size_t(y) * d.width + x) * 3 + size_t(k)] != value(sx, sy, k);
          }
        EXPECT_EQ(wrong, 0u);
      }
}

}  // namespace
