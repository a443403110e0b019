/*
 * Tests the TIFF page writer by saving pages through TIFF_StartDoc, TIFF_SavePage and TIFF_EndDoc,
 * then reading each file back with libtiff into one Dir per directory and comparing tags and
 * decoded rows with the page's own bytes. The TiffWriter fixture switches the config to TIFF with
 * one file per page and ends any open document after each test. SaveJob also points the server's
 * current output path and file list at the job's file, so tests can see where a job's pages land.
 * The fax cases cover width and height adjustment, fax resolutions, option tags and G4 strips
 * compared with libtiff's own coder, while tiffinfo, Pillow and MuPDF act as outside readers. The
 * multi-page cases cover page numbering across appended jobs, a file left open, a file that cannot
 * be created and damaged files that get a new name instead of being appended to.
 */
#include "output/tiffwriter.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <tiffio.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "common/pageimage.h"
#include "job/jobdata.h"
#include "output/filelist.h"
#include "platform/clock.h"
#include "settings/printerconfig.h"
#include "readers.h"
#include "testenv.h"
#include "writerpages.h"
#include "writertest.h"

namespace {

// Values of cfg.nCompressMethod; the tests treat C_G3 and C_G4 as the fax compressions, and the
// fax settings below only show an effect with them.
enum : uint8_t { C_NONE = 0, C_G3 = 1, C_G4 = 2, C_PACKBITS = 3, C_ZIP = 4, C_JPEG = 5, C_LZW = 6 };

// Expected file bytes of a 1-bit row stored MINISWHITE: every bit of the page row is flipped, so
// 0x0F becomes 0xF0.
std::vector<uint8_t> Inverted(const uint8_t* row, size_t n) {
  std::vector<uint8_t> v(row, row + n);
  for (auto& b : v) b = uint8_t(~b);
  return v;
}

// What one directory of a file holds, as libtiff reads it back.
struct Dir {
  // Tag values start at 0, and the has* flags below record whether TIFFGetField found the tag, so
  // an absent tag can be told apart from one written as 0.
  uint32_t width = 0, length = 0, rowsPerStrip = 0, strips = 0, subfileType = 0;
  uint32_t group3 = 0, group4 = 0, badFaxLines = 0;
  uint16_t compression = 0, photometric = 0, bps = 0, spp = 0, fillOrder = 0, resUnit = 0;
  uint16_t planar = 0, orientation = 0, pageNo = 0, pageTotal = 0, cleanFaxData = 0;
  bool hasSubfileType = false, hasOrientation = false, hasPageNumber = false;
  bool hasSoftware = false, hasDateTime = false, hasG3 = false, hasG4 = false;
  bool hasBadFaxLines = false, hasCleanFaxData = false, hasColorMap = false, hasFillOrder = false;
  float xres = 0, yres = 0;
  std::string software, dateTime;
  // 256 entries per channel, filled only when a colour map is present.
  std::vector<uint16_t> colorMap[3];
  // offset is the directory's own position in the file, used to check that earlier directories
  // stay in place after appending; stripBytes totals the stored (compressed) strip sizes.
  uint64_t offset = 0, stripBytes = 0;
  // One decoded scanline per image row, each TIFFScanlineSize bytes long.
  std::vector<std::vector<uint8_t>> rows;
  // Cleared if any scanline fails to decode; the failed row is still kept, zero-filled, so row
  // indexes stay aligned.
  bool rowsOk = true;
};

// Reads every directory in file order into one Dir each; a file that will not open gives an empty
// vector, which the callers' size assertions catch.
std::vector<Dir> ReadTiff(const std::string& path) {
  std::vector<Dir> dirs;
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return dirs;
  do {
    Dir d;
    // Read before TIFFReadDirectory moves on, so it is this directory's offset.
    d.offset = TIFFCurrentDirOffset(tif);
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &d.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &d.length);
    TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &d.rowsPerStrip);
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &d.compression);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &d.photometric);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &d.bps);
    TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &d.spp);
    // Only the presence of this tag is asserted for byte pages: only 1-bit pages are expected to
    // carry it.
    d.hasFillOrder = TIFFGetField(tif, TIFFTAG_FILLORDER, &d.fillOrder);
    TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &d.resUnit);
    TIFFGetField(tif, TIFFTAG_PLANARCONFIG, &d.planar);
    TIFFGetField(tif, TIFFTAG_XRESOLUTION, &d.xres);
    TIFFGetField(tif, TIFFTAG_YRESOLUTION, &d.yres);
    d.hasSubfileType = TIFFGetField(tif, TIFFTAG_SUBFILETYPE, &d.subfileType);
    d.hasOrientation = TIFFGetField(tif, TIFFTAG_ORIENTATION, &d.orientation);
    // PAGENUMBER is a pair of SHORTs, the zero-based page index and the page total, fetched in a
    // single call.
    d.hasPageNumber = TIFFGetField(tif, TIFFTAG_PAGENUMBER, &d.pageNo, &d.pageTotal);
    d.hasG3 = TIFFGetField(tif, TIFFTAG_GROUP3OPTIONS, &d.group3);
    d.hasG4 = TIFFGetField(tif, TIFFTAG_GROUP4OPTIONS, &d.group4);
    d.hasBadFaxLines = TIFFGetField(tif, TIFFTAG_BADFAXLINES, &d.badFaxLines);
    d.hasCleanFaxData = TIFFGetField(tif, TIFFTAG_CLEANFAXDATA, &d.cleanFaxData);
    char* text = nullptr;
    if ((d.hasSoftware = TIFFGetField(tif, TIFFTAG_SOFTWARE, &text))) d.software = text;
    if ((d.hasDateTime = TIFFGetField(tif, TIFFTAG_DATETIME, &text))) d.dateTime = text;
    uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
    // The three arrays are copied as 256 entries each, which matches the 8-bit palette pages, the
    // only pages here that carry a map.
    if ((d.hasColorMap = TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b))) {
      d.colorMap[0].assign(r, r + 256);
      d.colorMap[1].assign(g, g + 256);
      d.colorMap[2].assign(b, b + 256);
    }
    d.strips = TIFFNumberOfStrips(tif);
    // Sums the on-disk byte count of each strip; FaxModeReachesTheG3Coder compares these totals.
    for (uint32_t s = 0; s < d.strips; ++s) d.stripBytes += TIFFGetStrileByteCount(tif, s);
    // Makes libtiff convert YCbCr JPEG data to RGB while decoding, so rows can be compared with
    // the page's RGB bytes.
    if (d.compression == COMPRESSION_JPEG)
      TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    const tmsize_t size = TIFFScanlineSize(tif);
    for (uint32_t row = 0; row < d.length; ++row) {
      std::vector<uint8_t> line(size_t(size), 0);
      // A negative result means the row failed to decode; the buffer then stays zero-filled.
      if (TIFFReadScanline(tif, line.data(), row, 0) < 0) d.rowsOk = false;
      d.rows.push_back(std::move(line));
    }
    dirs.push_back(std::move(d));
  } while (TIFFReadDirectory(tif));
  TIFFClose(tif);
  return dirs;
}

