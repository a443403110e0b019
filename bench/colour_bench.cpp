// The 256-colour reduction of an A4 page at 200 DPI (1654 x 2339), on five kinds of page: a
// photograph-like picture, a chart, a scanned-looking page, a page of exactly 256 colours and
// text around a photograph. Each run reports the time per page and, as counters, the PSNR of
// the result against the page (dB; 999 for an exact result).
#include <algorithm>
#include <cmath>
#include <vector>

#include "benchmain.h"
#include "colourpages.h"
#include "common/pageimage.h"
#include "processing/colour.h"

namespace {

constexpr uint32_t kW = 1654, kH = 2339;

void BM_Reduce256Page(benchmark::State& st) {
  const int kind = int(st.range(0));
  const std::vector<uint8_t> src = cp_Make(kind, kW, kH);
  std::vector<uint8_t> buf(src.size());
  PageImage p{};
  for (auto _ : st) {
    st.PauseTiming();
    std::copy(src.begin(), src.end(), buf.begin());
    p = PageImage{};
    p.dwWidth = kW, p.dwHeight = kH, p.dwStride = 3 * kW, p.nKind = PAGE_RGB, p.nBitsPerSample = 8;
    p.pPixels = buf.data();
    p.cbCapacity = buf.size();
    st.ResumeTiming();
    colour_Reduce256(&p);
    benchmark::DoNotOptimize(p.pPixels);
  }
  std::vector<uint8_t> shown(src.size());
  for (uint32_t y = 0; y < kH; ++y)
    for (uint32_t x = 0; x < kW; ++x) {
      const uint8_t i = buf[size_t(y) * p.dwStride + x];
      uint8_t* s = &shown[(size_t(y) * kW + x) * 3];
      s[0] = p.red[i], s[1] = p.green[i], s[2] = p.blue[i];
    }
  const double psnr = cp_Psnr(src, shown);
  st.counters["psnr_dB"] = std::isinf(psnr) ? 999 : psnr;
  st.SetLabel(cp_Name(kind));
}
BENCHMARK(BM_Reduce256Page)->DenseRange(0, CP_KINDS - 1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bench_Main(argc, argv, 1.0); }
