// What every format writer promises, as one table over format x page kind: a page it takes
// reads back through two independent decoders (Pillow, or for PDF the image poppler
// extracts; and MuPDF) and replaces a file of its name; a file in a missing folder is not created; a write that
// fails midway is reported and leaves no partial file; a page kind
// it does not take is refused; a quality above 100 codes as 100.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "common/pageimage.h"
#include "output/bmpwriter.h"
#include "output/gifwriter.h"
#include "output/jp2writer.h"
#include "output/jpegwriter.h"
#include "output/pdfwriter.h"
#include "output/pngwriter.h"
#include "output/tiffwriter.h"
#include "platform/filesink.h"
#include "settings/printerconfig.h"
#include "readers.h"
#include "testenv.h"
#include "writerpages.h"
#include "writertest.h"

namespace {

constexpr uint8_t kAllKinds = 0x0F;
constexpr uint8_t Kinds(std::initializer_list<uint32_t> kinds) {
  uint8_t m = 0;
  for (uint32_t k : kinds) m = uint8_t(m | 1u << k);
  return m;
}

struct Format {
  const char* name;
  bool (*save)(PrinterConfig*, PageImage*, const char16_t*);
  uint8_t compression;
  uint8_t kinds;           // page kinds it writes
  uint8_t lossyKinds;      // kinds coded lossily at quality 90
  uint8_t qualityKinds;    // kinds whose coding follows the quality
  bool storesQualityCap;   // a quality above 100 is stored back as 100
  const char* fn[4];       // the writer's name in its lines, by page kind
  const char* openLine;    // another line a file that cannot be created gives ("" none)
};

const Format kFormats[] = {
    // JPEG compression: 24-bit pages as JPEG, all others PackBits
    {"tiff", TIFF_SavePage, COMP_JPEG, kAllKinds, Kinds({PAGE_RGB}), Kinds({PAGE_RGB}), true,
     {"TIFF_SavePage", "TIFF_SavePage", "TIFF_SavePage", "TIFF_SavePage"}, "TIFF error: TIFFOpen: "},
    {"pdf", PDF_SavePage, COMP_NONE, kAllKinds, Kinds({PAGE_RGB}), Kinds({PAGE_RGB}), false,
     {"PDF_SavePage", "PDF_SavePage", "PDF_SavePage", "PDF_SavePage"}, ""},
    // RLE8 for the 8-bit pages
    {"bmp", BMP_SavePage, COMP_RLE8, kAllKinds, 0, 0, false,
     {"savebmp_1bit", "savebmp_rle8", "savebmp_rle8", "savebmp_24bit"}, ""},
    {"gif", GIF_SavePage, COMP_NONE, Kinds({PAGE_BW, PAGE_PALETTE, PAGE_GREY}), 0, 0, false,
     {"GIF_SavePage", "GIF_SavePage", "GIF_SavePage", "GIF_SavePage"}, ""},
    {"png", PNG_SavePage, COMP_NONE, kAllKinds, 0, 0, false,
     {"PNG_SavePage", "PNG_SavePage", "PNG_SavePage", "PNG_SavePage"}, ""},
    {"jpeg", JPEG_SavePage, COMP_NONE, Kinds({PAGE_GREY, PAGE_RGB}), Kinds({PAGE_GREY, PAGE_RGB}),
     Kinds({PAGE_GREY, PAGE_RGB}), true,
     {"JPEG_SavePage", "JPEG_SavePage", "JPEG_SavePage", "JPEG_SavePage"}, ""},
    {"jp2", JP2_SavePage, COMP_NONE, Kinds({PAGE_GREY, PAGE_RGB}), Kinds({PAGE_GREY, PAGE_RGB}),
     Kinds({PAGE_GREY, PAGE_RGB}), true,
     {"JP2_SavePage", "JP2_SavePage", "JP2_SavePage", "JP2_SavePage"}, "jas_stream_fopen failed"},
};

const char* const kKindNames[4] = {"bw", "palette", "grey", "rgb"};

struct Cell {
  const Format* format;
  uint32_t kind;
  bool Takes() const { return format->kinds >> kind & 1; }
  bool Lossy() const { return format->lossyKinds >> kind & 1; }
  bool Quality() const { return format->qualityKinds >> kind & 1; }
  const char* Fn() const { return format->fn[kind]; }
};

std::vector<Cell> Cells(bool (*keep)(const Cell&)) {
  std::vector<Cell> cells;
  for (const Format& f : kFormats)
    for (uint32_t kind = 0; kind < 4; ++kind)
      if (keep(Cell{&f, kind})) cells.push_back(Cell{&f, kind});
  return cells;
}

void PrintTo(const Cell& c, std::ostream* os) { *os << c.format->name << " " << kKindNames[c.kind]; }

std::string CellName(const testing::TestParamInfo<Cell>& info) {
  return std::string(info.param.format->name) + "_" + kKindNames[info.param.kind];
}

// The pages of the table: a 1728-pixel 1-bit page; 8-bit pages large enough for the PNG
// writer's two-band coding; a 24-bit page small enough for its row by row coding. Rows carry
// padding at their ends.
WriterPage TablePage(uint32_t kind) {
  if (kind == PAGE_BW) return BwPage(216, 300, 3);
  if (kind == PAGE_RGB) return BytePage(PAGE_RGB, 301, 200, 5, 4);
  return BytePage(kind, 600, 500, 5, 5);
}

// The width the file's image has: the page's own, in every format (the row padding is not
// part of the image).
uint32_t ImageWidth(const Cell&, const WriterPage& p) { return p.img.dwWidth; }

// Decodes a file to RGB with Pillow, which reads every format but PDF; of a PDF, the first
// image, extracted by poppler's pdfimages.
Decoded Decode(const Cell& c, const std::string& path) {
  if (std::string(c.format->name) != "pdf") return reader_Pillow(path);
  const CommandResult r = RunCommand("pdfimages -png '" + path + "' '" + path + "-img'");
  if (r.status != 0) {
    Decoded d;
    d.error = r.output;
    return d;
  }
  return reader_Pillow(path + "-img-000.png");
}

// The same with MuPDF, which reads every format: the file, or the image of a PDF's page.
Decoded DecodeWithMupdf(const Cell& c, const std::string& path) {
  return reader_Mupdf(path, std::string(c.format->name) == "pdf" ? 1 : 0);
}

class WriterContract : public WriterTest, public testing::WithParamInterface<Cell> {
 protected:
  void SetUp() override {
    WriterTest::SetUp();
    const Cell& c = GetParam();
    cfg.nFilePageType = 1;  // one file per page: every writer writes a whole file in its save
    cfg.ImageColor = c.kind;
    cfg.nCompressMethod = c.format->compression;
    cfg.nQFactor = 90;
  }
  void TearDown() override {
    FileSink::SetLimitForTests(UINT64_MAX);
    PDF_EndDoc(&cfg);
    TIFF_EndDoc(&cfg);
  }
  std::string FilePath(const std::string& stem) const { return Path(stem + "." + GetParam().format->name); }
  // Saves a fresh table page (writers may change the page they write).
  bool Save(const std::string& path) {
    WriterPage page = TablePage(GetParam().kind);
    return GetParam().format->save(&cfg, page.get(), str_FromUtf8(path).c_str());
  }
};

using RoundTrip = WriterContract;
using MissingFolder = WriterContract;
using FailureMidway = WriterContract;
using KindRefused = WriterContract;
using QualityCap = WriterContract;

}  // namespace