// The external validator reads every directory and decodes all image data.
void ExpectTiffinfoAccepts(const std::string& path) {
  // Fails the test on a non-zero exit status or on any "Error" text in the output, printing the
  // path and the whole output in either case.
  const CommandResult r = RunCommand("tiffinfo -D '" + path + "'");
  EXPECT_EQ(r.status, 0) << path << "\n" << r.output;
  EXPECT_EQ(r.output.find("Error"), std::string::npos) << path << "\n" << r.output;
}

// Row r of a 1-bit fax file for a page: the page row (inverted for WhiteIsZero) cut or padded
// with zero bytes to the file's row, or a zero row past the page.
std::vector<uint8_t> FileRowOf(const WriterPage& p, uint32_t r, size_t fileBytes, bool invert) {
  // The row starts zeroed, so bytes past the page's stride stay 0 and rows past the page's height
  // are all 0. For example, stride 212 in a 216-byte file row leaves 4 zero bytes (32 columns),
  // which are white under MINISWHITE and black under MINISBLACK.
  std::vector<uint8_t> v(fileBytes, 0);
  if (r >= p.img.dwHeight) return v;
  // When the file row is shorter than the stride (a cut width), only its first fileBytes bytes are
  // taken; padding bytes are never inverted.
  for (size_t i = 0; i < fileBytes && i < p.img.dwStride; ++i)
    v[i] = invert ? uint8_t(~p.Row(r)[i]) : p.Row(r)[i];
  return v;
}

// "YYYY:MM:DD HH:MM:SS"
bool LooksLikeTiffDateTime(const std::string& s) {
  // A 'd' marks a place that must hold a digit; every other character must match exactly.
  const std::string shape = "dddd:dd:dd dd:dd:dd";
  if (s.size() != shape.size()) return false;
  for (size_t i = 0; i < s.size(); ++i)
    if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(s[i])) : s[i] != shape[i])
      return false;
  return true;
}

// Sets a one-value LONG entry of the first directory of a little-endian classic TIFF.
void PatchFirstDirectory(std::vector<uint8_t>& f, uint16_t tag, uint32_t value) {
  // Little-endian 16-bit read; f.at throws if the file is too short, instead of reading past its
  // end.
  auto u16 = [&](size_t o) { return uint16_t(f.at(o) | f.at(o + 1) << 8); };
  // Bytes 4 to 7 of a classic TIFF header hold the offset of the first directory.
  const size_t ifd = f.at(4) | f.at(5) << 8 | f.at(6) << 16 | size_t(f.at(7)) << 24;
  // A directory starts with a 2-byte entry count, followed by 12-byte entries: tag, type, count
  // and a 4-byte value or offset.
  for (size_t i = 0, n = u16(ifd); i < n; ++i) {
    const size_t e = ifd + 2 + 12 * i;
    if (u16(e) != tag) continue;
    ASSERT_EQ(u16(e + 2), TIFF_LONG);
    // A single LONG fits in the entry's 4-byte value field at offset 8, so it is overwritten in
    // place, low byte first.
    for (int b = 0; b < 4; ++b) f.at(e + 8 + b) = uint8_t(value >> (8 * b));
    return;
  }
  // No entry had the tag; FAIL records a fatal failure but returns only from this helper, not from
  // the calling test.
  FAIL() << "tag " << tag << " not found";
}

class TiffWriter : public WriterTest {
 protected:
  // Each test starts from WriterTest's config, set to TIFF output with page type 1 (one file per
  // page).
  void SetUp() override {
    WriterTest::SetUp();
    cfg.FileFormat = FF_TIFF;
    cfg.nFilePageType = 1;
  }
  // Ends any document a test left started, so the next test does not begin with an open file.
  void TearDown() override { TIFF_EndDoc(&cfg); }

  // One file per page.
  bool SaveSingle(WriterPage& page, const std::string& path) {
    // Set again on every call because SaveJob leaves cfg.nFilePageType at the job's page type.
    cfg.nFilePageType = 1;
    return TIFF_SavePage(&cfg, page.get(), str_FromUtf8(path).c_str());
  }
  // A whole multi-page job (pagetype 0 or 2), the job's path set up as page saving does.
  bool SaveJob(std::vector<WriterPage*> pages, const std::string& path, uint8_t pageType) {
    cfg.nFilePageType = pageType;
    const std::u16string p = str_FromUtf8(path);
    // The current output path, history folder and a one-entry file list are set before
    // TIFF_StartDoc, so a test can see whether the writer moved the job to another file name.
    str_Copy(g_trevnsrvdata.szCurOutputPath, p);
    str_Copy(g_printercfg.szHistFolder, str_FromUtf8(dir));
    filelist_Reset(&g_filelist);
    filelist_Append(&g_filelist, p, g_printercfg.szHistFolder);
    bool ok = TIFF_StartDoc(&cfg, p.c_str());
    // Every page is saved even after a failure, because the call comes before && ok; the result is
    // false if any page failed.
    for (WriterPage* page : pages) ok = TIFF_SavePage(&cfg, page->get(), p.c_str()) && ok;
    // Runs even when TIFF_StartDoc failed, as a job that ends after a failed start would.
    TIFF_EndDoc(&cfg);
    return ok;
  }
};

}  // namespace

TEST_F(TiffWriter, A4FaxPageWithG4AdjustWidthAndForceFaxDpi) {
  // A 216-byte row is 1728 pixels, already a fax width, so adjustwidth keeps it.
  WriterPage page = BwPage(216, 400, 1, 204, 196);
  cfg.nCompressMethod = C_G4;
  cfg.TIFF_FX_FAX_Width = 1;
  cfg.FAX_DPI_Mode_Enable = 1;
  const std::string path = Path("a4.tif");
  ASSERT_TRUE(SaveSingle(page, path));
  auto dirs = ReadTiff(path);
  ASSERT_EQ(dirs.size(), 1u);
  const Dir& d = dirs[0];
  EXPECT_EQ(d.width, 1728u);
  EXPECT_EQ(d.length, 400u);
  EXPECT_EQ(d.compression, COMPRESSION_CCITTFAX4);
  EXPECT_FLOAT_EQ(d.xres, 204.f);
  EXPECT_FLOAT_EQ(d.yres, 196.f);
  EXPECT_EQ(d.resUnit, RESUNIT_INCH);
  // MINISWHITE is why the rows read back are expected to be the page bytes inverted.
  EXPECT_EQ(d.photometric, PHOTOMETRIC_MINISWHITE);
  EXPECT_TRUE(d.hasSubfileType && d.subfileType == FILETYPE_PAGE);
  EXPECT_TRUE(d.hasOrientation && d.orientation == ORIENTATION_TOPLEFT);
  // The fill order when TIFF_ReverseBitOrder is left as WriterTest sets it; FaxOptionTags sets it
  // to 1 and gets MSB2LSB.
  EXPECT_EQ(d.fillOrder, FILLORDER_LSB2MSB);
  EXPECT_EQ(d.bps, 1);
  EXPECT_EQ(d.spp, 1);
  EXPECT_EQ(d.planar, PLANARCONFIG_CONTIG);
  EXPECT_TRUE(d.hasG4 && d.group4 == 0u);
  // No PAGENUMBER while cfg.PageNumber is not set in this test; SinglePageFaxFileIsPageOneOfOne
  // sets it and gets page 0 of 1.
  EXPECT_FALSE(d.hasPageNumber);
  EXPECT_FALSE(d.hasSoftware);
  ASSERT_TRUE(d.hasDateTime);
  EXPECT_TRUE(LooksLikeTiffDateTime(d.dateTime)) << d.dateTime;
  // Within one year of the clock, so a run that crosses New Year still passes.
  EXPECT_NEAR(std::stoi(d.dateTime.substr(0, 4)), clk_Now().year, 1);
  ASSERT_TRUE(d.rowsOk);
  for (uint32_t r = 0; r < 400; ++r) ASSERT_EQ(d.rows[r], Inverted(page.Row(r), 216)) << r;
  // Log lines of the fax path. Lines=2200 is logged even though height adjustment is off, and
  // min(400, 400)=400 shows all 400 page rows were copied.
  for (const char* line : {"FAXTIFF_SaveFile_BW:", "TIFF_FX_FAX_Width=1", "TIFF_FX_FAX_Height=0",
                           "TIFF_FX_FAX_Lines=2200", "newbyteswidth=216", "nBytesWidth=216",
                           "FAXTIFF_SaveFile_Downsize: min(400, 400)=400"})
    EXPECT_TRUE(env.LogHas(line)) << line;
  ExpectTiffinfoAccepts(path);
}

