// Band assembly of an A4 600-dpi 24-bit page (4960 x 7016) in 64-row bands: plain copy, to
// grey and to 1-bit, into page memory already touched (a later page of a job) and into
// freshly committed page memory (a job's first page), next to memcpy of the same bytes
// between touched buffers.
#include <cstring>
#include <vector>

#include "benchmain.h"
#include "capture/pagemem.h"
#include "common/pageimage.h"
#include "job/channel.h"
#include "server/serverdata.h"
#include "settings/printerconfig.h"

namespace {

constexpr uint32_t kWidth = 4960, kHeight = 7016, kBpl = kWidth * 3, kBand = 64;
constexpr size_t kBytes = size_t(kBpl) * kHeight;

const std::vector<uint8_t>& Page() {
  static std::vector<uint8_t> page = [] {
    std::vector<uint8_t> p(kBytes);
    uint32_t s = 1;
    for (size_t i = 0; i < p.size(); ++i) {
      s = s * 1103515245u + 12345u;
      p[i] = (i / kBpl) % 50 < 10 ? uint8_t(s >> 24) : 255;  // text-like stripes
    }
    return p;
  }();
  return page;
}

enum Mode { kCopy, kGrey, kBw };

void Configure(PrinterConfig* cfg, Mode m) {
  cfg_SetDefaults(cfg);
  cfg->FileFormat = m == kBw ? FF_TIFF : FF_PNG;
  cfg->ImageColor = m == kCopy ? 3 : m == kGrey ? 2 : 0;
}

APIHeader Header(uint32_t rows) {
  APIHeader h{};
  h.dwWidth = kWidth;
  h.dwHeight = rows;
  h.dwBytesPerLine = kBpl;
  h.bCanSupportColor = 1;
  h.dwInDataLen = rows * kBpl;
  return h;
}

void AssemblePage(const PrinterConfig* cfg) {
  const std::vector<uint8_t>& page = Page();
  Mem_ResetBands();
  for (uint32_t y = 0; y < kHeight; y += kBand) {
    uint32_t rows = std::min(kBand, kHeight - y);
    APIHeader h = Header(rows);
    APIData d{const_cast<uint8_t*>(&page[size_t(y) * kBpl]), size_t(rows) * kBpl};
    if (Mem_AppendBand(&h, &d, cfg) != MEM_OK) std::abort();
  }
  PageImage img{};
  APIHeader end = Header(0);
  if (Mem_CompleteBandedPage(&end, cfg, &img) != MEM_OK) std::abort();
  benchmark::DoNotOptimize(img.pPixels);
}

void Setup() {
  static bool done = false;
  if (done) return;
  srv_InitState(u"Lum Quillet Fax", 1, false);
  g_trevnsrvdata.bStartDocCalled = 1;
  done = true;
}

void BM_Memcpy(benchmark::State& st) {
  const std::vector<uint8_t>& src = Page();
  std::vector<uint8_t> dst(kBytes, 1);
  for (auto _ : st) {
    std::memcpy(dst.data(), src.data(), kBytes);
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(kBytes));
}

// A later page of a job: the page memory is committed and touched already.
void BM_Assemble(benchmark::State& st) {
  Setup();
  PrinterConfig cfg;
  Configure(&cfg, Mode(st.range(0)));
  Mem_UnInitMemMgr(false);
  APIHeader size = Header(kBand);
  Mem_SizeBands(&size);
  AssemblePage(&cfg);  // touch it once
  for (auto _ : st) AssemblePage(&cfg);
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(kBytes));
  Mem_UnInitMemMgr(false);
}

// A job's first page: reserve, commit and first-touch the page memory every time.
void BM_FirstPage(benchmark::State& st) {
  Setup();
  PrinterConfig cfg;
  Configure(&cfg, Mode(st.range(0)));
  for (auto _ : st) {
    Mem_UnInitMemMgr(false);
    APIHeader size = Header(kBand);
    Mem_SizeBands(&size);
    AssemblePage(&cfg);
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(kBytes));
  Mem_UnInitMemMgr(false);
}

}  // namespace

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Assemble)->Arg(kCopy)->Arg(kGrey)->Arg(kBw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstPage)->Arg(kCopy)->Arg(kGrey)->Arg(kBw)->Unit(benchmark::kMillisecond);
int main(int argc, char** argv) { return bench_Main(argc, argv, 1.0); }