TEST_P(RoundTrip, DecodesToThePrintedPage) {
  const Cell& c = GetParam();
  const std::string path = FilePath("page");
  const std::vector<uint8_t> junk(3 << 20, 0x5A);  // a larger file of the name is replaced
  WriteBytes(path, junk.data(), junk.size());
  ASSERT_TRUE(Save(path));
  EXPECT_LT(std::filesystem::file_size(path), junk.size());
  const WriterPage page = TablePage(c.kind);
  const uint32_t width = ImageWidth(c, page);
  const std::vector<uint8_t> want = PrintedRgb(page, width);
  for (const Decoded& im : {Decode(c, path), DecodeWithMupdf(c, path)}) {
    ASSERT_TRUE(im.ok) << im.error;
    ASSERT_EQ(im.width, width);
    ASSERT_EQ(im.height, page.img.dwHeight);
    const PixelDiff diff = reader_Compare(want, im);
    if (c.Lossy()) {
      EXPECT_LE(diff.mean, 2.0);
      EXPECT_LE(diff.worst, 32);
    } else {
      EXPECT_EQ(diff.worst, 0);
    }
  }
}

TEST_P(MissingFolder, FileIsNotCreated) {
  const Cell& c = GetParam();
  const std::string path = Path("missing/page." + std::string(c.format->name));
  env.ClearLog();
  EXPECT_FALSE(Save(path));
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(LogHasLineWith(env, {std::string(c.Fn()) + ": cannot create " + path + ": ", "No such file or directory"}));
  if (*c.format->openLine) {
    EXPECT_TRUE(LogHasLineWith(env, {c.format->openLine}));
  }
}