TEST_F(TiffWriter, AdjustWidthWidensOrCutsToTheNearestFaxWidth) {
  struct Case {
    int32_t xdpi;
    uint32_t stride;
    uint8_t compression;
    uint32_t width;
  } cases[] = {
      {200, 212, C_G3, 1728},        // 1696: 32 white columns on the right
      {200, 224, C_G4, 1728},        // 1792: cut
      {200, 238, C_G3, 2048},        // 1904: nearer 2048 than 1728
      {200, 236, C_G4, 1728},        // 1888: halfway, the smaller width wins
      {204, 304, C_G4, 2432},        // 2432 exactly
      {300, 310, C_G4, 2592},        // 2480 at 300 DPI
      {400, 413, C_G3, 3456},        // 3304 above 300 DPI
      {200, 212, C_PACKBITS, 1696},  // not a fax compression: unchanged
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.xdpi << " dpi, " << c.stride * 8 << " px");
    // The page is stride * 8 pixels wide with 120 rows at the case's horizontal DPI and 200 DPI
    // vertically.
    WriterPage page = BwPage(c.stride, 120, c.stride, c.xdpi, 200);
    cfg.nCompressMethod = c.compression;
    cfg.TIFF_FX_FAX_Width = 1;
    const std::string path =
        Path("w" + std::to_string(c.stride) + "_" + std::to_string(c.xdpi) + ".tif");
    env.ClearLog();
    ASSERT_TRUE(SaveSingle(page, path));
    auto dirs = ReadTiff(path);
    ASSERT_EQ(dirs.size(), 1u);
    EXPECT_EQ(dirs[0].width, c.width);
    EXPECT_EQ(dirs[0].length, 120u);
    ASSERT_TRUE(dirs[0].rowsOk);
    for (uint32_t r = 0; r < 120; ++r)
      ASSERT_EQ(dirs[0].rows[r], FileRowOf(page, r, c.width / 8, true)) << r;
    if (c.compression != C_PACKBITS) {
      EXPECT_TRUE(env.LogHas("newbyteswidth=" + std::to_string(c.width / 8)));
      EXPECT_TRUE(env.LogHas("nBytesWidth=" + std::to_string(c.stride)));
      // Upsize when the page has fewer bytes than the fax row, otherwise Downsize; an equal width
      // counts as Downsize, as in the 304-byte case at 2432 pixels.
      const char* fn = c.stride < c.width / 8 ? "Upsize" : "Downsize";
      EXPECT_TRUE(env.LogHas(std::string("FAXTIFF_SaveFile_") + fn + ": min(120, 120)=120"));
    } else {
      // PackBits never enters the fax path, so none of its log lines appear.
      EXPECT_FALSE(env.LogHas("FAXTIFF_SaveFile_BW:"));
    }
    ExpectTiffinfoAccepts(path);
  }
}

TEST_F(TiffWriter, AdjustHeightPadsToTheFaxLineCount) {
  struct Case {
    uint32_t rows;
    uint32_t adjust, lines;
    uint8_t compression;
    uint32_t length;
  } cases[] = {
      {2156, 1, 2200, C_G4, 2200},        // 44 white rows added
      {1000, 1, 2200, C_G3, 2000},        // at most twice the page
      {1000, 1, 200, C_G4, 1000},         // 200 lines or fewer: no adjustment
      {1000, 0, 2200, C_G4, 1000},        // adjustheight off
      {1000, 1, 2200, C_PACKBITS, 1000},  // not a fax compression
      {2300, 1, 2200, C_G4, 2200},        // a longer page is cut
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rows << " rows, lineheight " << c.lines);
    // The page is 216 bytes (1728 pixels) wide, so only the height varies from case to case.
    WriterPage page = BwPage(216, c.rows, c.rows, 204, 196);
    cfg.nCompressMethod = c.compression;
    cfg.TIFF_FX_FAX_Height = c.adjust;
    cfg.TIFF_FX_FAX_Lines = c.lines;
    const std::string path =
        Path("h" + std::to_string(c.rows) + "_" + std::to_string(c.lines) + ".tif");
    env.ClearLog();
    ASSERT_TRUE(SaveSingle(page, path));
    auto dirs = ReadTiff(path);
    ASSERT_EQ(dirs.size(), 1u);
    EXPECT_EQ(dirs[0].length, c.length);
    ASSERT_TRUE(dirs[0].rowsOk);
    // Rows past the page are expected all zero, which is white under MINISWHITE; e.g. 2156 rows
    // padded to 2200 give 44 zero rows.
    for (uint32_t r = 0; r < c.length; ++r)
      ASSERT_EQ(dirs[0].rows[r], FileRowOf(page, r, 216, true)) << r;
    // The fax path runs when the length changed or when adjustment was asked for on a fax
    // compression with more than 200 lines. For example, {1000, 1, 2200, G3} gives length 2000 and
    // logs min(1000, 2000)=1000 rows copied.
    if (c.length != c.rows || (c.adjust && c.lines > 200 && c.compression != C_PACKBITS)) {
      EXPECT_TRUE(env.LogHas("FAXTIFF_SaveFile_Downsize: min(" + std::to_string(c.rows) + ", " +
                             std::to_string(c.length) +
                             ")=" + std::to_string(std::min(c.rows, c.length))));
    } else {
      // Height left alone: the page skips the fax path, and its log line is absent.
      EXPECT_FALSE(env.LogHas("FAXTIFF_SaveFile_BW:"));
    }
    ExpectTiffinfoAccepts(path);
  }
}

