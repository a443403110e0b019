// trevnprint's image readers: true files are read, and headers that claim more pixels than
// the file holds, or than a page can have, are refused before anything is allocated.
#include "pnm.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "jobfiles.h"
#include "testenv.h"

namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

struct Decoded {
  bool ok;
  RasterPage page;
  std::string error;
};

Decoded Decode(const std::vector<uint8_t>& file, uint64_t maxBytes = PNM_MAX_PAGE_BYTES) {
  Decoded d;
  d.ok = pnm_DecodeImage(file.data(), file.size(), "f", d.page, d.error, maxBytes);
  return d;
}

}  // namespace

TEST(ImageRead, TrueFilesAreRead) {
  struct Case {
    std::vector<uint8_t> file;
    uint32_t w, h;
    bool color;
    std::vector<uint8_t> rows;
  } cases[] = {
      // PBM: 1 is black, the page's 1 is white; the bits past the width are white
      {Bytes(std::string("P4\n# a comment\n3 2\n") + "\xA0\x40"), 3, 2, false, {0x5F, 0xBF}},
      {Bytes(std::string("P5 2 1 255\n") + std::string("\x00\x80", 2)), 2, 1, true, {0, 0, 0, 0x80, 0x80, 0x80}},
      {Bytes(std::string("P5 2 1 15\n") + "\x0F\x05"), 2, 1, true, {255, 255, 255, 85, 85, 85}},
      {Bytes(std::string("P6 1 2 255\n") + "\x01\x02\x03\x04\x05\x06"), 1, 2, true, {1, 2, 3, 4, 5, 6}},
      // the data may hold more than the pixels
      {Bytes(std::string("P6 1 1 255\n") + "\x01\x02\x03\x04"), 1, 1, true, {1, 2, 3}},
      {PngFile(2, 1, 8, 2, {0, 10, 20, 30, 40, 50, 60}), 2, 1, true, {10, 20, 30, 40, 50, 60}},
      {PngFile(9, 1, 1, 0, {0, 0x55, 0x80}), 9, 1, false, {0x55, 0xFF}},  // black and white stays 1-bit
  };
  for (const Case& c : cases) {
    Decoded d = Decode(c.file);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.page.width, c.w);
    EXPECT_EQ(d.page.height, c.h);
    EXPECT_EQ(d.page.color, c.color);
    EXPECT_EQ(d.page.rows, c.rows);
  }
}

// Each lying header fails with a message naming the file and what it claims.
TEST(ImageRead, LyingHeadersAreRefused) {
  const std::string pbmData(5000, '\0');
  struct Case {
    std::vector<uint8_t> file;
    const char* says;
  } cases[] = {
      {Bytes("P4 100000 100000\n" + pbmData), "f: file ends before its pixels do: its header claims 100000 x 100000 pixels, 1250000000 bytes, the file holds 5000"},
      {Bytes("P5 100000 100000 255\n" + pbmData), "f: file ends before its pixels do: its header claims 100000 x 100000 pixels, 10000000000 bytes"},
      {Bytes("P6 100000 100000 255\n" + pbmData), "f: file ends before its pixels do: its header claims 100000 x 100000 pixels, 30000000000 bytes"},
      {Bytes("P6 2 2 255\n" + std::string(11, 'x')), "f: file ends before its pixels do: its header claims 2 x 2 pixels, 12 bytes, the file holds 11"},
      {Bytes("P4 1000001 1\n"), "f: not a binary PBM, PGM or PPM file with 8-bit samples"},
      {Bytes("P6 1 1 256\n\x01\x02\x03"), "f: not a binary PBM, PGM or PPM file with 8-bit samples"},
      {Bytes(""), "f: not a binary PBM, PGM or PPM file with 8-bit samples"},
      // larger than A0 at 1200 dpi, though the data is there
      {Bytes("P4 56174 1\n" + std::string(7022, '\0')), "f: its header claims 56174 x 1 pixels, more than a page can have (A0 at 1200 dpi, 4294967295 bytes)"},
      // a PNG cannot be measured against its file: its size against the page's, and what
      // deflate can pack into its bytes at best
      {PngFile(100000, 100000, 8, 2, {0}), "f: its header claims 100000 x 100000 pixels, more than a page can have"},
      {PngFile(39732, 56173, 8, 2, {0}), "f: its header claims 39732 x 56173 pixels, more than a page can have"},
      {PngFile(20000, 20000, 1, 0, {0}), "f: its header claims 20000 x 20000 pixels, more than its "},
  };
  // a PNG whose data fails part way leaves no page
  std::vector<uint8_t> broken = PngFile(3, 3, 8, 2, std::vector<uint8_t>(30, 7));
  broken[broken.size() - 17] ^= 0xFF;  // the data's check sum
  Decoded bad = Decode(broken);
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.error.rfind("f: ", 0), 0u);
  EXPECT_TRUE(bad.page.rows.empty());
  for (const Case& c : cases) {
    Decoded d = Decode(c.file);
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.error.rfind(c.says, 0), 0u) << d.error;
    EXPECT_TRUE(d.page.rows.empty());
  }
  // the page limit of the caller
  Decoded small = Decode(Bytes("P6 10 10 255\n" + std::string(300, 'x')), 299);
  EXPECT_FALSE(small.ok);
  EXPECT_EQ(small.error, "f: its header claims 10 x 10 pixels, more than a page can have (A0 at 1200 dpi, 299 bytes)");
  EXPECT_TRUE(Decode(Bytes("P6 10 10 255\n" + std::string(300, 'x')), 300).ok);
}

