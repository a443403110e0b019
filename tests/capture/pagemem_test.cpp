/*
 * Tests the page memory that gathers RGB bands into one page and turns them into grey, 1-bit or
 * kept 24-bit rows, and the row converters it uses. Banded pages take the order Mem_SizeBands,
 * then Mem_AppendBand for each band, then Mem_CompleteBandedPage; whole pages go through
 * Mem_ConvertPage alone. Between tests the region in g_pagemem is released, and its fields (base,
 * units, committed and reserved bytes) are read directly to check how much was reserved and
 * committed. The address space the region may use can be lowered with
 * Mem_SetAvailableSpaceForTest.
 */
#include "capture/pagemem.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>

#include "capture/bandconv.h"
#include "common/pageimage.h"
#include "job/channel.h"
#include "platform/named.h"
#include "platform/vmem.h"
#include "job/jobdata.h"
#include "server/serverdata.h"
#include "settings/printerconfig.h"
#include "testenv.h"

namespace {

// Mem_UnInitMemMgr runs in both constructor and destructor, so a region left by an earlier test
// never carries over. The destructor also sets the address-space override back to 0, which the
// huge-page test treats as the real address space.
struct Fixture {
  TestEnv env;
  PrinterConfig cfg;
  Fixture() {
    cfg_SetDefaults(&cfg);
    srv_InitState(u"Lum Quillet Fax", 1, false);
    g_trevnsrvdata.bStartDocCalled = 1;
    log_Configure(log_ProcessObject());
    Mem_UnInitMemMgr(false);
  }
  ~Fixture() {
    Mem_UnInitMemMgr(false);
    Mem_SetAvailableSpaceForTest(0);
  }
};

// dwInDataLen is always rows times bytes per line, e.g. 100 rows of 3004 bytes give 300400;
// BandHeader(0, 0, 0, ...) is used as an empty end-of-page header.
APIHeader BandHeader(uint32_t width, uint32_t rows, uint32_t bpl, bool color) {
  APIHeader h{};
  h.dwWidth = width;
  h.dwHeight = rows;
  h.dwBytesPerLine = bpl;
  h.bCanSupportColor = color;
  h.dwInDataLen = rows * bpl;
  return h;
}

// The same seed always gives the same bytes, so a failing row can be repeated; each byte is the
// low 8 bits of one mt19937 draw.
std::vector<uint8_t> Random(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

}  // namespace

TEST(PageMemory, ConversionRuleTable) {
  struct Case {
    int32_t format;
    uint32_t color;
    bool input24;
    uint32_t kind, width, stride;
  } cases[] = {
      {FF_TIFF, 0, false, PAGE_BW, 1001, 128},   // 1-bit input kept where the format takes it
      {FF_TIFF, 2, false, PAGE_BW, 1001, 128},
      {FF_JPEG, 3, false, PAGE_GREY, 1001, 1004}, // and grey where it does not
      {FF_JP2, 2, false, PAGE_GREY, 1001, 1004},
      {FF_TIFF, 2, true, PAGE_GREY, 1001, 1004}, // grey for every format; the rows padded
      {FF_JP2, 2, true, PAGE_GREY, 1001, 1004},
      {FF_BMP, 0, true, PAGE_BW, 1001, 128},     // 1-bit for BMP, TIFF, GIF, PNG, PDF
      {FF_PDF, 0, true, PAGE_BW, 1001, 128},
      {FF_JPEG, 0, true, PAGE_RGB, 1001, 3004},  // JPEG and JPEG 2000 stay 24-bit
      {FF_JP2, 0, true, PAGE_RGB, 1001, 3004},
      {FF_PNG, 1, true, PAGE_RGB, 1001, 3004},
      {FF_PNG, 3, true, PAGE_RGB, 1001, 3004},
  };
  PrinterConfig cfg;
  cfg_SetDefaults(&cfg);
  for (const Case& c : cases) {
    cfg.FileFormat = c.format;
    cfg.ImageColor = c.color;
    // The input stride is 3004 for 24-bit rows (1001 x 3 = 3003, padded to 4) and 128 for 1-bit
    // rows (1001 bits padded to 1024). Grey output pads 1001 to 1004.
    ConvShape s = Mem_ConvShape(c.input24, &cfg, 1001, c.input24 ? 3004 : 128);
    EXPECT_EQ(s.nKind, c.kind) << c.format << "/" << c.color;
    EXPECT_EQ(s.dwWidth, c.width) << c.format << "/" << c.color;
    EXPECT_EQ(s.dwStride, c.stride) << c.format << "/" << c.color;
  }
}

TEST(PageMemory, ThreeBandsMakeOneContiguousPage) {
  Fixture f;
  f.cfg.ImageColor = 2;  // grey
  const uint32_t w = 1001, bpl = 3004;
  APIHeader size = BandHeader(w, 100, bpl, true);
  ASSERT_EQ(Mem_SizeBands(&size), MEM_OK);
  // 300 random rows; each of the three bands below points at its own 100 of them.
  std::vector<uint8_t> all = Random(size_t(bpl) * 300, 1);
  for (int b = 0; b < 3; ++b) {
    APIHeader h = BandHeader(w, 100, bpl, true);
    APIData d{&all[size_t(b) * 100 * bpl], size_t(100) * bpl};
    ASSERT_EQ(Mem_AppendBand(&h, &d, &f.cfg), MEM_OK);
  }
  APIHeader end = BandHeader(0, 0, 0, true);
  PageImage page{};
  ASSERT_EQ(Mem_CompleteBandedPage(&end, &f.cfg, &page), MEM_OK);
  EXPECT_EQ(page.dwHeight, 300u);
  EXPECT_EQ(page.dwWidth, 1001u);  // the page's own width, in rows padded to 4
  EXPECT_EQ(page.dwStride, 1004u);
  EXPECT_EQ(page.nKind, uint32_t(PAGE_GREY));
  std::vector<uint8_t> row(1004);
  for (uint32_t y = 0; y < 300; ++y) {
    conv_RgbToGreyScalar(&all[size_t(y) * bpl], row.data(), w);
    ASSERT_EQ(0, memcmp(row.data(), page.pPixels + size_t(y) * 1004, w)) << y;
    // Bytes 1001 to 1003 of each grey row are padding and must be white (255), not left over.
    for (int k = 0; k < 3; ++k) ASSERT_EQ(page.pPixels[size_t(y) * 1004 + 1001 + k], 255);
  }
  // the region stays for the next page; its write position starts again
  EXPECT_EQ(g_pagemem.cbWritePos, 0u);
  EXPECT_NE(g_pagemem.pBase, nullptr);
}

TEST(PageMemory, MonochromeBandPadsWithWhiteBits) {
  Fixture f;
  const uint32_t w = 1001, bpl = 3004;
  APIHeader size = BandHeader(w, 4, bpl, true);
  ASSERT_EQ(Mem_SizeBands(&size), MEM_OK);
  // All-zero RGB is black in every pixel, so any set bit in the output is padding.
  std::vector<uint8_t> black(size_t(bpl) * 4, 0);
  APIHeader h = BandHeader(w, 4, bpl, true);
  APIData d{black.data(), black.size()};
  ASSERT_EQ(Mem_AppendBand(&h, &d, &f.cfg), MEM_OK);
  PageImage page{};
  ASSERT_EQ(Mem_CompleteBandedPage(&h, &f.cfg, &page), MEM_OK);
  EXPECT_EQ(page.dwWidth, 1001u);  // the page's own width, in rows padded to 32 pixels
  EXPECT_EQ(page.dwStride, 128u);
  const uint8_t* row = page.pPixels;
  for (int k = 0; k < 125; ++k) EXPECT_EQ(row[k], 0x00) << k;
  // Bytes 0 to 124 hold pixels 0 to 999. In byte 125 the top bit is pixel 1000 (0, black) and the
  // other seven bits are padding (1, white).
  EXPECT_EQ(row[125], 0x7F);  // pixel 1000 black, then 23 white padding bits
  EXPECT_EQ(row[126], 0xFF);
  EXPECT_EQ(row[127], 0xFF);
}

TEST(PageMemory, ThresholdDecidesWhite) {
  struct Case {
    uint8_t grey;
    uint8_t threshold;
    bool white;
  } cases[] = {{200, 200, true}, {199, 200, false}, {0, 0, true}, {255, 255, true}, {254, 255, false}};
  for (const Case& c : cases) {
    // 36 identical pixels run through the vector path and its scalar tail
    std::vector<uint8_t> rgb(36 * 3, c.grey), out(8);
    // 36 pixels fill bytes 0 to 3 and the high nibble of byte 4. The low nibble of byte 4 and
    // bytes 5 to 7 are padding; out starts at zero, so 0x0F and 0xFF there show the converter
    // writes the padding white itself.
    conv_RgbToBw(rgb.data(), rgb.size(), out.data(), 8, 36, 1, c.threshold);
    EXPECT_EQ(out[0], c.white ? 0xFF : 0x00) << int(c.grey) << "/" << int(c.threshold);
    EXPECT_EQ(out[4], c.white ? 0xFF : 0x0F) << int(c.grey) << "/" << int(c.threshold);
    EXPECT_EQ(out[7], 0xFF);
  }
}

TEST(PageMemory, VectorAndScalarConversionsAgree) {
  // Widths on both sides of 8 and 32 reach the vector path, its scalar tail, or the tail alone.
  for (uint32_t w : {1u, 7u, 8u, 31u, 32u, 33u, 64u, 95u, 200u, 1001u}) {
    std::vector<uint8_t> rgb = Random(size_t(w) * 3 * 3, w);
    const uint32_t gs = conv_GreyWidth(w), bs = conv_BwStride(w);
    std::vector<uint8_t> grey(gs * 3), want(gs);
    conv_RgbToGrey(rgb.data(), w * 3, grey.data(), gs, w, 3);
    for (uint32_t y = 0; y < 3; ++y) {
      conv_RgbToGreyScalar(&rgb[y * w * 3], want.data(), w);
      ASSERT_EQ(0, memcmp(want.data(), &grey[y * gs], w)) << w;
    }
    for (uint8_t t : {uint8_t(1), uint8_t(128), uint8_t(200)}) {
      // ref is refilled white before each scalar row, and the whole stride bs, padding included,
      // is compared with the vector output.
      std::vector<uint8_t> bw(bs * 3), ref(bs, 0xFF);
      conv_RgbToBw(rgb.data(), w * 3, bw.data(), bs, w, 3, t);
      for (uint32_t y = 0; y < 3; ++y) {
        std::fill(ref.begin(), ref.end(), 0xFF);
        conv_RgbToBwScalar(&rgb[y * w * 3], ref.data(), w, t);
        ASSERT_EQ(0, memcmp(ref.data(), &bw[y * bs], bs)) << w << "/" << int(t);
      }
    }
  }
}

TEST(PageMemory, WholePageConvertsOutOfTheSection) {
  Fixture f;
  f.cfg.ImageColor = 2;
  const uint32_t w = 333, h = 50, bpl = 1000;
  std::vector<uint8_t> rows = Random(size_t(bpl) * h, 5);
  std::vector<uint8_t> section = rows;
  // The section is larger than the rows it carries; sent keeps a copy to show that conversion
  // never writes into it.
  section.resize(section.size() + 12288 + 64 * h);
  const std::vector<uint8_t> sent = section;
  APIHeader hd = BandHeader(w, h, bpl, true);
  APIData d{section.data(), section.size()};
  PageImage page{};
  ASSERT_EQ(Mem_ConvertPage(&hd, &d, &f.cfg, &page), MEM_OK);
  // the page lives in memory of the server's own: the sender's section is left as it was
  EXPECT_TRUE(page.pPixels < section.data() || page.pPixels >= section.data() + section.size());
  EXPECT_EQ(section, sent);
  // 333 grey bytes padded to a multiple of 4 give 336.
  EXPECT_EQ(page.dwStride, 336u);
  EXPECT_GE(page.cbCapacity, size_t(336) * h);
  std::vector<uint8_t> want(w);
  for (uint32_t y = 0; y < h; ++y) {
    conv_RgbToGreyScalar(&rows[size_t(y) * bpl], want.data(), w);
    ASSERT_EQ(0, memcmp(want.data(), page.pPixels + size_t(y) * 336, w)) << y;
  }
  EXPECT_EQ(g_pagemem.pBase, nullptr);  // whole pages never touch the page memory
  // very narrow rows grow when padded: each row still comes out whole
  const uint32_t nw = 1, nh = 40;
  std::vector<uint8_t> narrow = Random(size_t(3) * nh, 6);
  APIHeader hn = BandHeader(nw, nh, 3, true);
  APIData dn{narrow.data(), narrow.size()};
  ASSERT_EQ(Mem_ConvertPage(&hn, &dn, &f.cfg, &page), MEM_OK);
  // A 1-pixel row is 3 input bytes but a 4-byte grey row, so the output (40 x 4 = 160 bytes) is
  // larger than the input (120).
  ASSERT_EQ(page.dwStride, 4u);
  for (uint32_t y = 0; y < nh; ++y) {
    conv_RgbToGreyScalar(&narrow[size_t(y) * 3], want.data(), nw);
    EXPECT_EQ(page.pPixels[size_t(y) * 4], want[0]) << y;
  }
}

// The sender cuts the data section while the server reads it: the step is refused with a
// log line, and the server goes on.
TEST(PageMemory, SectionShrunkUnderTheReaderIsRefused) {
  Fixture f;
  f.cfg.ImageColor = 2;
  // The process id in the name keeps concurrent test runs from sharing one section.
  const std::u16string name = u"trevn_test_shrunk" + str_Sprintf(u"%d", int(getpid()));
  const uint32_t w = 1000, h = 64, bpl = w * 3;
  // Each step drives one entry point against the section: a whole page, or a sizing followed by
  // one band.
  struct Step {
    const char* what;
    MemResult (*run)(const APIHeader*, const APIData*, const PrinterConfig*);
  } steps[] = {
      {"SEND_PAGE",
       [](const APIHeader* hd, const APIData* d, const PrinterConfig* cfg) {
         PageImage page{};
         return Mem_ConvertPage(hd, d, cfg, &page);
       }},
      {"NEXT_BAND",
       [](const APIHeader* hd, const APIData* d, const PrinterConfig* cfg) {
         MemResult r = Mem_SizeBands(hd);
         return r == MEM_OK ? Mem_AppendBand(hd, d, cfg) : r;
       }},
  };
  for (const Step& step : steps) {
    NamedSection sec;
    ASSERT_NE(sec_Create(&sec, name, size_t(bpl) * h), NOBJ_FAILED);
    std::memset(sec.pData, 0x80, sec.cbSize);
    ASSERT_TRUE(sec_Clear(name));  // the mapping outlives the pages behind it
    APIHeader hd = BandHeader(w, h, bpl, true);
    APIData d{sec.pData, sec.cbSize};
    // The read of the shrunk section gives MEM_PAYLOAD_GONE instead of ending the process.
    EXPECT_EQ(step.run(&hd, &d, &f.cfg), MEM_PAYLOAD_GONE) << step.what;
    EXPECT_TRUE(LogHasLineWith(f.env, {std::string(step.what) + " refused: the data section shrank while it was read"}))
        << step.what;
    sec_Close(&sec);
    sec_Unlink(name);
    // The region is released after each step so that NEXT_BAND sizes a new one.
    Mem_UnInitMemMgr(false);
  }
  // outside a guarded read a bus error is still a bus error
  EXPECT_DEATH(
      {
        NamedSection sec;
        sec_Create(&sec, name, 4096);
        sec_Clear(name);
        sec_Unlink(name);
        volatile uint8_t b = sec.pData[0];
        (void)b;
      },
      "");
}

TEST(PageMemory, TooLittleAddressSpaceFailsToReserve) {
  Fixture f;
  // One unit here is 16 system pages; the band below is one row of exactly one unit.
  const size_t unit = vm_PageSize() * 16;
  // six units' worth: ((avail >> 8) * 77) / unit == 6
  Mem_SetAvailableSpaceForTest(((6 * unit + unit / 2) * 256) / 77);
  APIHeader h = BandHeader(16, 1, uint32_t(unit), false);
  // Six units are too few: sizing fails and leaves no region behind.
  EXPECT_EQ(Mem_SizeBands(&h), MEM_RESERVE_FAILED);
  EXPECT_EQ(g_pagemem.pBase, nullptr);
  // seven units are enough
  Mem_SetAvailableSpaceForTest(((7 * unit + unit / 2) * 256) / 77);
  EXPECT_EQ(Mem_SizeBands(&h), MEM_OK);
  // Seven units are reserved at most, but only four are committed right after sizing.
  EXPECT_EQ(g_pagemem.nMaxUnits, 7u);
  EXPECT_EQ(g_pagemem.nCommittedUnits, 4u);
}

TEST(PageMemory, PageLargerThanTheRegionIsRefused) {
  Fixture f;
  const uint32_t bpl = uint32_t(vm_PageSize());
  // A unit is one sized band's bytes (as EachJobReservesAfresh shows, 10 rows x 8192 = 81920), so
  // eight units fit the given space; 1024 extra bytes keep the count from rounding down.
  const uint64_t unit = 100 * uint64_t(bpl);
  Mem_SetAvailableSpaceForTest(((8 * unit) * 256) / 77 + 1024);
  APIHeader size = BandHeader(8, 100, bpl, false);
  ASSERT_EQ(Mem_SizeBands(&size), MEM_OK);
  ASSERT_EQ(g_pagemem.nMaxUnits, 8u);
  std::vector<uint8_t> band(size_t(bpl) * 2, 0xFF);
  APIHeader h = BandHeader(8, 2, bpl, false);
  APIData d{band.data(), band.size()};
  int appended = 0;
  MemResult r;
  while ((r = Mem_AppendBand(&h, &d, &f.cfg)) == MEM_OK) ++appended;
  EXPECT_EQ(r, MEM_PAGE_TOO_LARGE);
  EXPECT_GT(appended, 0);
  EXPECT_LE(g_pagemem.nCommittedUnits, g_pagemem.nMaxUnits + 1);
}

TEST(PageMemory, BandWithoutPayloadOrRegion) {
  Fixture f;
  APIHeader h = BandHeader(8, 1, 4, false);
  ASSERT_EQ(Mem_SizeBands(&h), MEM_OK);
  // With a region but no payload the band is refused as MEM_NO_PAGE; once the region is released,
  // even a real payload gets MEM_NO_REGION.
  EXPECT_EQ(Mem_AppendBand(&h, nullptr, &f.cfg), MEM_NO_PAGE);
  Mem_UnInitMemMgr(false);
  std::vector<uint8_t> band(4, 0xFF);
  APIData d{band.data(), band.size()};
  EXPECT_EQ(Mem_AppendBand(&h, &d, &f.cfg), MEM_NO_REGION);
}

TEST(PageMemory, EachJobReservesAfresh) {
  Fixture f;
  APIHeader h = BandHeader(8, 10, 4, false);
  ASSERT_EQ(Mem_SizeBands(&h), MEM_OK);
  size_t first = g_pagemem.nMaxUnits;
  APIHeader other = BandHeader(8, 10, 8192, false);
  // A region already reserved is kept, so the second header's larger band does not change
  // nMaxUnits.
  EXPECT_EQ(Mem_SizeBands(&other), MEM_OK);  // already reserved: unchanged
  EXPECT_EQ(g_pagemem.nMaxUnits, first);
  // Called here with its default argument rather than false, and this call leaves a log line
  // naming it.
  Mem_UnInitMemMgr();
  EXPECT_TRUE(f.env.LogHas("Mem_UnInitMemMgr"));
  ASSERT_EQ(Mem_SizeBands(&other), MEM_OK);
  // After release, sizing follows the new header: 10 rows x 8192 bytes = 81920.
  EXPECT_EQ(g_pagemem.cbUnit, 81920u);
}

TEST(PageMemory, BandsOfDifferentWidthsNeverReadPastWhatWasStored) {
  Fixture f;
  f.cfg.ImageColor = 3;
  f.cfg.FileFormat = FF_PNG;
  // 120 bytes narrow plus 300 bytes wide are stored, 420 in all; PNG with ImageColor 3 keeps RGB.
  // The page takes the wider stride, 300, and may claim no more rows than those bytes fill.
  APIHeader narrow = BandHeader(4, 10, 12, true), wide = BandHeader(100, 1, 300, true);
  ASSERT_EQ(Mem_SizeBands(&narrow), MEM_OK);
  std::vector<uint8_t> a(120, 1), b(300, 2);
  APIData da{a.data(), a.size()}, db{b.data(), b.size()};
  ASSERT_EQ(Mem_AppendBand(&narrow, &da, &f.cfg), MEM_OK);
  ASSERT_EQ(Mem_AppendBand(&wide, &db, &f.cfg), MEM_OK);
  PageImage page{};
  ASSERT_EQ(Mem_CompleteBandedPage(&wide, &f.cfg, &page), MEM_OK);
  EXPECT_EQ(page.dwStride, 300u);
  EXPECT_LE(uint64_t(page.dwHeight) * page.dwStride, 420u);
}

namespace {

// End of the readable and writable mapping that holds address p (/proc/self/maps), 0 when p
// is not in one.
uintptr_t WritableEnd(const void* p) {
  // Scans /proc/self/maps lines of the form "lo-hi perms"; the first range holding p ends the
  // search, and its end is returned only when it is readable and writable.
  const uintptr_t a = reinterpret_cast<uintptr_t>(p);
  FILE* f = std::fopen("/proc/self/maps", "re");
  if (!f) return 0;
  char line[512];
  uintptr_t end = 0;
  while (std::fgets(line, sizeof line, f)) {
    unsigned long lo, hi;
    char perms[8];
    if (std::sscanf(line, "%lx-%lx %7s", &lo, &hi, perms) == 3 && lo <= a && a < hi) {
      if (perms[0] == 'r' && perms[1] == 'w') end = hi;
      break;
    }
  }
  std::fclose(f);
  return end;
}

}  // namespace

// Page memory is committed in whole huge pages, so that first writes land in huge pages, and
// never past the region's reservation: a page of 600-dpi colour bands, and bands until the
// page outgrows a region whose reservation ends inside a huge page.
TEST(PageMemory, CommitsWholeHugePagesNeverPastTheReservation) {
  const size_t step = vm_CommitStep();
  // The test assumes a commit step of 2 MiB.
  ASSERT_EQ(step, size_t(2) << 20);
  struct Case {
    uint32_t rowsPerBand, bands;
    uint64_t avail;  // 0: the real address space
  } cases[] = {{64, 40, 0}, {64, 200, 60u << 20}};
  for (const Case& c : cases) {
    Fixture f;
    f.cfg.ImageColor = 3;
    f.cfg.FileFormat = FF_PNG;
    // 4960 pixels x 3 bytes give 14880 bytes per row.
    const uint32_t width = 4960, bpl = width * 3;
    Mem_SetAvailableSpaceForTest(c.avail);
    APIHeader h = BandHeader(width, c.rowsPerBand, bpl, true);
    ASSERT_EQ(Mem_SizeBands(&h), MEM_OK);
    const PageMemory& m = g_pagemem;
    if (c.avail) {
      ASSERT_NE(m.cbReserved % step, 0u) << "the reservation should end inside a huge page";
    }
    std::vector<uint8_t> band = Random(size_t(bpl) * c.rowsPerBand, 7);
    APIData d{band.data(), band.size()};
    MemResult r = MEM_OK;
    for (uint32_t i = 0; i < c.bands && r == MEM_OK; ++i) {
      r = Mem_AppendBand(&h, &d, &f.cfg);
      SCOPED_TRACE(i);
      // Committed bytes are a whole number of 2 MiB steps, except when they stop at the end of the
      // reservation inside a huge page.
      EXPECT_TRUE(m.cbCommitted % step == 0 || m.cbCommitted == m.cbReserved) << m.cbCommitted;
      EXPECT_LE(m.cbCommitted, m.cbReserved);
      EXPECT_GE(m.cbCommitted, m.nCommittedUnits * m.cbUnit);
      // The writable mapping at pBase ends exactly at the committed bytes, so every commit is
      // really mapped and nothing beyond it is writable.
      EXPECT_EQ(WritableEnd(m.pBase), reinterpret_cast<uintptr_t>(m.pBase) + m.cbCommitted);
    }
    EXPECT_EQ(r, c.avail ? MEM_PAGE_TOO_LARGE : MEM_OK);
  }
}