TEST_F(TiffWriter, WidthAndHeightAdjustedTogether) {
  // 212 bytes is 1696 pixels, widened to 1728; the 1000 rows are lengthened toward the configured
  // line count but capped at twice the page, 2000.
  WriterPage page = BwPage(212, 1000, 7, 200, 200);
  cfg.nCompressMethod = C_G4;
  cfg.TIFF_FX_FAX_Width = 1;
  cfg.TIFF_FX_FAX_Height = 1;
  const std::string path = Path("both.tif");
  ASSERT_TRUE(SaveSingle(page, path));
  auto dirs = ReadTiff(path);
  ASSERT_EQ(dirs.size(), 1u);
  EXPECT_EQ(dirs[0].width, 1728u);
  EXPECT_EQ(dirs[0].length, 2000u);
  // 216-byte expected rows: 4 zero bytes on the right of each row, and every row from 1000 on is
  // zero.
  for (uint32_t r = 0; r < 2000; ++r)
    ASSERT_EQ(dirs[0].rows[r], FileRowOf(page, r, 216, true)) << r;
  EXPECT_TRUE(env.LogHas("TIFF_FX_FAX_Height=1"));
  // Named Upsize because the width grew; min(1000, 2000)=1000 means the 1000 page rows are copied
  // into a 2000-row file.
  EXPECT_TRUE(env.LogHas("FAXTIFF_SaveFile_Upsize: min(1000, 2000)=1000"));
  ExpectTiffinfoAccepts(path);
}

TEST_F(TiffWriter, FaxResolutions) {
  struct Case {
    uint32_t force, faxdpi;
    uint8_t compression;
    float xres, yres;
  } cases[] = {
      {1, 0, C_G4, 204, 196},
      {1, 1, C_G4, 204, 98},
      {1, 1, C_G3, 204, 98},
      {0, 1, C_G4, 200, 300},        // the page's own
      {1, 1, C_PACKBITS, 200, 300},  // not a fax compression
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "force " << c.force << " faxdpi " << c.faxdpi << " comp "
                                    << int(c.compression));
    // A 200 x 300 DPI page. Forced fax resolution gives 204 x 196, or 204 x 98 with faxdpi 1;
    // otherwise the page's own values are written.
    WriterPage page = BwPage(216, 150, 3, 200, 300);
    cfg.nCompressMethod = c.compression;
    cfg.FAX_DPI_Mode_Enable = c.force;
    cfg.TIFF_FX_FAX_DPI = c.faxdpi;
    const std::string path = Path("dpi.tif");
    ASSERT_TRUE(SaveSingle(page, path));
    auto dirs = ReadTiff(path);
    ASSERT_EQ(dirs.size(), 1u);
    EXPECT_FLOAT_EQ(dirs[0].xres, c.xres);
    EXPECT_FLOAT_EQ(dirs[0].yres, c.yres);
    ASSERT_EQ(dirs[0].length, 150u);
    // Only the resolution tags change: the 150 rows of 216 bytes are written as they are, without
    // resampling.
    for (uint32_t r = 0; r < 150; ++r) ASSERT_EQ(dirs[0].rows[r], Inverted(page.Row(r), 216)) << r;
  }
}

TEST_F(TiffWriter, FaxOptionTags) {
  // every option away from its default, on G3
  cfg.nCompressMethod = C_G3;
  // Written as it stands into GROUP3OPTIONS, as checked at 513.
  cfg.dwT4Options = 5;
  cfg.bBadFaxLines = 1;
  cfg.bCleanFaxData = 1;
  cfg.bNewSubfileType = 0;
  cfg.dwTiffOrientation = 0;
  // 1 gives FILLORDER_MSB2LSB, the opposite of the LSB2MSB seen when it is left as WriterTest sets
  // it.
  cfg.TIFF_ReverseBitOrder = 1;
  cfg.DateTime = 0;
  str_Copy(cfg.szSoftware, u"Trevn Fax \u00e9");
  WriterPage page = BwPage(216, 80, 4, 204, 196);
  ASSERT_TRUE(SaveSingle(page, Path("g3.tif")));
  auto dirs = ReadTiff(Path("g3.tif"));
  ASSERT_EQ(dirs.size(), 1u);
  Dir d = dirs[0];
  EXPECT_EQ(d.compression, COMPRESSION_CCITTFAX3);
  EXPECT_TRUE(d.hasG3 && d.group3 == 5u);
  // With bBadFaxLines set, BADFAXLINES is written as 0.
  EXPECT_TRUE(d.hasBadFaxLines && d.badFaxLines == 0u);
  EXPECT_TRUE(d.hasCleanFaxData && d.cleanFaxData == CLEANFAXDATA_CLEAN);
  // bNewSubfileType, dwTiffOrientation and DateTime set to 0 each drop their tag entirely.
  EXPECT_FALSE(d.hasSubfileType);
  EXPECT_FALSE(d.hasOrientation);
  EXPECT_FALSE(d.hasDateTime);
  EXPECT_EQ(d.fillOrder, FILLORDER_MSB2LSB);
  EXPECT_EQ(d.software, "Trevn Fax \xE9");  // Windows-1252
  for (uint32_t r = 0; r < 80; ++r) ASSERT_EQ(d.rows[r], Inverted(page.Row(r), 216)) << r;
  ExpectTiffinfoAccepts(Path("g3.tif"));

  // the fax tags are not written without a fax compression
  cfg.nCompressMethod = C_LZW;
  ASSERT_TRUE(SaveSingle(page, Path("lzw.tif")));
  d = ReadTiff(Path("lzw.tif")).at(0);
  // The Software tag is written on the fax path only, so it is also absent with LZW.
  EXPECT_FALSE(d.hasSoftware);
  EXPECT_FALSE(d.hasG3 || d.hasBadFaxLines || d.hasCleanFaxData);
  EXPECT_EQ(d.compression, COMPRESSION_LZW);
}

TEST_F(TiffWriter, FaxModeReachesTheG3Coder) {
  // Mode 0 ends the data with RTC; mode 1 leaves it out. The value is passed only with
  // forcefaxdpi or adjustwidth; otherwise the coder keeps its own default.
  WriterPage page = BwPage(216, 60, 5, 204, 196);
  cfg.nCompressMethod = C_G3;
  // Saves the same page with the given settings and returns its total stored strip bytes, or 0 if
  // the file has no directory.
  auto stripBytes = [&](uint32_t force, uint32_t adjustWidth, int32_t mode) {
    cfg.FAX_DPI_Mode_Enable = force;
    cfg.TIFF_FX_FAX_Width = adjustWidth;
    cfg.dwFaxMode = mode;
    EXPECT_TRUE(SaveSingle(page, Path("mode.tif")));
    auto dirs = ReadTiff(Path("mode.tif"));
    EXPECT_EQ(dirs.size(), 1u);
    return dirs.empty() ? 0 : dirs[0].stripBytes;
  };
  // RTC adds bytes at the end of the data, so mode 0 is larger whenever the mode reaches the
  // coder.
  EXPECT_GT(stripBytes(1, 0, 0), stripBytes(1, 0, 1));
  EXPECT_GT(stripBytes(0, 1, 0), stripBytes(0, 1, 1));
  // Without either option the coder keeps its own default, so both modes give the same size.
  EXPECT_EQ(stripBytes(0, 0, 0), stripBytes(0, 0, 1));
}

