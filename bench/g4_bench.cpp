// CCITT G4 coding of an A4 300-dpi text-like page (2480 x 3508): the system's coder on one
// thread and in two bands at once, next to libtiff's coder on the same rows.
#include <tiffio.h>

#include <random>
#include <vector>

#include "benchmain.h"
#include "output/g4codec.h"

namespace {

// 2480 is a multiple of 8, so rows need no padding: 2480 / 8 = 310 bytes.
constexpr uint32_t kW = 2480, kH = 3508, kStride = kW / 8;

const std::vector<uint8_t>& Page() {
  // The static page is built on the first call only, so every benchmark codes the same rows.
  static std::vector<uint8_t> rows = [] {
    std::vector<uint8_t> r(size_t(kStride) * kH, 0xFF);
    std::mt19937 rng(7);
    for (uint32_t line = 150; line + 30 < kH - 150; line += 50)  // lines of words
      for (uint32_t x = 200; x < kW - 200;) {
        uint32_t word = 30 + rng() % 150;
        for (uint32_t y = line; y < line + 30; ++y)
          for (uint32_t i = x; i < x + word && i < kW - 200; ++i)
            if ((i * 7 + y * 3 + rng() % 5) % 4 != 0) r[y * kStride + i / 8] &= uint8_t(~(0x80 >> (i % 8)));
        x += word + 25;
      }
    return r;
  }();
  return rows;
}

void BM_G4(benchmark::State& st) {
  std::vector<uint8_t> out;
  for (auto _ : st) {
    out.clear();
    // The last argument is range(0) != 0, so Arg(0) and Arg(1) run the coder each way.
    g4_Encode(Page().data(), kStride, kW, kH, true, out, st.range(0) != 0);
    benchmark::DoNotOptimize(out.data());
  }
  // The counter keeps the coded size from the final round.
  st.counters["bytes"] = double(out.size());
}

// The write callback drops the bytes but reports all n as written, so libtiff's run measures
// coding without any output.
tsize_t Nop(thandle_t, tdata_t, tsize_t n) { return n; }
toff_t Seek0(thandle_t, toff_t o, int) { return o; }
int Close0(thandle_t) { return 0; }
toff_t Size0(thandle_t) { return 0; }
int Map0(thandle_t, tdata_t*, toff_t*) { return 0; }
void Unmap0(thandle_t, tdata_t, toff_t) {}

void BM_LibtiffG4(benchmark::State& st) {
  std::vector<uint8_t> inverted(Page().size());
  // The rows use set bits for white, while MINISWHITE reads 0 as white, so libtiff gets the
  // inverted page.
  for (size_t i = 0; i < inverted.size(); ++i) inverted[i] = uint8_t(~Page()[i]);
  for (auto _ : st) {
    TIFF* t = TIFFClientOpen("mem", "w", nullptr, Nop, Nop, Seek0, Close0, Size0, Map0, Unmap0);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kW);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, kH);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, kH);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFWriteEncodedStrip(t, 0, inverted.data(), tmsize_t(inverted.size()));
    TIFFClose(t);
  }
}

}  // namespace

BENCHMARK(BM_G4)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibtiffG4)->Unit(benchmark::kMillisecond);
int main(int argc, char** argv) { return bench_Main(argc, argv); }
