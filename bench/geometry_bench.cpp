// Page operations on an A4 300-dpi page (2480 x 3508): quarter and half turns of 1-bit,
// grey and colour pages, and the 256-colour reduction of a colour page.
#include <random>
#include <vector>

#include "benchmain.h"
#include "common/pageimage.h"
#include "processing/colour.h"
#include "processing/geometry.h"

namespace {

constexpr uint32_t kW = 2480, kH = 3508;

struct Page {
  std::vector<uint8_t> buf;
  PageImage p{};
  explicit Page(uint32_t kind) {
    const uint32_t stride = kind == PAGE_BW ? kW / 8 : kind == PAGE_RGB ? kW * 3 : kW;
    // the page memory keeps a reserve beyond the page: a turned page fits in place
    buf.resize(size_t(stride) * (kH + 48) + 256);
    std::mt19937 rng(3);
    for (auto& b : buf) b = uint8_t(rng() | rng());
    p.dwWidth = kW, p.dwHeight = kH, p.dwStride = stride, p.nKind = kind;
    p.nBitsPerSample = kind == PAGE_BW ? 1 : 8;
    p.pPixels = buf.data();
    p.cbCapacity = buf.size();
  }
};

void BM_Rotate(benchmark::State& st) {
  Page page(uint32_t(st.range(0)));
  for (auto _ : st) {
    geom_Rotate(&page.p, int32_t(st.range(1)));
    geom_ReleaseBuffers();
    benchmark::DoNotOptimize(page.p.pPixels);
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(page.p.dwStride) * page.p.dwHeight);
}
BENCHMARK(BM_Rotate)
    ->ArgsProduct({{PAGE_BW, PAGE_GREY, PAGE_RGB}, {90, 180}})
    ->Unit(benchmark::kMillisecond);

void BM_Reduce256(benchmark::State& st) {
  // a picture of smooth areas, as a printed page has, refreshed every round
  std::vector<uint8_t> rgb(size_t(kW) * 3 * kH);
  for (uint32_t y = 0; y < kH; ++y)
    for (uint32_t x = 0; x < kW; ++x) {
      uint8_t* p = &rgb[(size_t(y) * kW + x) * 3];
      p[0] = uint8_t(x / 10), p[1] = uint8_t(y / 14), p[2] = uint8_t((x + y) / 24);
    }
  Page page(PAGE_RGB);
  for (auto _ : st) {
    st.PauseTiming();
    std::copy(rgb.begin(), rgb.end(), page.buf.begin());
    page.p.nKind = PAGE_RGB, page.p.dwWidth = kW, page.p.dwStride = kW * 3;
    st.ResumeTiming();
    colour_Reduce256(&page.p);
  }
}
BENCHMARK(BM_Reduce256)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bench_Main(argc, argv); }