TEST_F(TiffWriter, InvertPhotometric) {
  struct Case {
    uint8_t compression;
    uint32_t invert, adjustWidth, stride;
    uint16_t photometric;
    bool rowsInverted;
  } cases[] = {
      {C_G4, 1, 0, 216, PHOTOMETRIC_MINISBLACK, false},
      {C_G3, 1, 0, 216, PHOTOMETRIC_MINISBLACK, false},
      {C_G4, 0, 0, 216, PHOTOMETRIC_MINISWHITE, true},
      {C_PACKBITS, 1, 0, 216, PHOTOMETRIC_MINISWHITE, true},  // fax only
      {C_G4, 1, 1, 212, PHOTOMETRIC_MINISBLACK, false},       // added columns are black
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "comp " << int(c.compression) << " invert " << c.invert);
    cfg.nCompressMethod = c.compression;
    // Applies only to fax compressions; the PackBits case stays MINISWHITE.
    cfg.bInvertPhotometric = c.invert;
    cfg.TIFF_FX_FAX_Width = c.adjustWidth;
    WriterPage page = BwPage(c.stride, 90, 6, 200, 200);
    ASSERT_TRUE(SaveSingle(page, Path("inv.tif")));
    auto dirs = ReadTiff(Path("inv.tif"));
    ASSERT_EQ(dirs.size(), 1u);
    EXPECT_EQ(dirs[0].photometric, c.photometric);
    // The 212-byte page is widened to 1728 pixels; the other pages are 216 bytes and already that
    // wide.
    ASSERT_EQ(dirs[0].width, 1728u);
    for (uint32_t r = 0; r < 90; ++r)
      ASSERT_EQ(dirs[0].rows[r], FileRowOf(page, r, 216, c.rowsInverted)) << r;
    ExpectTiffinfoAccepts(Path("inv.tif"));
  }
}

TEST_F(TiffWriter, CompressionAndLayoutPerPageKind) {
  // Kind order matches the rows of the expected table and of the photometric array below. In TIFF
  // codes, settings 1 and 2 give G3 (3) and G4 (4) only for 1-bit pages; other kinds and setting 7
  // fall back to PackBits (32773), setting 4 gives 32946 (Deflate), setting 6 gives LZW (5), and
  // setting 5 gives JPEG (7) only for RGB.
  const uint32_t kinds[] = {PAGE_BW, PAGE_PALETTE, PAGE_GREY, PAGE_RGB};
  // compression code by setting 0..7 (7: not a known setting), per kind
  const uint16_t expected[4][8] = {
      {1, 3, 4, 32773, 32946, 32773, 5, 32773},
      {1, 32773, 32773, 32773, 32946, 32773, 5, 32773},
      {1, 32773, 32773, 32773, 32946, 32773, 5, 32773},
      {1, 32773, 32773, 32773, 32946, 7, 5, 32773},
  };
  // the files Pillow and MuPDF read at the end, each reader started once for all of them
  struct ToRead {
    std::string path;
    std::vector<uint8_t> want;
    bool jpeg;
  };
  std::vector<ToRead> toRead;
  for (int k = 0; k < 4; ++k) {
    for (uint8_t method = 0; method < 8; ++method) {
      SCOPED_TRACE(testing::Message() << "kind " << kinds[k] << " compression " << int(method));
      // The 1-bit page is 8 bytes (64 pixels) wide; the byte pages are 61 pixels wide, so their
      // rows have no padding to a byte boundary.
      WriterPage page =
          kinds[k] == PAGE_BW ? BwPage(8, 40, k * 10 + method) : BytePage(kinds[k], 61, 40, 5, method);
      cfg.nCompressMethod = method;
      cfg.ImageColor = kinds[k];
      const std::string path =
          Path("k" + std::to_string(k) + "m" + std::to_string(method) + ".tif");
      ASSERT_TRUE(SaveSingle(page, path));
      auto dirs = ReadTiff(path);
      ASSERT_EQ(dirs.size(), 1u);
      const Dir& d = dirs[0];
      EXPECT_EQ(d.compression, expected[k][method]);
      EXPECT_EQ(d.width, kinds[k] == PAGE_BW ? 64u : 61u);
      EXPECT_EQ(d.length, 40u);
      EXPECT_FLOAT_EQ(d.xres, float(page.img.nXDpi));
      EXPECT_FLOAT_EQ(d.yres, float(page.img.nYDpi));
      EXPECT_TRUE(d.hasSubfileType && d.subfileType == FILETYPE_PAGE);
      EXPECT_TRUE(d.hasOrientation && d.orientation == ORIENTATION_TOPLEFT);
      // fill order is a matter of 1-bit data only
      EXPECT_EQ(d.hasFillOrder, kinds[k] == PAGE_BW);
      if (kinds[k] == PAGE_BW) {
        EXPECT_EQ(d.fillOrder, FILLORDER_LSB2MSB);
      }
      EXPECT_EQ(d.bps, kinds[k] == PAGE_BW ? 1 : 8);
      EXPECT_EQ(d.spp, kinds[k] == PAGE_RGB ? 3 : 1);
      EXPECT_EQ(d.hasColorMap, kinds[k] == PAGE_PALETTE);
      ASSERT_TRUE(d.rowsOk);
      // Taken from the table, so only RGB with setting 5 counts as JPEG.
      const bool jpeg = expected[k][method] == COMPRESSION_JPEG;
      const uint16_t photometric[4] = {PHOTOMETRIC_MINISWHITE, PHOTOMETRIC_PALETTE,
                                       PHOTOMETRIC_MINISBLACK,
                                       uint16_t(jpeg ? PHOTOMETRIC_YCBCR : PHOTOMETRIC_RGB)};
      EXPECT_EQ(d.photometric, photometric[k]);
      if (d.hasColorMap) {
        // Colour map entries are 16-bit, so each 8-bit palette value is scaled by 257: 255 becomes
        // 65535 and 0 stays 0.
        EXPECT_EQ(d.colorMap[0][255], 65535);
        EXPECT_EQ(d.colorMap[1][0], 65535);
        for (int i = 0; i < 256; ++i) {
          ASSERT_EQ(d.colorMap[0][i], page.img.red[i] * 257) << i;
          ASSERT_EQ(d.colorMap[1][i], page.img.green[i] * 257) << i;
          ASSERT_EQ(d.colorMap[2][i], page.img.blue[i] * 257) << i;
        }
      }
      // 8 bytes for a 1-bit row, 183 for 61 RGB pixels, and 61 for palette or grey.
      const size_t rowBytes = kinds[k] == PAGE_BW ? 8 : kinds[k] == PAGE_RGB ? 61 * 3 : 61;
      int maxError = 0;
      for (uint32_t r = 0; r < 40; ++r) {
        ASSERT_EQ(d.rows[r].size(), rowBytes);
        if (kinds[k] == PAGE_BW) {
          ASSERT_EQ(d.rows[r], Inverted(page.Row(r), 8)) << r;
        } else if (!jpeg) {
          ASSERT_EQ(d.rows[r], std::vector<uint8_t>(page.Row(r), page.Row(r) + rowBytes)) << r;
        } else {
          for (size_t i = 0; i < rowBytes; ++i)
            maxError = std::max(maxError, std::abs(d.rows[r][i] - page.Row(r)[i]));
        }
      }
      if (jpeg) {
        EXPECT_LE(maxError, 24) << "JPEG at quality 75";
      }
      ExpectTiffinfoAccepts(path);
      // Reads row 0 only: the first rowBytes of strip 0 must match the page's first row. 1-bit
      // pages are skipped because their stored bytes are inverted.
      if (method == C_NONE && kinds[k] != PAGE_BW) {
        // uncompressed bytes on disk are the page's bytes, for readers that take them as such
        TIFF* tif = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        std::vector<uint8_t> raw(rowBytes);
        EXPECT_EQ(TIFFReadRawStrip(tif, 0, raw.data(), tmsize_t(rowBytes)), tmsize_t(rowBytes));
        TIFFClose(tif);
        EXPECT_EQ(raw, std::vector<uint8_t>(page.Row(0), page.Row(0) + rowBytes));
      }
      // Records the pixels an outside reader should produce for this file, at the width written to
      // the file.
      toRead.push_back({path, PrintedRgb(page, d.width), jpeg});
    }
  }
  // Pillow and MuPDF open each file and read the page's pixels (JPEG: near them)
  std::vector<std::string> paths;
  std::vector<MupdfItem> items;
  for (const ToRead& t : toRead) {
    paths.push_back(t.path);
    items.push_back({t.path, 0});
  }
  // Each reader is started once for all files, and its results come back in the order of toRead.
  const std::vector<Decoded> byPillow = reader_PillowAll(paths), byMupdf = reader_MupdfAll(items);
  for (size_t i = 0; i < toRead.size(); ++i) {
    for (const Decoded* got : {&byPillow[i], &byMupdf[i]}) {
      ASSERT_TRUE(got->ok) << toRead[i].path << ": " << got->error;
      const PixelDiff diff = reader_Compare(toRead[i].want, *got);
      // Lossless files must match exactly; JPEG files are allowed a worst difference of 32 and a
      // mean of 2.
      EXPECT_LE(diff.worst, toRead[i].jpeg ? 32 : 0) << toRead[i].path;
      EXPECT_LE(diff.mean, toRead[i].jpeg ? 2.0 : 0) << toRead[i].path;
    }
  }
}