// The file may not grow past half its size, then past 100 bytes (inside the headers): the
// page is reported failed, the partial file is gone, and the file from before stays as it was
// (the new one would have taken its place only once whole).
TEST_P(FailureMidway, LeavesNoPartialFile) {
  const Cell& c = GetParam();
  const std::string path = FilePath("cut");
  ASSERT_TRUE(Save(path));
  const uint64_t whole = std::filesystem::file_size(path);
  for (uint64_t limit : {whole / 2, uint64_t(100)}) {
    SCOPED_TRACE(testing::Message() << "limit " << limit << " of " << whole);
    WriteText(path, "old");
    env.ClearLog();
    FileSink::SetLimitForTests(limit);
    EXPECT_FALSE(Save(path));
    FileSink::SetLimitForTests(UINT64_MAX);
    EXPECT_EQ(ReadBytes(path), std::vector<uint8_t>({'o', 'l', 'd'}));
    const auto names = std::filesystem::directory_iterator(std::filesystem::path(path).parent_path());
    EXPECT_EQ(std::distance(std::filesystem::begin(names), std::filesystem::end(names)), 1);  // no partial file
    EXPECT_TRUE(LogHasLineWith(env, {c.Fn(), path, "File too large", "the partial file is removed"}));
  }
  ASSERT_TRUE(Save(path));
  EXPECT_EQ(std::filesystem::file_size(path), whole);
}

TEST_P(KindRefused, NothingIsWritten) {
  const Cell& c = GetParam();
  const std::string path = FilePath("refused");
  env.ClearLog();
  EXPECT_FALSE(Save(path));
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(LogHasLineWith(env, {c.Fn(), path, "kind " + std::to_string(c.kind)}));
}

// Quality 150 codes as 100 does, and the pixels show that the quality counts (10 differs).
TEST_P(QualityCap, Above100CodesAs100) {
  const Cell& c = GetParam();
  std::vector<Decoded> images;
  for (uint8_t q : {150, 100, 10}) {
    cfg.nQFactor = q;
    const std::string path = FilePath("q" + std::to_string(q));
    ASSERT_TRUE(Save(path));
    if (q == 150) {
      EXPECT_EQ(cfg.nQFactor, c.format->storesQualityCap ? 100 : 150);
    }
    images.push_back(Decode(c, path));
    ASSERT_TRUE(images.back().ok) << images.back().error;
  }
  EXPECT_TRUE(images[0].rgb == images[1].rgb);
  EXPECT_FALSE(images[1].rgb == images[2].rgb);
}

INSTANTIATE_TEST_SUITE_P(Writers, RoundTrip, testing::ValuesIn(Cells([](const Cell& c) { return c.Takes(); })), CellName);
INSTANTIATE_TEST_SUITE_P(Writers, MissingFolder, testing::ValuesIn(Cells([](const Cell& c) { return c.Takes(); })),
                         CellName);
INSTANTIATE_TEST_SUITE_P(Writers, FailureMidway, testing::ValuesIn(Cells([](const Cell& c) { return c.Takes(); })),
                         CellName);
INSTANTIATE_TEST_SUITE_P(Writers, KindRefused, testing::ValuesIn(Cells([](const Cell& c) { return !c.Takes(); })),
                         CellName);
INSTANTIATE_TEST_SUITE_P(Writers, QualityCap, testing::ValuesIn(Cells([](const Cell& c) { return c.Quality(); })),
                         CellName);
