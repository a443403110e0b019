// The name taken from a job's text, against the TIFF writing of the same job: 100 A4 pages
// at 200 dpi, 1-bit, in one G4 TIFF, and the matcher over their text (about 3,000 characters
// a page, sent in runs of 60, the name on the last page so that every page is searched).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "common/pageimage.h"
#include "common/str.h"
#include "output/docname.h"
#include "processing/pagesave.h"
#include "settings/printerconfig.h"

namespace {

constexpr int kPages = 100;
// One-bit rows are padded to whole 32-bit words: (1654 + 31) / 32 * 4 = 52 * 4 = 208 bytes for
// 1654 pixels.
constexpr uint32_t kW = 1654, kH = 2339, kStride = (kW + 31) / 32 * 4;

std::u16string PageText(int page) {
  // Seeding by page number gives each page the same text in every run, so every round searches
  // identical input.
  std::mt19937 rng{uint32_t(page)};
  static const char16_t* const kWords[] = {u"the", u"invoice", u"amount", u"total", u"due", u"date", u"customer",
                                           u"number", u"item", u"price", u"No.", u"page", u"of", u"and"};
  std::u16string t;
  // Words are added until the text reaches at least 3,000 units; about one separator in twelve
  // (rng() % 12 == 0) is a line break instead of a space.
  while (t.size() < 3000) {
    t += kWords[rng() % std::size(kWords)];
    t += rng() % 12 ? u" " : u"\r\n";
  }
  // Only the last page holds the name, so the matcher cannot stop before the final page.
  if (page == kPages - 1) t += u"Invoice No. 4711";
  return t;
}

void BM_TextMatcher(benchmark::State& st) {
  std::vector<std::u16string> pages;
  for (int p = 0; p < kPages; ++p) pages.push_back(PageText(p));
  PrinterConfig cfg;
  cfg_SetDefaults(&cfg);
  cfg_SetDefaults(&g_printercfg);
  str_Copy(cfg.szHistBaseFileName, u"[%RegexDocName]");
  // range(0) picks between the filter with the trailing g and the one without; both must yield
  // 4711.
  str_Copy(cfg.szDocNameFilters, st.range(0) ? u"/Invoice No\\. (\\d+)/[%1]/g" : u"/Invoice No\\. (\\d+)/[%1]/");
  for (auto _ : st) {
    regexfn_StartDoc(&cfg);
    for (const std::u16string& t : pages) {
      // Each page goes in in 60-unit runs, with a shorter last run: 3,005 units give 50 runs of 60
      // and one of 5.
      for (size_t at = 0; at < t.size(); at += 60) regexfn_AddText(t.data() + at, std::min<size_t>(60, t.size() - at));
      regexfn_EndPage();
    }
    if (regexfn_FoundName() != u"4711") st.SkipWithError("no name found");
    regexfn_EndDoc();
  }
}

void BM_TiffJob(benchmark::State& st) {
  std::vector<uint8_t> rows(size_t(kStride) * kH, 0xFF);
  std::mt19937 rng(7);
  // Text lines are 20 rows tall, start 34 rows apart and keep 100 rows of margin at top and
  // bottom; words are cleared bits on the all-white (0xFF) rows.
  for (uint32_t line = 100; line + 20 < kH - 100; line += 34)  // lines of words
    for (uint32_t x = 120; x < kW - 120;) {
      const uint32_t word = 20 + rng() % 100;
      for (uint32_t y = line; y < line + 20; ++y)
        for (uint32_t i = x; i < x + word && i < kW - 120; ++i)
          if ((i * 7 + y * 3 + rng() % 5) % 4 != 0) rows[y * kStride + i / 8] &= uint8_t(~(0x80 >> (i % 8)));
      x += word + 16;
    }
  const std::u16string path = str_FromUtf8("/tmp/docname_bench_" + std::to_string(getpid()) + ".tif");
  cfg_SetDefaults(&g_printercfg);
  std::vector<uint8_t> work(rows.size());
  for (auto _ : st) {
    Img_StartDoc(&g_printercfg, path.c_str());
    for (int p = 0; p < kPages; ++p) {
      // Refilling work from rows for every page makes each page start from the same pixels.
      work = rows;
      PageImage page{};
      page.dwWidth = kW;
      page.dwHeight = kH;
      page.dwStride = kStride;
      page.nKind = PAGE_BW;
      page.nBitsPerSample = 1;
      page.nXDpi = page.nYDpi = 200;
      page.pPixels = work.data();
      page.cbCapacity = work.size();
      Img_Save_Page(&g_printercfg, &page, path.c_str());
    }
    Img_EndDoc(&g_printercfg);
  }
  unlink(str_ToUtf8(path).c_str());
}

}  // namespace

BENCHMARK(BM_TextMatcher)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffJob)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