TEST_F(TiffWriter, RowsPerStrip) {
  struct Case {
    uint32_t kind;
    uint8_t compression;
    uint8_t mode;
    uint32_t rowsPerStrip;  // 0: the library's default, more than 1 row and less than the page
  } cases[] = {
      {PAGE_BW, C_G4, 0, 0},     {PAGE_BW, C_G4, 1, 300},    {PAGE_BW, C_G4, 2, 1},
      {PAGE_GREY, C_LZW, 0, 0},  {PAGE_GREY, C_LZW, 1, 300}, {PAGE_GREY, C_LZW, 2, 1},
      {PAGE_RGB, C_ZIP, 2, 1},   {PAGE_RGB, C_JPEG, 0, 0},   {PAGE_RGB, C_JPEG, 1, 300},
      {PAGE_RGB, C_JPEG, 2, 16},  // the JPEG coder needs whole 16-row blocks
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "kind " << c.kind << " comp " << int(c.compression) << " mode " << int(c.mode));
    // 300 rows, so the strip modes are easy to tell apart: 216 bytes for the 1-bit page and 700
    // pixels for byte pages.
    WriterPage page = c.kind == PAGE_BW ? BwPage(216, 300, 8) : BytePage(c.kind, 700, 300, 5, 8);
    cfg.nCompressMethod = c.compression;
    // Mode 1 puts the whole page in one strip (300 rows); mode 2 puts one row in each strip,
    // except that JPEG rounds up to 16 rows.
    cfg.nRowsPerStrip = c.mode;
    ASSERT_TRUE(SaveSingle(page, Path("rps.tif")));
    auto dirs = ReadTiff(Path("rps.tif"));
    ASSERT_EQ(dirs.size(), 1u);
    const Dir& d = dirs[0];
    if (c.rowsPerStrip) {
      EXPECT_EQ(d.rowsPerStrip, c.rowsPerStrip);
    } else {
      EXPECT_GT(d.rowsPerStrip, 1u);
      EXPECT_LT(d.rowsPerStrip, 300u);
    }
    // The strip count is the row count divided by rows per strip, rounded up; e.g. 16 rows per
    // strip gives 19 strips, the last holding 12 rows.
    EXPECT_EQ(d.strips, (300 + d.rowsPerStrip - 1) / d.rowsPerStrip);
    ASSERT_TRUE(d.rowsOk);
    // JPEG rows are lossy, so they are only checked for decoding and by tiffinfo.
    if (c.compression != C_JPEG) {
      for (uint32_t r = 0; r < 300; ++r) {
        auto want = c.kind == PAGE_BW
                        ? Inverted(page.Row(r), 216)
                        : std::vector<uint8_t>(page.Row(r), page.Row(r) + d.rows[r].size());
        ASSERT_EQ(d.rows[r], want) << r;
      }
    }
    ExpectTiffinfoAccepts(Path("rps.tif"));
  }
}

// The raw strips of the first directory.
std::vector<std::vector<uint8_t>> RawStrips(const std::string& path) {
  std::vector<std::vector<uint8_t>> strips;
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return strips;
  for (uint32_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
    // The buffer is sized from the stored byte count; a short read empties it, so the comparison
    // fails instead of passing on stale bytes.
    std::vector<uint8_t> data(TIFFGetStrileByteCount(tif, s));
    if (TIFFReadRawStrip(tif, s, data.data(), tmsize_t(data.size())) != tmsize_t(data.size()))
      data.clear();
    strips.push_back(std::move(data));
  }
  TIFFClose(tif);
  return strips;
}