TEST(ImageRead, FilesThatCannotBeRead) {
  TestEnv env;
  RasterPage page;
  std::string error;
  EXPECT_FALSE(pnm_ReadImage(env.Root() + "/missing.png", page, error));
  EXPECT_EQ(error, env.Root() + "/missing.png: No such file or directory");
  EXPECT_FALSE(pnm_ReadImage(env.Root(), page, error));
  EXPECT_EQ(error, env.Root() + ": not a regular file");
  WriteText(env.Root() + "/empty.pbm", "");
  EXPECT_FALSE(pnm_ReadImage(env.Root() + "/empty.pbm", page, error));
  EXPECT_EQ(error, env.Root() + "/empty.pbm: not a binary PBM, PGM or PPM file with 8-bit samples");
  const std::vector<uint8_t> png = PngFile(2, 1, 8, 2, {0, 10, 20, 30, 40, 50, 60});
  WriteBytes(env.Root() + "/two.png", png.data(), png.size());
  ASSERT_TRUE(pnm_ReadImage(env.Root() + "/two.png", page, error)) << error;
  EXPECT_EQ(page.rows, (std::vector<uint8_t>{10, 20, 30, 40, 50, 60}));
}

// A file opened to be sent gives, band by band, the rows that reading it whole gives: a PBM
// (inverted, padding bits white) and a PPM with 8-bit samples straight from the file, and the
// rest decoded; mono pages made from either are the same too. A file cut short after it was
// opened fails with its name.
TEST(ImageRead, RowsSentFromTheFileAreTheRowsReadWhole) {
  TestEnv env;
  struct Case {
    const char* name;
    Image im;
    std::string header;  // empty: the netpbm file of im
    bool fromFile;
  } cases[] = {
      {"odd.pbm", RandomImage(1001, 9000, false, 1), "", true},
      {"byte.pbm", RandomImage(64, 3, false, 2), "", true},
      {"colour.ppm", RandomImage(333, 9000, true, 3), "", true},
      {"grey.pgm", {}, "P5 7 5 255\n", false},
      {"max100.ppm", {}, "P6 7 5 100\n", false},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = env.Root() + "/" + c.name;
    if (c.header.empty()) {
      WritePnm(path, c.im);
    } else {
      std::string body(c.header[1] == '5' ? 35 : 105, '\0');
      for (size_t i = 0; i < body.size(); ++i) body[i] = char(i * 7 % 100);
      WriteText(path, c.header + body);
    }
    RasterPage whole, sent;
    std::string error;
    ASSERT_TRUE(pnm_ReadImage(path, whole, error)) << error;
    ASSERT_TRUE(pnm_OpenImage(path, sent, error)) << error;
    EXPECT_EQ(sent.file != nullptr, c.fromFile);
    EXPECT_EQ(sent.file == nullptr, !sent.rows.empty());
    ASSERT_EQ(sent.width, whole.width);
    ASSERT_EQ(sent.height, whole.height);
    ASSERT_EQ(sent.bytesPerLine, whole.bytesPerLine);
    EXPECT_EQ(sent.color, whole.color);
    std::vector<uint8_t> rows(whole.rows.size(), 0x5A);
    for (uint32_t y = 0; y < sent.height; y += 64)
      ASSERT_TRUE(pnm_CopyRows(sent, y, std::min(64u, sent.height - y), &rows[size_t(y) * sent.bytesPerLine], error));
    EXPECT_EQ(rows, whole.rows);
    std::fill(rows.begin(), rows.end(), 0x5A);
    ASSERT_TRUE(pnm_CopyRows(sent, 0, sent.height, rows.data(), error));  // once more, all at once
    EXPECT_EQ(rows, whole.rows);
    EXPECT_EQ(pnm_ToMono(sent).rows.empty(), !sent.color && c.fromFile);
    if (sent.color) {
      EXPECT_EQ(pnm_ToMono(sent).rows, pnm_ToMono(whole).rows);
    }
  }
  const std::string cut = env.Root() + "/cut.ppm";
  WritePnm(cut, RandomImage(10, 10, true, 4));
  RasterPage page;
  std::string error;
  ASSERT_TRUE(pnm_OpenImage(cut, page, error)) << error;
  WriteText(cut, "P6 10 10 255\n");
  std::vector<uint8_t> rows(300);
  EXPECT_FALSE(pnm_CopyRows(page, 0, 10, rows.data(), error));
  EXPECT_EQ(error, cut + ": the file became shorter while it was read");
}
