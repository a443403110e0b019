/*
 * Tests the watermark stage from its parts to a whole job: page-range matching, style and colour
 * parsing, reading and writing watermark.ini, single-pixel writes and mark placement, text marks
 * drawn through the font layer, image marks read from BMP files, and the per-job calls. Pages are
 * built in memory by MakePage, whose PageImage points into the Page's own byte vector, then drawn
 * on and read back through Page's accessors. Text and job tests share the globals g_printercfg,
 * g_sheetdata and g_trevnsrvdata; dwPageCount is what [%Page] expands to. A job runs as
 * watermark_LoadJob, then watermark_StartPage per page, then watermark_FreeJob, which TearDown
 * also calls.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "common/pageimage.h"
#include "common/str.h"
#include "job/jobdata.h"
#include "platform/fonts.h"
#include "processing/bmpread.h"
#include "processing/watermark.h"
#include "settings/log.h"
#include "settings/printerconfig.h"
#include "bmpmake.h"
#include "testenv.h"

namespace {

// ---------------------------------------------------------------------------------------
// Pages

struct Page {
  // Owns the page bytes. MakePage points img.pPixels at this buffer, and returning the Page by
  // value moves the vector, which keeps the same buffer, so the pointer stays valid.
  std::vector<uint8_t> pixels;
  PageImage img{};
  PageImage* get() { return &img; }
  // One byte per pixel at offset y * stride + x, so this only reads PAGE_GREY pages correctly.
  uint8_t Grey(uint32_t x, uint32_t y) const { return pixels[size_t(y) * img.dwStride + x]; }
  bool White(uint32_t x, uint32_t y) const {
    // 1-bit rows pack eight pixels per byte, most significant bit first, and a set bit is white.
    // For example, x = 9 is byte 1, bit 6 (mask 0x40).
    return (pixels[size_t(y) * img.dwStride + x / 8] >> (7 - x % 8)) & 1;
  }
  // Three bytes per pixel. The PutPixel cases show byte 0 takes the colour's low (red) byte, so
  // colour 10 | 20 << 8 | 30 << 16 reads back as 10, 20, 30.
  const uint8_t* Rgb(uint32_t x, uint32_t y) const { return &pixels[size_t(y) * img.dwStride + 3 * x]; }
  // Compares pixel bytes only, not the header fields. The tests use it to say two drawings came
  // out identical.
  bool operator==(const Page& o) const { return pixels == o.pixels; }
};

Page MakePage(uint32_t kind, uint32_t width, uint32_t height, uint8_t fill) {
  Page p;
  // For 1-bit pages the row is rounded up to whole bytes, so width 16 gives 2 and width 20 gives
  // 3. RGB uses 3 bytes per pixel, and any other kind uses 1.
  const uint32_t stride = kind == PAGE_BW ? (width + 7) / 8 : kind == PAGE_RGB ? width * 3 : width;
  p.pixels.assign(size_t(stride) * height, fill);
  // A 1-bit page reports stride * 8 as its width, so a width that is not a multiple of 8 is
  // widened: 20 becomes 24.
  p.img.dwWidth = kind == PAGE_BW ? stride * 8 : width;
  p.img.dwHeight = height;
  p.img.dwStride = stride;
  p.img.nKind = kind;
  p.img.nBitsPerSample = kind == PAGE_BW ? 1 : 8;
  // Every page claims 300 DPI. SizeIsInScreenPoints still expects text sized at 96 pixels per
  // inch.
  p.img.nXDpi = p.img.nYDpi = 300;
  // Set after assign, because assign may reallocate the buffer.
  p.img.pPixels = p.pixels.data();
  return p;
}

// Bounding box of the grey pixels that differ from the background.
struct Box {
  // The box starts inverted so the first differing pixel sets all four sides. right staying below
  // 0 means nothing differed.
  int64_t left = INT64_MAX, top = INT64_MAX, right = -1, bottom = -1;
  bool Empty() const { return right < 0; }
};
// Reads through Grey, so it is meant for greyscale pages. The background is the page's fill value,
// and the box is inclusive of its edge pixels.
Box InkBox(const Page& p, uint8_t background) {
  Box b;
  for (uint32_t y = 0; y < p.img.dwHeight; ++y)
    for (uint32_t x = 0; x < p.img.dwWidth; ++x)
      if (p.Grey(x, y) != background) {
        b.left = std::min<int64_t>(b.left, x);
        b.top = std::min<int64_t>(b.top, y);
        b.right = std::max<int64_t>(b.right, x);
        b.bottom = std::max<int64_t>(b.bottom, y);
      }
  return b;
}

// Default position 2 puts the mark 4 pixels in from the top-left corner (see PositionCodes). The
// face is fixed so the text tests compare like with like.
WatermarkItem TextItem(const char16_t* text, int32_t points, uint32_t position = 2) {
  WatermarkItem it;
  // Starting from the blank record gives every field not set here the blank values that
  // MissingFileGivesBlankRecords checks.
  watermark_SetBlank(&it);
  it.bEnabled = 1;
  str_Copy(it.textorimgfile, WATERMARK_TEXT, text);
  str_Copy(it.fontname, WATERMARK_TEXT, u"DejaVu Sans");
  it.fontpointsize = points;
  it.position = position;
  return it;
}

// Colours are stored with red in the low byte. That is why "255, 0, 0" parses to 0x0000FF and
// kBlue is 0xFF0000.
constexpr uint32_t kWhite = 0xFFFFFF, kRed = 0x0000FF, kGreen = 0x00FF00, kBlue = 0xFF0000;

// 24-bit picture: white, with a black rectangle from (bx, by) of bw x bh.
std::vector<uint8_t> WhiteWithBlack(uint32_t w, uint32_t h, uint32_t bx, uint32_t by, uint32_t bw, uint32_t bh) {
  std::vector<uint32_t> v(size_t(w) * h, kWhite);
  // The rectangle must lie inside w x h. A width or height of 0 gives an all-white picture, as
  // white.bmp uses.
  for (uint32_t y = by; y < by + bh; ++y)
    for (uint32_t x = bx; x < bx + bw; ++x) v[size_t(y) * w + x] = 0;
  BmpParts s;
  s.width = int32_t(w);
  s.height = int32_t(h);
  s.data = StoreRows(w, h, 24, v);
  return BuildBmp(s);
}

// Writes under the test environment's root and returns the full path, ready to put into
// textorimgfile.
std::string SaveFile(const TestEnv& env, const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string path = env.Root() + "/" + name;
  WriteBytes(path, bytes.data(), bytes.size());
  return path;
}

// Position 0 means the offsets alone place the mark. The default of 0 offsets puts the picture at
// the page's top-left pixel.
WatermarkItem ImageItem(const std::string& path, uint32_t position = 0) {
  WatermarkItem it;
  watermark_SetBlank(&it);
  it.bEnabled = 1;
  it.type = WMT_IMAGE;
  str_Copy(it.textorimgfile, WATERMARK_TEXT, str_FromUtf8(path));
  it.position = position;
  // NOCOLOR is what "auto" and an empty colour give for images. Without writethru it leaves the
  // picture's white parts off the page (see TransparencyByColour).
  it.color = WATERMARK_NOCOLOR;
  return it;
}

// ---------------------------------------------------------------------------------------
// Page ranges

TEST(WatermarkRange, MarksThePagesNamed) {
  struct Case {
    const char16_t* range;
    std::set<uint32_t> pages;  // of 1 to 12
  };
  // What an empty range, a blank range and "ALL" all give.
  const std::set<uint32_t> every = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // Reversed spans ("4~2", "10 - 8") are put back in order. Commas, semicolons, colons and spaces
  // all separate entries. Words match regardless of case, and a trailing separator is ignored.
  // "first" is page 1 only.
  const Case cases[] = {
      {u"2-4, 7", {2, 3, 4, 7}},
      {u"5-end", {5, 6, 7, 8, 9, 10, 11, 12}},
      {u"4~2", {2, 3, 4}},
      {u"odd", {1, 3, 5, 7, 9, 11}},
      {u"Even pages", {2, 4, 6, 8, 10, 12}},
      {u"first", {1}},
      {u"", every},
      {u"   ", every},
      {u"ALL", every},
      {u"none", {}},
      {u"9", {9}},
      {u" 1;3 : 11,", {1, 3, 11}},
      {u"10 - 8; 12", {8, 9, 10, 12}},
      {u"first, 6", {1, 6}},
  };
  // Every page from 1 to 12 is checked against each range, so an extra page fails the test as
  // surely as a missing one.
  for (const Case& c : cases) {
    std::set<uint32_t> got;
    for (uint32_t n = 1; n <= 12; ++n)
      if (watermark_IsPageInRange(n, c.range)) got.insert(n);
    EXPECT_EQ(got, c.pages) << str_ToUtf8(c.range);
  }
  // "end" has no upper bound, even at page 100000.
  EXPECT_TRUE(watermark_IsPageInRange(100000, u"5-end"));
  EXPECT_FALSE(watermark_IsPageInRange(4, u"5-end"));
}

// ---------------------------------------------------------------------------------------
// Style and colour

TEST(WatermarkStyle, TokensGiveTheStyleValue) {
  struct Case {
    const char16_t* text;
    uint32_t style, writethru;
  };
  // The cases show bold 1, italic 2, underline 4, strikeout 8, tile 16, stretchedtowidth 32,
  // stretchedtoheight 64, stretchedtofit 128, tile-x 512 and tile-y 1024. A tiling or stretching
  // token drops the font bits ("bold, tile" gives 16), and only one layout value survives: "tile-x
  // tile-y" gives 1024 and "stretchedtofit tile" gives 128. writethru goes only to the
  // out-parameter.
  const Case cases[] = {
      {u"", 0, 0},
      {u"bold", 1, 0},
      {u"Bold, Italic, underline, STRIKEOUT", 15, 0},
      {u"italic, strikeout", 10, 0},
      {u"tile", 16, 0},
      {u"tile-x", 512, 0},
      {u"tile-y", 1024, 0},
      {u"tile-x tile-y", 1024, 0},
      {u"bold, tile", 16, 0},
      {u"stretchedtowidth", 32, 0},
      {u"stretchedtoheight", 64, 0},
      {u"stretchedtofit tile", 128, 0},
      {u"writethru", 0, 1},
      {u"tile WriteThru", 16, 1},
  };
  for (const Case& c : cases) {
    // Starts at 7 so the check proves ParseStyle writes 0 when writethru is absent, rather than
    // leaving the value alone.
    uint32_t wt = 7;
    EXPECT_EQ(watermark_ParseStyle(c.text, &wt), c.style) << str_ToUtf8(c.text);
    EXPECT_EQ(wt, c.writethru) << str_ToUtf8(c.text);
  }
}

TEST(WatermarkStyle, ColourTexts) {
  struct Case {
    const char16_t* text;
    uint32_t type, color;
  };
  // An empty text means NOCOLOR for images but black for text, and "auto" is recognised only for
  // images. Out-of-range parts change as the cases show: 300 gives 0, -5 gives 5, and an overlong
  // number gives 0. A single number sets red alone, and the "rgb(a;b;c)" form is accepted.
  const Case cases[] = {
      {u"", WMT_TEXT, 0},
      {u"", WMT_IMAGE, WATERMARK_NOCOLOR},
      {u"auto", WMT_IMAGE, WATERMARK_NOCOLOR},
      {u"Auto", WMT_TEXT, 0},
      {u"255, 0, 0", WMT_TEXT, 0x0000FF},
      {u"0,128,255", WMT_IMAGE, 0xFF8000},
      {u"rgb(10;20;30)", WMT_TEXT, 10 | 20 << 8 | 30 << 16},
      {u"300, 5, 6", WMT_TEXT, 5 << 8 | 6 << 16},
      {u"-5, 7, 8", WMT_TEXT, 5 | 7 << 8 | 8 << 16},
      {u"12", WMT_TEXT, 12},
      {u"99999999999999999999, 1, 1", WMT_TEXT, 1 << 8 | 1 << 16},
  };
  for (const Case& c : cases)
    EXPECT_EQ(watermark_ParseColor(c.text, c.type), c.color) << str_ToUtf8(c.text);
}

// ---------------------------------------------------------------------------------------
// watermark.ini

class WatermarkIni : public ::testing::Test {
 protected:
  TestEnv env;
  // A settings folder per printer name. SetUp creates it, because nothing is written there before
  // the test writes its own file.
  std::string dir = env.SettingsDir("Lum Quillet Fax");
  void SetUp() override { std::filesystem::create_directories(dir); }
  // The file is written as UTF-16, the encoding SaveAll is shown to produce (BOM FF FE).
  void Write(const std::string& text) { WriteUtf16(dir + "/watermark.ini", text); }
  // watermark_LoadAll's result says whether the file existed. The list is filled either way.
  WatermarkList Load(bool* existed = nullptr) {
    WatermarkList l;
    const bool e = watermark_LoadAll(str_FromUtf8(dir), &l);
    if (existed) *existed = e;
    return l;
  }
};

TEST_F(WatermarkIni, MissingFileGivesBlankRecords) {
  bool existed = true;
  const WatermarkList l = Load(&existed);
  EXPECT_FALSE(existed);
  // With no file, every record carries the blank values: disabled, text, 10 points, opacity 100,
  // position 6, colour 0, order 255 and empty text.
  for (const WatermarkItem& it : l.items) {
    EXPECT_EQ(it.bEnabled, 0u);
    EXPECT_EQ(it.type, WMT_TEXT);
    EXPECT_EQ(it.fontpointsize, 10);
    EXPECT_EQ(it.opacity, 100u);
    EXPECT_EQ(it.position, 6u);
    EXPECT_EQ(it.color, 0u);
    EXPECT_EQ(it.order, 255u);
    EXPECT_EQ(it.textorimgfile[0], 0);
  }
}

TEST_F(WatermarkIni, ReadsSectionsWithDefaultsAndLimits) {
  // 300 characters, cut to 260 when loaded (checked below).
  const std::string longText(300, 'x');
  Write("[watermark]\r\nenable=1\r\n"
        "[WATERMARK_1]\r\nenable=1\r\ndisplayname=  Draft stamp  \r\ntype=0\r\nwatermark= DRAFT \r\n"
        "pagerange=2-4\r\nfont=DejaVu Serif\r\nsize=36\r\nopacity=40\r\nposition=1\r\n"
        "style=bold, underline\r\ncolor=255, 0, 0\r\noffsetx=10\r\noffsety=20\r\nangle=45\r\n"
        "[watermark_2]\r\n"
        "[watermark_3]\r\ntype=7\r\nsize=4\r\nopacity=150\r\nposition=12\r\nangle=400\r\nwatermark=" + longText + "\r\n"
        "[watermark_4]\r\ntype=1\r\nsize=500\r\nstyle=tile\r\nangle=45\r\ncolor=auto\r\n"
        "[watermark_5]\r\ntype=1\r\nstyle=tile-x, writethru\r\nangle=45\r\n"
        "[watermark_6]\r\ntype=0\r\nstyle=stretchedtofit\r\nangle=45\r\n"
        "[watermark_7]\r\nenable=0x1\r\nsize=0x20\r\nopacity=-5\r\nposition=-1\r\nangle=-30\r\noffsetx=-7\r\n");
  bool existed = false;
  const WatermarkList l = Load(&existed);
  EXPECT_TRUE(existed);

  // The [WATERMARK_1] section matched despite its case, and displayname and watermark lose their
  // surrounding spaces.
  const WatermarkItem& a = l.items[0];
  EXPECT_EQ(a.bEnabled, 1u);
  EXPECT_EQ(str_ToUtf8(a.displayname), "Draft stamp");
  EXPECT_EQ(str_ToUtf8(a.textorimgfile), "DRAFT");
  EXPECT_EQ(str_ToUtf8(a.pagerange), "2-4");
  EXPECT_EQ(str_ToUtf8(a.fontname), "DejaVu Serif");
  EXPECT_EQ(a.fontpointsize, 36);
  EXPECT_EQ(a.opacity, 40u);
  EXPECT_EQ(a.position, 1u);
  EXPECT_EQ(a.style, uint32_t(WMS_BOLD | WMS_UNDERLINE));
  EXPECT_EQ(a.color, 0x0000FFu);
  EXPECT_EQ(a.offsetx, 10);
  EXPECT_EQ(a.offsety, 20);
  EXPECT_EQ(a.angle, 45);
  // The file gives no order, so it stays 255.
  EXPECT_EQ(a.order, 255u);

  // a section without keys takes the keys' defaults, not the blank record's
  const WatermarkItem& b = l.items[1];
  // A present but empty section uses the key defaults of 8 points and position 0, unlike the blank
  // record's 10 and 6.
  EXPECT_EQ(b.fontpointsize, 8);
  EXPECT_EQ(b.position, 0u);
  EXPECT_EQ(b.opacity, 100u);
  EXPECT_EQ(b.color, 0u);

  const WatermarkItem& c = l.items[2];
  // Type 7 falls back to text. Size 4 rises to 8, opacity 150 falls to 100, position 12 falls to
  // 10 and angle 400 falls to 360.
  EXPECT_EQ(c.type, WMT_TEXT);
  EXPECT_EQ(c.fontpointsize, 8);
  EXPECT_EQ(c.opacity, 100u);
  EXPECT_EQ(c.position, 10u);
  EXPECT_EQ(c.angle, 360);
  EXPECT_EQ(str_Len(c.textorimgfile), 260u);

  const WatermarkItem& d = l.items[3];
  // Size 500 is capped at 400.
  EXPECT_EQ(d.fontpointsize, 400);
  EXPECT_EQ(d.style, uint32_t(WMS_TILE));
  EXPECT_EQ(d.angle, 0) << "a tiled image is never turned";
  EXPECT_EQ(d.color, WATERMARK_NOCOLOR);

  // The writethru token in the style line sets bwritethru, while style keeps only the tile-x bit.
  EXPECT_EQ(l.items[4].style, uint32_t(WMS_TILEX));
  EXPECT_EQ(l.items[4].bwritethru, 1u);
  EXPECT_EQ(l.items[4].angle, 45) << "tile-x keeps its angle";
  // Item 5 is a text mark with stretchedtofit. Only an image with plain tile loses its angle; item
  // 4, an image with tile-x, keeps 45.
  EXPECT_EQ(l.items[5].angle, 45) << "only image marks lose the angle";

  // numbers by the platform's reader; opacity and position compare unsigned, the angle signed
  const WatermarkItem& g = l.items[6];
  // "0x1" and "0x20" are read as hex. Opacity -5 and position -1, taken as unsigned, are limited
  // to 100 and 10, while the signed angle and offset keep -30 and -7.
  EXPECT_EQ(g.bEnabled, 1u);
  EXPECT_EQ(g.fontpointsize, 32);
  EXPECT_EQ(g.opacity, 100u);
  EXPECT_EQ(g.position, 10u);
  EXPECT_EQ(g.angle, -30);
  EXPECT_EQ(g.offsetx, -7);

  // Sections absent from the file keep the blank record's position 6, unlike the empty section
  // above, which got 0.
  for (int i = 7; i < WATERMARK_COUNT; ++i) EXPECT_EQ(l.items[i].position, 6u) << "section " << i + 1;
}

TEST_F(WatermarkIni, SaveSortsByOrderAndReadsBack) {
  Write("[watermark]\r\nenable=1\r\n");
  WatermarkList l;
  // Blanking every record first gives the untouched ones order 255, so they sort after the three
  // filled here.
  for (WatermarkItem& it : l.items) watermark_SetBlank(&it);
  auto fill = [](WatermarkItem& it, const char16_t* name, uint32_t order) {
    str_Copy(it.displayname, WATERMARK_TEXT, name);
    it.order = order;
  };
  // written order: c (1), a (5), b (5, after a), then the blank records (255)
  fill(l.items[0], u"a", 5);
  fill(l.items[1], u"b", 5);
  fill(l.items[2], u"c", 1);
  WatermarkItem& a = l.items[0];
  a.bEnabled = 1;
  a.type = WMT_IMAGE;
  str_Copy(a.textorimgfile, WATERMARK_TEXT, u"/srv/marks/logo.bmp");
  str_Copy(a.pagerange, WATERMARK_TEXT, u"odd");
  a.style = WMS_STRETCHEDTOHEIGHT;
  a.bwritethru = 1;
  a.color = WATERMARK_NOCOLOR;
  a.opacity = 30;
  a.position = 0;
  a.offsetx = -12;
  a.offsety = 40;
  WatermarkItem& b = l.items[1];
  b.bEnabled = 1;
  str_Copy(b.textorimgfile, WATERMARK_TEXT, u"Page [%Page]");
  str_Copy(b.fontname, WATERMARK_TEXT, u"Liberation Serif");
  b.fontpointsize = 72;
  b.style = WMS_BOLD | WMS_ITALIC | WMS_STRIKEOUT;
  b.color = 10 | 20 << 8 | 30 << 16;
  b.angle = 90;
  b.position = 9;
  l.items[2].style = WMS_TILEY;

  // SaveAll sorts the caller's list in place by order. Equal orders keep their sequence, so a (5)
  // stays ahead of b (5).
  ASSERT_TRUE(watermark_SaveAll(str_FromUtf8(dir), &l));
  EXPECT_EQ(str_ToUtf8(l.items[0].displayname), "c");
  EXPECT_EQ(str_ToUtf8(l.items[1].displayname), "a");
  EXPECT_EQ(str_ToUtf8(l.items[2].displayname), "b");

  const std::vector<uint8_t> raw = ReadBytes(dir + "/watermark.ini");
  ASSERT_GE(raw.size(), 2u);
  // UTF-16 little-endian byte order mark.
  EXPECT_EQ(raw[0], 0xFF);
  EXPECT_EQ(raw[1], 0xFE);
  // the whole file, line by line as the fixture holds it (keys in their written order)
  std::ifstream fixture(std::string(TREVN_TESTS_DIR) + "/processing/watermark_saved.ini");
  std::string want;
  // getline drops the '\n' and each line is rejoined with "\r\n". The fixture is therefore
  // compared in its LF form against the saved file's CRLF lines.
  for (std::string line; std::getline(fixture, line);) want += line + "\r\n";
  EXPECT_EQ(ReadUtf16(dir + "/watermark.ini"), want);

  // Every field round-trips except order, which reads back as 255 for each record. The saved
  // sequence is what carries the order.
  const WatermarkList back = Load();
  for (int i = 0; i < WATERMARK_COUNT; ++i) {
    const WatermarkItem& x = l.items[i];
    const WatermarkItem& y = back.items[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(std::u16string(y.displayname), std::u16string(x.displayname));
    EXPECT_EQ(std::u16string(y.textorimgfile), std::u16string(x.textorimgfile));
    EXPECT_EQ(std::u16string(y.fontname), std::u16string(x.fontname));
    EXPECT_EQ(std::u16string(y.pagerange), std::u16string(x.pagerange));
    EXPECT_EQ(y.bEnabled, x.bEnabled);
    EXPECT_EQ(y.type, x.type);
    EXPECT_EQ(y.style, x.style);
    EXPECT_EQ(y.bwritethru, x.bwritethru);
    EXPECT_EQ(y.color, x.color);
    EXPECT_EQ(y.fontpointsize, x.fontpointsize);
    EXPECT_EQ(y.opacity, x.opacity);
    EXPECT_EQ(y.position, x.position);
    EXPECT_EQ(y.offsetx, x.offsetx);
    EXPECT_EQ(y.offsety, x.offsety);
    EXPECT_EQ(y.angle, x.angle);
    EXPECT_EQ(y.order, 255u);
  }
}

TEST_F(WatermarkIni, ClearedRecordSortsFirst) {
  WatermarkList l;
  // Blank records so that only the three orders set below take part in the sort.
  for (WatermarkItem& it : l.items) watermark_SetBlank(&it);
  str_Copy(l.items[0].displayname, WATERMARK_TEXT, u"kept");
  l.items[0].order = 1;
  l.items[1].order = uint32_t(-1);  // deleted on the settings page
  str_Copy(l.items[2].displayname, WATERMARK_TEXT, u"first");
  l.items[2].order = 0;
  ASSERT_TRUE(watermark_SaveAll(str_FromUtf8(dir), &l));
  // The record with order uint32_t(-1) is written ahead of order 0 despite being the largest
  // unsigned value. The reload shows it first, then "first" (0), then "kept" (1).
  const WatermarkList back = Load();
  EXPECT_EQ(std::u16string(back.items[0].displayname), u"");
  EXPECT_EQ(std::u16string(back.items[1].displayname), u"first");
  EXPECT_EQ(std::u16string(back.items[2].displayname), u"kept");
}

// ---------------------------------------------------------------------------------------
// Putting pixels and placing marks

TEST(WatermarkPixel, PutPixelByPageKind) {
  struct Case {
    uint32_t kind;
    uint8_t fill;
    uint32_t color, opacity;
    uint8_t r, g, b;  // the pixel afterwards (grey: r; 1-bit: r = 255 white, 0 black)
  };
  // On 1-bit pages the pixel is white exactly when the colour's red byte is non-zero, and opacity
  // is ignored. Grey takes red at 77/256, so red alone gives (77 * 255) >> 8 = 76. Opacity blends
  // with the page: white at 25% over 100 gives 63.75 + 75 = 138 after truncation. On RGB, blue at
  // 50% over 0 gives 127 in byte 2.
  const Case cases[] = {
      {PAGE_BW, 0xFF, kRed, 100, 255, 0, 0},     // red byte set: white
      {PAGE_BW, 0xFF, kGreen, 100, 0, 0, 0},     // red byte 0: black
      {PAGE_BW, 0x00, kWhite, 10, 255, 0, 0},    // opacity plays no part
      {PAGE_GREY, 200, 0, 50, 100, 0, 0},
      {PAGE_GREY, 200, 0, 100, 0, 0, 0},
      {PAGE_GREY, 0, kRed, 100, 76, 0, 0},       // (77 x 255) >> 8
      {PAGE_GREY, 0, kWhite, 100, 255, 0, 0},
      {PAGE_GREY, 100, kWhite, 25, 138, 0, 0},   // 0.25 x 255 + 0.75 x 100
      {PAGE_GREY, 90, 0, 0, 90, 0, 0},
      {PAGE_RGB, 200, 10 | 20 << 8 | 30 << 16, 100, 10, 20, 30},
      {PAGE_RGB, 200, 0, 50, 100, 100, 100},
      {PAGE_RGB, 0, kBlue, 50, 0, 0, 127},
  };
  for (const Case& c : cases) {
    // A 16 x 4 page. Pixel 9 sits in byte 1 of a 1-bit row, next to pixel 8 in the same byte.
    Page p = MakePage(c.kind, 16, 4, c.fill);
    annotation_PutPixel(p.get(), 9, 2, c.color, c.opacity);
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " colour " << std::hex << c.color);
    if (c.kind == PAGE_BW) {
      EXPECT_EQ(p.White(9, 2), c.r != 0);
      // Pixel 8 shares the written byte, so this checks that only one bit changed.
      EXPECT_EQ(p.White(8, 2), c.fill != 0) << "the neighbour is untouched";
    } else if (c.kind == PAGE_GREY) {
      EXPECT_EQ(p.Grey(9, 2), c.r);
    } else {
      EXPECT_EQ(p.Rgb(9, 2)[0], c.r);
      EXPECT_EQ(p.Rgb(9, 2)[1], c.g);
      EXPECT_EQ(p.Rgb(9, 2)[2], c.b);
    }
  }
}

TEST(WatermarkPixel, OutsideThePageIsIgnored) {
  // The fill 0x5A gives a mixed bit pattern on 1-bit pages. Any stray write would show in the byte
  // compare.
  for (uint32_t kind : {PAGE_BW, PAGE_GREY, PAGE_RGB}) {
    Page p = MakePage(kind, 16, 4, 0x5A);
    const std::vector<uint8_t> before = p.pixels;
    // Column 16 and row 4 are one past the page, and the int64 extremes check that huge or
    // negative coordinates are refused rather than wrapped.
    for (auto [x, y] : {std::pair<int64_t, int64_t>{-1, 0}, {0, -1}, {16, 0}, {0, 4}, {INT64_MIN, 2}, {3, INT64_MAX}})
      annotation_PutPixel(p.get(), x, y, kWhite, 100);
    EXPECT_EQ(p.pixels, before) << kind;
  }
}

TEST(WatermarkPlacement, PositionCodes) {
  struct Case {
    uint32_t position;
    int32_t offx, offy;
    // The mark's size and the expected top-left corner on a 100 x 60 page.
    uint32_t w, h, x, y;
  };
  // page 100 x 60
  const Case cases[] = {
      {0, 7, 9, 20, 10, 7, 9},
      {0, 150, 9, 20, 10, 100, 9},  // limited to the page
      {0, -3, 9, 20, 10, 100, 9},   // a negative offset is a large unsigned one
      {1, 50, 25, 20, 10, 50, 15},
      {1, 250, 100, 20, 10, 100, 60},
      {2, 7, 9, 20, 10, 4, 4},
      {3, 0, 0, 20, 10, 40, 4},
      {4, 0, 0, 20, 10, 76, 4},
      {4, 0, 0, 98, 10, 100, 4},  // W - w - 4 below 0
      {5, 0, 0, 20, 10, 4, 25},
      {6, 0, 0, 20, 10, 40, 25},
      {6, 0, 0, 300, 300, 0, 0},  // a mark larger than the page is cut to it
      {7, 0, 0, 20, 10, 80, 25},
      {8, 0, 0, 20, 10, 4, 50},
      {9, 0, 0, 21, 11, 39, 49},
      {10, 0, 0, 20, 10, 80, 50},
  };
  // Position 0 uses the offsets as pixels, limited to 100. Position 1 matches offsets read as
  // percent (50% of 100 is 50, 25% of 60 is 15). Positions 2 to 4, 5 to 7 and 8 to 10 are the top,
  // middle and bottom rows of a 3 x 3 grid. The left and top edges keep a 4-pixel margin, as does
  // the right at position 4 (100 - 20 - 4 = 76), but positions 7 to 10 sit flush right or bottom
  // (100 - 20 = 80, 60 - 10 = 50). Centres halve and truncate, so (100 - 21) / 2 gives 39.
  for (const Case& c : cases) {
    WatermarkItem it;
    watermark_SetBlank(&it);
    it.position = c.position;
    it.offsetx = c.offx;
    it.offsety = c.offy;
    uint32_t x = 0, y = 0;
    watermark_Placement(&it, 100, 60, c.w, c.h, &x, &y);
    EXPECT_EQ(x, c.x) << "position " << c.position << " offset " << c.offx;
    EXPECT_EQ(y, c.y) << "position " << c.position << " offset " << c.offx;
  }
  WatermarkItem it;
  watermark_SetBlank(&it);
  it.position = 1;
  it.offsetx = 250;
  it.offsety = 101;
  uint32_t x, y;
  watermark_Placement(&it, 100, 60, 1, 1, &x, &y);
  // watermark_Placement writes the limited offsets back into the item. Both are capped at 100 even
  // though the page is only 60 high.
  EXPECT_EQ(it.offsetx, 100) << "limited offsets stay in the record";
  EXPECT_EQ(it.offsety, 100);
}

// ---------------------------------------------------------------------------------------
// Text marks

class WatermarkText : public ::testing::Test {
 protected:
  TestEnv env;
  void SetUp() override {
    cfg_SetDefaults(&g_printercfg);  // holds the process's log object
    // Points logging at the process's log object so LogHas can see what drawing wrote.
    log_Configure(log_ProcessObject());
    g_printercfg.FileFormat = FF_TIFF;
    // The name that [%DocName] expands to.
    str_Copy(g_sheetdata.strSrcDocName, u"Quarterly");
    // The number that [%Page] expands to.
    g_trevnsrvdata.dwPageCount = 1;
  }
  // Takes the item by value, so the caller's record is unchanged. out is the output path that
  // [%file] and [%filename] read.
  static Page Draw(uint32_t kind, uint32_t w, uint32_t h, uint8_t fill, WatermarkItem it,
                   const char16_t* out = u"/out/job.tif") {
    Page p = MakePage(kind, w, h, fill);
    textannotation_DrawItem(&g_printercfg, p.get(), out, &it);
    return p;
  }
};

TEST_F(WatermarkText, SizeIsInScreenPoints) {
  // "H" is as tall as DejaVu Sans' cap height (0.729 em) at 96 DPI: 72 points are 96 pixels
  const Page p = Draw(PAGE_GREY, 200, 200, 255, TextItem(u"HH", 72));
  const Box b = InkBox(p, 255);
  ASSERT_FALSE(b.Empty());
  // Plus one because the box is inclusive. 0.729 * 96 is about 70 pixels, with 2 pixels allowed
  // for rounding.
  EXPECT_NEAR(double(b.bottom - b.top + 1), 0.729 * 96, 2.0);
}

TEST_F(WatermarkText, SizeLimits) {
  const std::string dir = env.SettingsDir("Lum Quillet Fax");
  std::filesystem::create_directories(dir);
  struct Case {
    int32_t asked, drawn;
  };
  // 4 points rise to 8 and 500 fall to 400.
  for (const Case& c : {Case{4, 8}, Case{500, 400}}) {
    WriteUtf16(dir + "/watermark.ini", "[watermark_1]\r\nenable=1\r\nwatermark=Hb\r\nfont=DejaVu Sans\r\nposition=2\r\nsize=" +
                                           std::to_string(c.asked) + "\r\n");
    WatermarkList l;
    watermark_LoadAll(str_FromUtf8(dir), &l);
    EXPECT_EQ(l.items[0].fontpointsize, c.drawn);
    WatermarkItem asked = l.items[0];
    // Skips the loader's limit, so the drawing code's own limit is tested.
    asked.fontpointsize = c.asked;  // drawing limits the size as well
    const Page loaded = Draw(PAGE_GREY, 700, 800, 255, l.items[0]);
    const Page direct = Draw(PAGE_GREY, 700, 800, 255, asked);
    const Page expected = Draw(PAGE_GREY, 700, 800, 255, TextItem(u"Hb", c.drawn));
    // Sizes one step inside each limit must draw differently. This proves the equal pages above
    // come from the limit and not from sizes that look alike.
    const Page other = Draw(PAGE_GREY, 700, 800, 255, TextItem(u"Hb", c.drawn == 8 ? 9 : 399));
    EXPECT_TRUE(loaded == expected) << c.asked;
    EXPECT_TRUE(direct == expected) << c.asked;
    EXPECT_FALSE(other == expected) << "neighbouring sizes differ";
    EXPECT_FALSE(InkBox(expected, 255).Empty());
  }
}

TEST_F(WatermarkText, ColourOnEachPageKind) {
  struct Case {
    uint32_t kind;
    uint8_t fill;
    uint32_t color;
    uint8_t ink;  // grey value, or 0/255 for black/white on a 1-bit page
  };
  // On a 1-bit page only pure white draws white; even 0x0000FE, one step below full red, draws
  // black. On grey, red gives the 76 of PutPixel.
  const Case cases[] = {
      {PAGE_BW, 0xFF, kRed, 0},        // any colour but white is black
      {PAGE_BW, 0x00, kWhite, 255},
      {PAGE_BW, 0xFF, 0x0000FE, 0},
      {PAGE_GREY, 255, kRed, 76},
      {PAGE_GREY, 0, kWhite, 255},
  };
  for (const Case& c : cases) {
    WatermarkItem it = TextItem(u"MW", 24);
    it.color = c.color;
    const Page p = Draw(c.kind, 160, 60, c.fill, it);
    size_t inked = 0, other = 0;
    for (uint32_t y = 0; y < 60; ++y)
      for (uint32_t x = 0; x < 160; ++x) {
        // Both pages are read as 0 or 255, so 1-bit and grey results count the same way.
        const uint8_t v = c.kind == PAGE_BW ? (p.White(x, y) ? 255 : 0) : p.Grey(x, y);
        const uint8_t bg = c.kind == PAGE_BW ? (c.fill ? 255 : 0) : c.fill;
        if (v == c.ink) ++inked;
        else if (v != bg) ++other;
      }
    EXPECT_GT(inked, 100u) << c.kind << " " << c.color;
    // Every pixel is either ink or background, so glyph edges are not anti-aliased onto the page.
    EXPECT_EQ(other, 0u) << "one ink colour, no blending";
  }
}

TEST_F(WatermarkText, OpacityBlendsWithThePage) {
  WatermarkItem it = TextItem(u"MW", 24);
  it.opacity = 50;
  const Page p = Draw(PAGE_GREY, 160, 60, 200, it);
  std::set<uint8_t> values(p.pixels.begin(), p.pixels.end());
  // Black at 50% over 200 gives 100. With only these two values present, glyph edges are not
  // partly covered either.
  EXPECT_EQ(values, (std::set<uint8_t>{100, 200}));
}

TEST_F(WatermarkText, MacrosAndFileName) {
  // Static so the capture-less lambda can write to it without capturing anything.
  static std::u16string rendered;
  watermark_SetTextHook([](std::u16string_view t) { rendered = t; });
  struct Case {
    const char16_t* text;
    uint32_t page;
    const char16_t* out;
    const char* expected;
  };
  // [%Page] takes dwPageCount, [%filename] the last part of the output path, [%file] the whole
  // path and [%DocName] the source document's name. Text without macros passes through unchanged.
  const Case cases[] = {
      {u"Page [%Page] of [%filename]", 3, u"/home/u/out/report.tif", "Page 3 of report.tif"},
      {u"[%file]", 1, u"/home/u/out/report.tif", "/home/u/out/report.tif"},
      {u"Doc [%DocName] p[%Page]", 12, u"/x/y.tif", "Doc Quarterly p12"},
      {u"X", 2, u"/x/y.tif", "X"},
  };
  for (const Case& c : cases) {
    g_trevnsrvdata.dwPageCount = c.page;
    rendered.clear();
    const Page p = Draw(PAGE_GREY, 600, 60, 255, TextItem(c.text, 12), c.out);
    EXPECT_EQ(str_ToUtf8(rendered), c.expected);
    // the page shows exactly that text
    TextMask m;
    FontRequest req;
    req.face = u"DejaVu Sans";
    req.nEmPixels = 16;
    ASSERT_EQ(font_RenderText(req, str_FromUtf8(c.expected), 2, 600, 60, &m), FONT_FACE);
    Page q = MakePage(PAGE_GREY, 600, 60, 255);
    WatermarkItem it = TextItem(u"", 12);
    textannotation_DrawItem_Helper(q.get(), m.bits.data(), m.dwWidth, m.dwHeight, m.dwStride, &it, 0);
    EXPECT_TRUE(p == q) << c.expected;
    EXPECT_FALSE(InkBox(p, 255).Empty());
  }
  // Clears the hook so later tests do not write into the static string.
  watermark_SetTextHook(nullptr);
}

TEST_F(WatermarkText, UnknownFaceUsesTheDefaultFont) {
  WatermarkItem unknown = TextItem(u"Fallback", 20);
  str_Copy(unknown.fontname, WATERMARK_TEXT, u"No Such Face Qzx");
  WatermarkItem none = unknown;
  none.fontname[0] = 0;
  // An unknown face and an empty face must draw the same page. The log shows the fallback warning,
  // not the null-font error that NoFontAtAllLeavesThePageAlone expects.
  const Page a = Draw(PAGE_GREY, 300, 60, 255, unknown);
  const Page b = Draw(PAGE_GREY, 300, 60, 255, none);
  EXPECT_FALSE(InkBox(a, 255).Empty());
  EXPECT_TRUE(a == b);
  EXPECT_TRUE(env.LogHas("textannotation_DrawItem: font No Such Face Qzx not found, the default font is used"));
  EXPECT_FALSE(env.LogHas("text annotation error, NULL == hFont, No Such Face Qzx"));
}

// The inked part of a mask: its size and coverage rows.
std::vector<uint8_t> InkOf(const TextMask& m) {
  // The bounds start inverted, so left > right afterwards means the mask has no ink.
  uint32_t left = m.dwWidth, right = 0, top = m.dwHeight, bottom = 0;
  for (uint32_t y = 0; y < m.dwHeight; ++y)
    for (uint32_t x = 0; x < m.dwWidth; ++x)
      if (m.bits[size_t(y) * m.dwStride + x]) {
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
      }
  std::vector<uint8_t> ink;
  if (left > right) return ink;
  // Width and height minus one, truncated to a byte, then each inked row's coverage values. Equal
  // vectors mean the same glyph shape in the same size.
  ink.push_back(uint8_t(right - left)), ink.push_back(uint8_t(bottom - top));
  for (uint32_t y = top; y <= bottom; ++y)
    ink.insert(ink.end(), m.bits.begin() + ptrdiff_t(y * m.dwStride + left),
               m.bits.begin() + ptrdiff_t(y * m.dwStride + right + 1));
  return ink;
}

// A character the font has no glyph for is drawn from a font that has one, not as the
// missing-glyph box; the rest of the text keeps the font asked for.
TEST_F(WatermarkText, MissingCharactersComeFromAnotherFont) {
  FontRequest dejavu;
  dejavu.face = u"DejaVu Sans";
  dejavu.nEmPixels = 40;
  FontRequest droid = dejavu;
  droid.face = u"Droid Sans Fallback";
  TextMask a, b, c, d;
  ASSERT_EQ(font_RenderText(dejavu, u"\u8ACB", 2, 1000, 1000, &a), FONT_FACE);
  ASSERT_EQ(font_RenderText(droid, u"\u8ACB", 2, 1000, 1000, &b), FONT_FACE);
  EXPECT_FALSE(InkOf(a).empty());
  // DejaVu Sans rendered this character with the same ink as the fallback face.
  EXPECT_EQ(InkOf(a), InkOf(b));
  ASSERT_EQ(font_RenderText(dejavu, u"A\u8ACB", 2, 1000, 1000, &c), FONT_FACE);
  ASSERT_EQ(font_RenderText(dejavu, u"A", 2, 1000, 1000, &d), FONT_FACE);
  // At a 40-pixel em, "A" plus the character must be more than 30 pixels wider than "A" alone, so
  // the character got a glyph of real width while "A" kept the asked-for face.
  EXPECT_GT(c.dwWidth, d.dwWidth + 30);
}

// The families offered for a text mark are those rendering finds by name.
TEST_F(WatermarkText, ListedFamiliesAreFoundByName) {
  const std::vector<std::u16string> families = font_ListFamilies();
  ASSERT_FALSE(families.empty());
  EXPECT_NE(std::find(families.begin(), families.end(), u"DejaVu Sans"), families.end());
  for (size_t i = 1; i < families.size(); ++i)
    EXPECT_LT(str_CompareNoCase(families[i - 1], families[i]), 0) << "sorted, each once";
  FontRequest req;
  req.nEmPixels = 20;
  TextMask m;
  for (const std::u16string& f : families) {
    req.face = f;
    EXPECT_EQ(font_RenderText(req, u"Ab", 2, 200, 200, &m), FONT_FACE) << str_ToUtf8(f);
  }
}

// A system without any font: the mark is left out with a log line, the page is untouched.
TEST_F(WatermarkText, NoFontAtAllLeavesThePageAlone) {
  const std::string conf = env.Root() + "/nofonts.conf";
  {
    // A fontconfig file naming only a cache folder and no font folders, so no font can be found.
    std::ofstream f(conf);
    f << "<?xml version=\"1.0\"?>\n<fontconfig><cachedir>" << env.Root() << "/fccache</cachedir></fontconfig>\n";
  }
  // Releases any loaded fonts before the switch and again after it, so no handle carries across to
  // or from the empty configuration.
  font_ReleaseAll();
  setenv("FONTCONFIG_FILE", conf.c_str(), 1);
  const Page p = Draw(PAGE_GREY, 300, 60, 200, TextItem(u"Nothing", 20));
  unsetenv("FONTCONFIG_FILE");
  font_ReleaseAll();
  // The page keeps its fill of 200 everywhere.
  EXPECT_TRUE(InkBox(p, 200).Empty());
  EXPECT_TRUE(env.LogHas("text annotation error, NULL == hFont, DejaVu Sans"));
}

TEST_F(WatermarkText, StylesChangeTheText) {
  const Page plain = Draw(PAGE_GREY, 300, 60, 255, TextItem(u"STYLE", 20));
  const Box pb = InkBox(plain, 255);
  for (uint32_t style : {WMS_BOLD, WMS_ITALIC, WMS_UNDERLINE, WMS_STRIKEOUT}) {
    WatermarkItem it = TextItem(u"STYLE", 20);
    it.style = style;
    const Page p = Draw(PAGE_GREY, 300, 60, 255, it);
    EXPECT_FALSE(p == plain) << style;
    if (style == WMS_UNDERLINE) {
      // Underline is the one style checked to reach lower than the plain text.
      EXPECT_GT(InkBox(p, 255).bottom, pb.bottom);
    }
  }
}

TEST_F(WatermarkText, QuarterTurnsAreExact) {
  // the mask drawn at angle 0 from (150, 150); each quarter turn moves mask pixel (i, j)
  const auto at = [](int angle, int i, int j) {
    switch (angle) {
      case 90: return std::pair{150 + j, 150 - i};
      case 180: return std::pair{150 - i, 150 - j};
      default: return std::pair{150 - j, 150 + i};
    }
  };
  // Position 0 with offsets of 150 starts the mask at the page's centre. This leaves room for
  // every quarter turn on the 300 x 300 page.
  WatermarkItem base = TextItem(u"Turn", 16, 0);
  base.offsetx = base.offsety = 150;
  const Page upright = Draw(PAGE_GREY, 300, 300, 255, base);
  for (int angle : {90, 180, 270}) {
    WatermarkItem it = base;
    it.angle = angle;
    const Page p = Draw(PAGE_GREY, 300, 300, 255, it);
    size_t ink = 0;
    for (int j = 0; j < 150; ++j)
      for (int i = 0; i < 150; ++i) {
        // Only the quadrant right of and below the origin is compared, since the upright text lies
        // there.
        const uint8_t v = upright.Grey(uint32_t(150 + i), uint32_t(150 + j));
        const auto [x, y] = at(angle, i, j);
        if (x < 0 || y < 0) continue;
        EXPECT_EQ(p.Grey(uint32_t(x), uint32_t(y)), v) << angle << " " << i << "," << j;
        // Counting ink guards against comparing two blank areas and passing.
        ink += v != 255;
      }
    EXPECT_GT(ink, 50u);
  }
}

// ---------------------------------------------------------------------------------------
// Image marks

class WatermarkImage : public ::testing::Test {
 protected:
  TestEnv env;
  void SetUp() override { log_Configure(log_ProcessObject()); }
  // Takes the item by reference because drawing writes scaleratiox and scaleratioy back into it
  // (see StretchSpreadsThePixels).
  static Page Draw(uint32_t kind, uint32_t w, uint32_t h, uint8_t fill, WatermarkItem& it) {
    Page p = MakePage(kind, w, h, fill);
    imageannotation_DrawItem(&g_printercfg, p.get(), &it);
    return p;
  }
};

TEST_F(WatermarkImage, TransparencyByColour) {
  // 8 x 6 white with a black 2 x 2 square at (3, 2), drawn at (5, 5) on a page of 128
  const std::string path = SaveFile(env, "square.bmp", WhiteWithBlack(8, 6, 3, 2, 2, 2));
  struct Case {
    const char16_t* color;
    uint32_t writethru;
    int white, black;  // the page where the image is white / black; -1: unchanged (128)
  };
  // The picture covers (5, 5) to (12, 10), and its black square covers (8, 7) to (9, 8). The
  // colour names what is left transparent: NOCOLOR and white leave white off, black leaves black
  // off, and an unrelated colour leaves nothing off. writethru draws the whole picture even with
  // NOCOLOR.
  const Case cases[] = {
      {u"auto", 0, -1, 0},
      {u"", 0, -1, 0},
      {u"auto", 1, 255, 0},
      {u"0, 0, 0", 0, 255, -1},
      {u"255, 255, 255", 0, -1, 0},
      {u"1, 2, 3", 0, 255, 0},
  };
  for (const Case& c : cases) {
    WatermarkItem it = ImageItem(path);
    it.offsetx = it.offsety = 5;
    it.color = watermark_ParseColor(c.color, WMT_IMAGE);
    it.bwritethru = c.writethru;
    const Page p = Draw(PAGE_GREY, 20, 20, 128, it);
    SCOPED_TRACE(str_ToUtf8(c.color));
    for (uint32_t y = 0; y < 20; ++y)
      for (uint32_t x = 0; x < 20; ++x) {
        int want = 128;
        if (x >= 5 && x < 13 && y >= 5 && y < 11) {
          const bool black = x >= 8 && x < 10 && y >= 7 && y < 9;
          want = black ? c.black : c.white;
          if (want < 0) want = 128;
        }
        ASSERT_EQ(p.Grey(x, y), want) << x << "," << y;
      }
  }
}

TEST_F(WatermarkImage, Positions) {
  const std::string path = SaveFile(env, "block.bmp", WhiteWithBlack(10, 6, 0, 0, 10, 6));
  struct Case {
    uint32_t position;
    int64_t left, top;
  };
  // page 100 x 60: 6 centres, 10 touches the corner, 4 keeps 4 pixels at the top and right
  const Case cases[] = {{6, 45, 27}, {10, 90, 54}, {4, 86, 4}, {2, 4, 4}, {8, 4, 54}, {3, 45, 4}};
  // A 10 x 6 block on a 100 x 60 page. Position 6 gives ((100 - 10) / 2, (60 - 6) / 2) = (45, 27),
  // position 4 gives 100 - 10 - 4 = 86, and 8 and 10 sit flush at 60 - 6 = 54.
  for (const Case& c : cases) {
    WatermarkItem it = ImageItem(path, c.position);
    // writethru is needed here: without it the all-black picture would still draw, but the Tiling
    // and stretch tests rely on white pixels being drawn too.
    it.bwritethru = 1;
    const Page p = Draw(PAGE_GREY, 100, 60, 200, it);
    const Box b = InkBox(p, 200);
    EXPECT_EQ(b.left, c.left) << c.position;
    EXPECT_EQ(b.top, c.top) << c.position;
    EXPECT_EQ(b.right - b.left + 1, 10) << c.position;
    EXPECT_EQ(b.bottom - b.top + 1, 6) << c.position;
  }
  // Position 10 must fill the last pixel of the page on both axes.
  WatermarkItem corner = ImageItem(path, 10);
  corner.bwritethru = 1;
  const Box b = InkBox(Draw(PAGE_GREY, 100, 60, 200, corner), 200);
  EXPECT_EQ(b.right, 99);
  EXPECT_EQ(b.bottom, 59);
}

// 4 x 3 picture of distinct greys, so each tile position is visible.
std::vector<uint8_t> GreyPattern() {
  BmpParts s;
  s.width = 4;
  s.height = 3;
  s.bpp = 8;
  // An 8-bit grey ramp palette, so index i is grey i. Pixel (i, j) of the picture is 10 + 10 * (4j
  // + i), which gives 12 distinct values from 10 to 120.
  for (uint32_t i = 0; i < 256; ++i) s.palette.push_back(i * 0x010101);
  std::vector<uint32_t> v;
  for (uint32_t i = 0; i < 12; ++i) v.push_back(10 + 10 * i);
  s.data = StoreRows(4, 3, 8, v);
  return BuildBmp(s);
}

TEST_F(WatermarkImage, Tiling) {
  const std::string path = SaveFile(env, "pattern.bmp", GreyPattern());
  struct Case {
    uint32_t style;
    bool acrossAll, downAll;  // rows / columns repeated over the page
  };
  // Plain tile repeats on both axes, tile-x across only and tile-y down only.
  for (const Case& c : {Case{WMS_TILE, true, true}, Case{WMS_TILEX, true, false}, Case{WMS_TILEY, false, true}}) {
    WatermarkItem it = ImageItem(path, 6);
    it.style = c.style;
    it.bwritethru = 1;
    // Position 6 places the 4 x 3 picture at ((10 - 4) / 2, (9 - 3) / 2) = (3, 3).
    const Page p = Draw(PAGE_GREY, 10, 9, 255, it);
    // placement 6 gives (3, 3); tiles start at 0 on their tiled axes
    const uint32_t x0 = c.acrossAll ? 0 : 3, y0 = c.downAll ? 0 : 3;
    // On a tiled axis, page coordinate x shows picture column x % 4, and y shows row y % 3. On an
    // untiled axis the picture appears once, from 3.
    for (uint32_t y = 0; y < 9; ++y)
      for (uint32_t x = 0; x < 10; ++x) {
        const bool in = (c.acrossAll || (x >= x0 && x < x0 + 4)) && (c.downAll || (y >= y0 && y < y0 + 3));
        const uint8_t want = in ? uint8_t(10 + 10 * (((y - y0) % 3) * 4 + (x - x0) % 4)) : 255;
        ASSERT_EQ(p.Grey(x, y), want) << "style " << c.style << " at " << x << "," << y;
      }
  }
}

TEST_F(WatermarkImage, TileWithAngleIsDrawnUpright) {
  const std::string path = SaveFile(env, "pattern.bmp", GreyPattern());
  const std::string dir = env.SettingsDir("Lum Quillet Fax");
  std::filesystem::create_directories(dir);
  WriteUtf16(dir + "/watermark.ini", "[watermark_1]\r\nenable=1\r\ntype=1\r\nstyle=tile, writethru\r\nangle=45\r\n"
                                     "watermark=" + path + "\r\n");
  WatermarkList l;
  watermark_LoadAll(str_FromUtf8(dir), &l);
  // The loader sets the angle to 0 for a tiled image.
  EXPECT_EQ(l.items[0].angle, 0);
  WatermarkItem turned = l.items[0];
  WatermarkItem upright = l.items[0];
  upright.angle = 0;
  turned.angle = 45;
  const Page fromFile = Draw(PAGE_GREY, 30, 20, 255, l.items[0]);
  const Page expected = Draw(PAGE_GREY, 30, 20, 255, upright);
  const Page atAngle = Draw(PAGE_GREY, 30, 20, 255, turned);
  EXPECT_TRUE(fromFile == expected);
  // Drawing does not force the angle itself. An item given 45 directly does turn, so only loading
  // keeps tiles upright.
  EXPECT_FALSE(atAngle == expected) << "45 degrees would turn the tiles";
}

TEST_F(WatermarkImage, StretchSpreadsThePixels) {
  const std::string path = SaveFile(env, "pattern.bmp", GreyPattern());
  struct Case {
    uint32_t style;
    double rx, ry;
  };
  // page 40 x 9 for a 4 x 3 picture: factors 10 and 3
  for (const Case& c : {Case{WMS_STRETCHEDTOFIT, 10, 3}, Case{WMS_STRETCHEDTOWIDTH, 10, 0},
                        Case{WMS_STRETCHEDTOHEIGHT, 0, 3}}) {
    // Position 0 with no offsets draws from (0, 0). On the 40 x 9 page the stretch factors are 40
    // / 4 = 10 and 9 / 3 = 3.
    WatermarkItem it = ImageItem(path, 0);
    it.style = c.style;
    it.bwritethru = 1;
    const Page p = Draw(PAGE_GREY, 40, 9, 255, it);
    // A ratio of 0 marks an axis that is not stretched.
    EXPECT_DOUBLE_EQ(it.scaleratiox, c.rx);
    EXPECT_DOUBLE_EQ(it.scaleratioy, c.ry);
    for (uint32_t j = 0; j < 3; ++j)
      for (uint32_t i = 0; i < 4; ++i) {
        // Picture pixel (i, j) lands at (ratio * i, ratio * j), with an unscaled axis keeping i or
        // j.
        const uint32_t x = c.rx ? uint32_t(c.rx * i) : i, y = c.ry ? uint32_t(c.ry * j) : j;
        EXPECT_EQ(p.Grey(x, y), 10 + 10 * (j * 4 + i)) << c.style << " pixel " << i << "," << j;
      }
    size_t drawn = 0;
    for (uint8_t v : p.pixels) drawn += v != 255;
    // Exactly the 12 source pixels change. Stretching spreads them apart and leaves the gaps at
    // the page's white.
    EXPECT_EQ(drawn, 12u) << "no gaps are filled";
  }
}

TEST_F(WatermarkImage, ColourAndOneBitPages) {
  // 2 x 1 picture: red, green, on 1-bit and colour pages
  BmpParts s;
  s.width = 2;
  s.height = 1;
  s.data = StoreRows(2, 1, 24, {kRed, kGreen});
  const std::string path = SaveFile(env, "rg.bmp", BuildBmp(s));
  WatermarkItem it = ImageItem(path, 0);
  it.bwritethru = 1;
  it.offsetx = 3;
  // On a black 1-bit page the red pixel at x = 3 turns white, since its red byte is non-zero, and
  // green at x = 4 stays black.
  const Page bw = Draw(PAGE_BW, 16, 2, 0x00, it);
  EXPECT_TRUE(bw.White(3, 0));
  EXPECT_FALSE(bw.White(4, 0));
  // On an RGB page byte 0 is red: red sets byte 0 at x = 3, and green sets byte 1 at x = 4.
  const Page rgb = Draw(PAGE_RGB, 8, 2, 0, it);
  EXPECT_EQ(rgb.Rgb(3, 0)[0], 255);
  EXPECT_EQ(rgb.Rgb(4, 0)[1], 255);
  EXPECT_EQ(rgb.Rgb(4, 0)[0], 0);
}

// ---------------------------------------------------------------------------------------
// The job

class WatermarkJob : public ::testing::Test {
 protected:
  TestEnv env;
  std::string dir;
  PrinterConfig cfg{};
  void SetUp() override {
    cfg_SetDefaults(&g_printercfg);  // holds the process's log object
    log_Configure(log_ProcessObject());
    // A separate configuration with watermarks enabled is passed to the job calls, while
    // g_printercfg keeps the log object.
    cfg_SetDefaults(&cfg);
    cfg.bEnableWatermark = 1;
    // The printer name selects the settings folder that watermark.ini is read from.
    str_Copy(g_sheetdata.strPrinterName, u"Lum Quillet Fax");
    dir = env.SettingsDir("Lum Quillet Fax");
    std::filesystem::create_directories(dir);
    g_trevnsrvdata.dwPageCount = 1;
  }
  // Frees the job list so a loaded list never reaches the next test.
  void TearDown() override { watermark_FreeJob(); }
  // Counts whole lines equal to the text, unlike LogHas.
  size_t LogCount(const std::string& line) const {
    const std::vector<std::string> lines = env.LogLines();
    return size_t(std::count(lines.begin(), lines.end(), line));
  }
};

TEST_F(WatermarkJob, LoadsDrawsInOrderAndLogs) {
  const std::string black = SaveFile(env, "black.bmp", WhiteWithBlack(6, 6, 0, 0, 6, 6));
  const std::string white = SaveFile(env, "white.bmp", WhiteWithBlack(4, 4, 0, 0, 0, 0));
  // Mark 1 is a 6 x 6 black block at (0, 0) on every page. Mark 2 is a white 4 x 4 block on page 2
  // only, and mark 3 is disabled.
  WriteUtf16(dir + "/watermark.ini",
             "[watermark_1]\r\nenable=1\r\ndisplayname=Under\r\ntype=1\r\nposition=0\r\nstyle=writethru\r\n"
             "watermark=" + black + "\r\n"
             "[watermark_2]\r\nenable=1\r\ndisplayname=Over\r\ntype=1\r\nposition=0\r\nstyle=writethru\r\n"
             "pagerange=2\r\nwatermark=" + white + "\r\n"
             "[watermark_3]\r\nenable=0\r\ntype=1\r\nposition=0\r\nwatermark=" + black + "\r\n");
  watermark_LoadJob(&cfg);
  ASSERT_NE(watermark_JobList(), nullptr);

  Page p1 = MakePage(PAGE_GREY, 20, 20, 128);
  watermark_StartPage(&cfg, p1.get(), u"/out/a.tif");
  // Page 1 is black from (0, 0) to (5, 5) and keeps its fill of 128 beyond that.
  EXPECT_EQ(p1.Grey(0, 0), 0);
  EXPECT_EQ(p1.Grey(5, 5), 0);
  EXPECT_EQ(p1.Grey(6, 6), 128);
  // The first page logs each enabled record's fields, then one StartPage line per mark drawn and
  // the image details.
  for (const char* line : {"watermark_log:", "displayname=Under", "bEnabled=1", "angle=0", "color=0x1ffffff",
                           "fontpointsize=8", "style=0x0", "opacity=100", "position=0", "type=1",
                           "scaleratiox=0.00", "scaleratioy=0.00", "bwritethru=1", "watermark_StartPage: 1",
                           "imageannotation_DrawItem:", "(6, 6)", "drawinfo.biCompression=0",
                           "ds.dsBm.bmBitsPixel=24", "imageannotation_DrawItem_Helper: offset=(0, 0)"})
    EXPECT_TRUE(env.LogHas(line)) << line;
  EXPECT_TRUE(env.LogHas("textorimgfile=" + black));
  EXPECT_FALSE(env.LogHas("displayname=Over")) << "page 1 is outside the second mark's range";

  // page 2: the second mark goes over the first; the records are logged on the first page only
  g_trevnsrvdata.dwPageCount = 2;
  Page p2 = MakePage(PAGE_GREY, 20, 20, 128);
  watermark_StartPage(&cfg, p2.get(), u"/out/a.tif");
  // Mark 2 is drawn after mark 1, so its white covers (0, 0) to (3, 3) while (5, 5) stays black.
  EXPECT_EQ(p2.Grey(0, 0), 255);
  EXPECT_EQ(p2.Grey(5, 5), 0);
  EXPECT_EQ(LogCount("watermark_log:"), 1u);
  // One StartPage line per mark drawn on page 2.
  EXPECT_EQ(LogCount("watermark_StartPage: 2"), 2u);

  // watermarks off for the printer: nothing is drawn
  cfg.bEnableWatermark = 0;
  Page off = MakePage(PAGE_GREY, 20, 20, 128);
  watermark_StartPage(&cfg, off.get(), u"/out/a.tif");
  // Disabling watermarks in the configuration stops drawing even with the list still loaded.
  EXPECT_EQ(off.Grey(0, 0), 128);

  watermark_FreeJob();
  EXPECT_EQ(watermark_JobList(), nullptr);
  watermark_LoadJob(&cfg);
  // LoadJob checks the same flag and leaves the list empty.
  EXPECT_EQ(watermark_JobList(), nullptr) << "not loaded while disabled";
}

TEST_F(WatermarkJob, BadOrMissingImagesAreSkipped) {
  const std::string good = SaveFile(env, "good.bmp", WhiteWithBlack(6, 6, 0, 0, 6, 6));
  std::vector<uint8_t> cut = WhiteWithBlack(6, 6, 0, 0, 6, 6);
  // Dropping the last 10 bytes makes the header's pixel data run past the end of the file.
  cut.erase(cut.end() - 10, cut.end());
  const std::string bad = SaveFile(env, "cut.bmp", cut);
  WriteUtf16(dir + "/watermark.ini",
             "[watermark_1]\r\nenable=1\r\ntype=1\r\nposition=0\r\nstyle=writethru\r\nwatermark=" + env.Root() + "/missing.bmp\r\n"
             "[watermark_2]\r\nenable=1\r\ntype=1\r\nposition=0\r\nstyle=writethru\r\nwatermark=" + bad + "\r\n"
             "[watermark_3]\r\nenable=1\r\ntype=1\r\nposition=2\r\nstyle=writethru\r\nwatermark=" + good + "\r\n");
  watermark_LoadJob(&cfg);
  Page p = MakePage(PAGE_GREY, 20, 20, 128);
  watermark_StartPage(&cfg, p.get(), u"/out/a.tif");
  // Neither the missing nor the damaged file draws anything at (0, 0). Only the good mark at
  // position 2, covering (4, 4) to (9, 9), changes the page.
  EXPECT_EQ(p.Grey(0, 0), 128) << "the damaged file draws nothing";
  EXPECT_EQ(p.Grey(4, 4), 0) << "the next mark is still drawn";
  // Two StartPage lines for three enabled marks: the missing file is dropped before drawing and
  // leaves no log line naming its path.
  EXPECT_EQ(LogCount("watermark_StartPage: 1"), 2u) << "the missing file is skipped before drawing";
  EXPECT_TRUE(env.LogHas("error, drawinfo->bitmap = NULL"));
  EXPECT_TRUE(env.LogHas(bad));
  EXPECT_FALSE(env.LogHas(env.Root() + "/missing.bmp"));
  const std::vector<std::string> lines = env.LogLines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("BMP file refused: pixel data past the end of the file") == 0;
  }));
}

TEST_F(WatermarkJob, TextMarkOnAPage) {
  WriteUtf16(dir + "/watermark.ini",
             "[watermark_1]\r\nenable=1\r\ntype=0\r\nwatermark=Page [%Page] of [%filename]\r\nfont=DejaVu Sans\r\n"
             "size=10\r\nposition=6\r\ncolor=0, 0, 0\r\n");
  static std::u16string rendered;
  watermark_SetTextHook([](std::u16string_view t) { rendered = t; });
  watermark_LoadJob(&cfg);
  g_trevnsrvdata.dwPageCount = 3;
  // A white 1-bit page, where black text shows as cleared bits.
  Page p = MakePage(PAGE_BW, 400, 100, 0xFF);
  watermark_StartPage(&cfg, p.get(), u"/home/u/out/report.tif");
  watermark_SetTextHook(nullptr);
  // dwPageCount of 3 and the output path give the expanded text that went to the renderer.
  EXPECT_EQ(str_ToUtf8(rendered), "Page 3 of report.tif");
  size_t black = 0;
  for (uint32_t y = 0; y < 100; ++y)
    for (uint32_t x = 0; x < 400; ++x) black += !p.White(x, y);
  EXPECT_GT(black, 100u);
  const std::vector<std::string> lines = env.LogLines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.rfind("textannotation_DrawItem_Helper: offset=(", 0) == 0;
  }));
}

}  // namespace