// The writer codes G4 pages itself; its strips are byte for byte what libtiff's own coder
// makes of the same file rows, in either bit order, any strip size, on pages tall enough to be
// shared between threads, and on pages widened, cut or lengthened to fax sizes.
TEST_F(TiffWriter, G4StripsAreLibtiffsCoding) {
  // stride and rows give the page size in bytes and rows; stripMode is nRowsPerStrip; faxWidth and
  // faxLines turn on width adjustment and the line count.
  struct Case {
    uint32_t stride, rows;
    uint8_t stripMode;
    int32_t fillOrder, invertPhotometric;
    uint32_t faxWidth, faxLines;
  } cases[] = {
      {310, 1200, 0, 2, 0, 0, 0}, {310, 1200, 0, 1, 0, 0, 0},    {216, 700, 1, 2, 0, 0, 0},
      {77, 600, 2, 1, 0, 0, 0},   {216, 300, 0, 2, 1, 0, 0},     {1, 3, 0, 2, 0, 0, 0},
      {200, 900, 0, 2, 0, 1, 0},  {236, 900, 0, 2, 1, 1, 0},     // widened, cut to 1728
      {216, 700, 0, 1, 0, 0, 1100}, {212, 600, 1, 2, 1, 1, 1000},  // lengthened
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.stride << "x" << c.rows << " strips " << int(c.stripMode)
                                    << " fill " << c.fillOrder << " inv " << c.invertPhotometric
                                    << " fax " << c.faxWidth << "/" << c.faxLines);
    // Pages range from 8 x 3 pixels up to 310 bytes x 1200 rows, for 1-bit G4 at the fax
    // resolution.
    WriterPage page = BwPage(c.stride, c.rows, c.stride + c.rows, 204, 196);
    cfg.nCompressMethod = C_G4;
    cfg.nRowsPerStrip = c.stripMode;
    cfg.TIFF_ReverseBitOrder = c.fillOrder;
    cfg.bInvertPhotometric = c.invertPhotometric;
    cfg.TIFF_FX_FAX_Width = c.faxWidth;
    cfg.TIFF_FX_FAX_Height = c.faxLines != 0;
    cfg.TIFF_FX_FAX_Lines = c.faxLines;
    ASSERT_TRUE(SaveSingle(page, Path("ours.tif")));
    auto ours = ReadTiff(Path("ours.tif"));
    ASSERT_EQ(ours.size(), 1u);
    const Dir& d = ours[0];
    EXPECT_EQ(d.width, c.faxWidth ? 1728u : c.stride * 8);
    // Lengthening is capped at twice the page: 700 rows at 1100 lines gives min(1100, 1400)=1100.
    EXPECT_EQ(d.length, c.faxLines ? std::min(c.faxLines, 2 * c.rows) : c.rows);

    // The reference file repeats the tags that affect the G4 stream and the strip boundaries:
    // width, length, photometric, fill order and rows per strip.
    TIFF* tif = TIFFOpen(Path("ref.tif").c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, d.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, d.length);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, d.photometric);
    TIFFSetField(tif, TIFFTAG_FILLORDER, d.fillOrder);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, d.rowsPerStrip);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    // Rows are inverted when the writer stored MINISWHITE, so both files encode the same bits.
    const bool invert = d.photometric == PHOTOMETRIC_MINISWHITE;
    for (uint32_t r = 0; r < d.length; ++r) {
      // The same padding, cutting and zero rows past the page as the writer's fax sizing, so
      // libtiff codes exactly the rows the file holds.
      auto row = FileRowOf(page, r, d.width / 8, invert);
      ASSERT_GE(TIFFWriteScanline(tif, row.data(), r, 0), 0);
    }
    TIFFClose(tif);

    auto want = RawStrips(Path("ref.tif"));
    auto got = RawStrips(Path("ours.tif"));
    ASSERT_EQ(got.size(), want.size());
    // Strip by strip, the bytes must be identical, not only the decoded result.
    for (size_t s = 0; s < want.size(); ++s) ASSERT_EQ(got[s], want[s]) << "strip " << s;
    ExpectTiffinfoAccepts(Path("ours.tif"));
  }
}

TEST_F(TiffWriter, MultiPageFileHasOneDirectoryPerPage) {
  struct Case {
    uint32_t kind;
    uint8_t compression;
  } cases[] = {{PAGE_BW, C_G4},
               {PAGE_BW, C_G3},
               {PAGE_GREY, C_ZIP},
               {PAGE_RGB, C_JPEG},
               {PAGE_PALETTE, C_LZW}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " comp " << int(c.compression));
    std::vector<WriterPage> pages;
    // Each page has its own size, so a directory mixed up with another shows up in the length or
    // width check.
    for (uint32_t i = 0; i < 3; ++i)
      pages.push_back(c.kind == PAGE_BW ? BwPage(200 + 8 * i, 100 + 50 * i, i)
                                        : BytePage(c.kind, 90 + i, 70 + i, 5, i));
    cfg.nCompressMethod = c.compression;
    cfg.PageNumber = 1;
    const std::string path = Path("multi.tif");
    // Page type 0: the whole job goes into one file, with one directory per page.
    ASSERT_TRUE(SaveJob({&pages[0], &pages[1], &pages[2]}, path, 0));
    auto dirs = ReadTiff(path);
    ASSERT_EQ(dirs.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      const WriterPage& p = pages[i];
      const Dir& d = dirs[i];
      EXPECT_EQ(d.length, p.img.dwHeight);
      // 1-bit pages are stride * 8 pixels wide; byte pages keep their pixel width.
      EXPECT_EQ(d.width, c.kind == PAGE_BW ? p.img.dwStride * 8 : p.img.dwWidth);
      const bool fax = c.compression == C_G3 || c.compression == C_G4;
      // PAGENUMBER is written only with a fax compression, even with cfg.PageNumber set.
      EXPECT_EQ(d.hasPageNumber, fax);
      if (fax) {
        // The page index is zero-based, and the total counts every page of the job.
        EXPECT_EQ(d.pageNo, i);
        EXPECT_EQ(d.pageTotal, 3);
      }
      ASSERT_TRUE(d.rowsOk);
      if (c.compression == C_JPEG) continue;
      for (uint32_t r = 0; r < p.img.dwHeight; ++r) {
        auto want = c.kind == PAGE_BW ? Inverted(p.Row(r), p.img.dwStride)
                                      : std::vector<uint8_t>(p.Row(r), p.Row(r) + d.rows[r].size());
        ASSERT_EQ(d.rows[r], want) << i << "/" << r;
      }
    }
    ExpectTiffinfoAccepts(path);
    // Removed so the next case's job starts without this file in place.
    std::filesystem::remove(path);
  }
}

TEST_F(TiffWriter, AppendedPagesAreNumberedAcrossTheFile) {
  struct Case {
    uint8_t compression;
    uint32_t firstJobNumbers;  // pagenumber of the job that made the file
  } cases[] = {{C_G4, 1}, {C_G3, 1}, {C_G4, 0}, {C_G3, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "comp " << int(c.compression) << " first job pagenumber " << c.firstJobNumbers);
    std::vector<WriterPage> pages;
    for (uint32_t i = 0; i < 5; ++i) pages.push_back(BwPage(216, 180 + i, 40 + i, 204, 196));
    const std::string path = Path("append.tif");
    // Removed so the first job creates a new file instead of meeting the previous case's file.
    std::filesystem::remove(path);
    cfg.nCompressMethod = c.compression;
    cfg.PageNumber = c.firstJobNumbers;
    ASSERT_TRUE(SaveJob({&pages[0], &pages[1], &pages[2]}, path, 0));
    auto before = ReadTiff(path);
    ASSERT_EQ(before.size(), 3u);
    // Page type 2 appends pages 3 and 4 to the existing three-page file, with numbering turned on
    // for this job.
    cfg.PageNumber = 1;
    ASSERT_TRUE(SaveJob({&pages[3], &pages[4]}, path, 2));
    EXPECT_EQ(str_ToUtf8(g_trevnsrvdata.szCurOutputPath), path);  // the job kept its file
    auto dirs = ReadTiff(path);
    // Whether or not the first job wrote page numbers, all five directories end up numbered 0 to 4
    // of 5.
    ASSERT_EQ(dirs.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
      ASSERT_TRUE(dirs[i].hasPageNumber) << i;
      EXPECT_EQ(dirs[i].pageNo, i);
      EXPECT_EQ(dirs[i].pageTotal, 5);
      ASSERT_TRUE(dirs[i].rowsOk);
      ASSERT_EQ(dirs[i].length, pages[i].img.dwHeight);
      for (uint32_t r = 0; r < dirs[i].length; ++r)
        ASSERT_EQ(dirs[i].rows[r], Inverted(pages[i].Row(r), 216)) << i << "/" << r;
    }
    // directories holding the placeholder are numbered where they stand
    if (c.firstJobNumbers) {
      for (size_t i = 0; i < 3; ++i) EXPECT_EQ(dirs[i].offset, before[i].offset) << i;
    }
    ExpectTiffinfoAccepts(path);
  }
}

TEST_F(TiffWriter, SinglePageFaxFileIsPageOneOfOne) {
  cfg.nCompressMethod = C_G4;
  cfg.PageNumber = 1;
  WriterPage page = BwPage(216, 50, 11, 204, 196);
  ASSERT_TRUE(SaveSingle(page, Path("one.tif")));
  auto dirs = ReadTiff(Path("one.tif"));
  ASSERT_EQ(dirs.size(), 1u);
  EXPECT_TRUE(dirs[0].hasPageNumber);
  // A lone fax page is index 0 of a total of 1.
  EXPECT_EQ(dirs[0].pageNo, 0);
  EXPECT_EQ(dirs[0].pageTotal, 1);
  ExpectTiffinfoAccepts(Path("one.tif"));
}

TEST_F(TiffWriter, FileLeftOpenIsClosedByTheNextJob) {
  cfg.nCompressMethod = C_G4;
  cfg.PageNumber = 1;
  // Page type 0 opens the file at TIFF_StartDoc instead of at the first page.
  cfg.nFilePageType = 0;
  WriterPage page = BwPage(216, 30, 12);
  const std::u16string first = str_FromUtf8(Path("first.tif")),
                       second = str_FromUtf8(Path("second.tif"));
  ASSERT_TRUE(TIFF_StartDoc(&cfg, first.c_str()));
  ASSERT_TRUE(TIFF_SavePage(&cfg, page.get(), first.c_str()));
  // no END_DOC: the next job's START_DOC closes the file as it stands
  ASSERT_TRUE(TIFF_StartDoc(&cfg, second.c_str()));
  auto dirs = ReadTiff(Path("first.tif"));
  ASSERT_EQ(dirs.size(), 1u);
  EXPECT_EQ(dirs[0].pageTotal, 0);  // the placeholder, never numbered
  for (uint32_t r = 0; r < 30; ++r) ASSERT_EQ(dirs[0].rows[r], Inverted(page.Row(r), 216));
  // The second document is open now, and the page goes into second.tif.
  ASSERT_TRUE(TIFF_SavePage(&cfg, page.get(), second.c_str()));
  TIFF_EndDoc(&cfg);
  EXPECT_EQ(ReadTiff(Path("second.tif")).size(), 1u);
  // first.tif, though never ended, must still be readable to the end by tiffinfo.
  ExpectTiffinfoAccepts(Path("first.tif"));
}

TEST_F(TiffWriter, MultiPageFileThatCannotBeCreated) {
  for (uint8_t pageType : {0, 2}) {
    SCOPED_TRACE(testing::Message() << "pagetype " << int(pageType));
    env.ClearLog();
    // The missing folder does not exist under the test directory, so the file cannot be created.
    const std::string path = dir + "/missing/job.tif";
    cfg.nFilePageType = pageType;
    EXPECT_FALSE(TIFF_StartDoc(&cfg, str_FromUtf8(path).c_str()));
    // The log line carries the function name, the path and the system's error text.
    EXPECT_TRUE(LogHasLineWith(env, {"TIFF_StartDoc", path, "No such file or directory"}));
    WriterPage page = BwPage(216, 20, 1);
    // With no file open the page cannot be saved, and nothing is created at the path.
    EXPECT_FALSE(TIFF_SavePage(&cfg, page.get(), str_FromUtf8(path).c_str()));
    TIFF_EndDoc(&cfg);
    EXPECT_FALSE(std::filesystem::exists(path));
  }
  // one file per page: nothing is opened at START_DOC
  cfg.nFilePageType = 1;
  // Nothing is opened at start with page type 1, so even an empty path succeeds.
  EXPECT_TRUE(TIFF_StartDoc(&cfg, u""));
}

TEST_F(TiffWriter, DamagedFileIsNotAppendedTo) {
  // a sound 3-page file to damage
  std::vector<WriterPage> pages;
  for (uint32_t i = 0; i < 5; ++i) pages.push_back(BwPage(216, 200, 60 + i, 204, 196));
  cfg.nCompressMethod = C_G4;
  cfg.PageNumber = 1;
  const std::string sound = Path("sound.tif");
  ASSERT_TRUE(SaveJob({&pages[0], &pages[1], &pages[2]}, sound, 0));
  // The bytes of a good three-page file, cut below to make the damaged cases.
  const std::vector<uint8_t> full = ReadBytes(sound);
  // a directory that reads well but whose image data runs past the end of the file
  cfg.nRowsPerStrip = 1;
  ASSERT_TRUE(SaveSingle(pages[0], Path("onestrip.tif")));
  std::vector<uint8_t> longStrip = ReadBytes(Path("onestrip.tif"));
  // A byte count equal to the whole file size, starting at the strip's offset, must run past the
  // end of the file.
  PatchFirstDirectory(longStrip, TIFFTAG_STRIPBYTECOUNTS, uint32_t(longStrip.size()));

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* reason;
  } cases[] = {
      {"half", std::vector<uint8_t>(full.begin(), full.begin() + full.size() / 2), "directory 1"},
      {"tail", std::vector<uint8_t>(full.begin(), full.end() - 100), "directory 2"},
      {"text", std::vector<uint8_t>{'n', 'o', 't', ' ', 'a', ' ', 't', 'i', 'f', 'f', '\n'},
       "Not a TIFF"},
      {"strip", longStrip, "beyond the end of the file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path(std::string(c.name) + ".tif");
    // The name the writer turns to when the file at path cannot be appended to.
    const std::string other = Path(std::string(c.name) + " (1).tif");
    WriteBytes(path, c.bytes.data(), c.bytes.size());
    env.ClearLog();
    // The job still succeeds; its pages are written to the other name.
    ASSERT_TRUE(SaveJob({&pages[3], &pages[4]}, path, 2));
    // The damaged file is left exactly as it was written.
    EXPECT_EQ(ReadBytes(path), c.bytes);  // untouched
    EXPECT_EQ(str_ToUtf8(g_trevnsrvdata.szCurOutputPath), other);
    // The file list still has one entry, now pointing at the new name.
    ASSERT_EQ(filelist_Count(&g_filelist), 1u);
    EXPECT_EQ(str_ToUtf8(filelist_FullPath(&g_filelist, 0, g_printercfg.szHistFolder)), other);
    EXPECT_TRUE(LogHasLineWith(env, {"TIFF_StartDoc", path, other, c.reason}));
    auto dirs = ReadTiff(other);
    ASSERT_EQ(dirs.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      // The new file holds only this job, numbered 0 and 1 of 2.
      EXPECT_EQ(dirs[i].pageNo, i);
      EXPECT_EQ(dirs[i].pageTotal, 2);
      for (uint32_t r = 0; r < 200; ++r)
        ASSERT_EQ(dirs[i].rows[r], Inverted(pages[3 + i].Row(r), 216));
    }
    ExpectTiffinfoAccepts(other);
  }
}
