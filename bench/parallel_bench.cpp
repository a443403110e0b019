// The second-thread rule: what starting and joining a thread costs, what handing work to the
// pool's worker costs, and each kind of work that is shared between two threads on one thread
// (range 0, for its cost per byte) and on two (range 1), on an image of the size at which the rule starts to share it. "Two" should beat
// "one" there, and the costs per byte are the figures the rule is made of.
#include <random>
#include <thread>
#include <vector>

#include "benchmain.h"
#include "common/pageimage.h"
#include "common/parallel.h"
#include "output/g4codec.h"
#include "output/jpegcodec.h"
#include "output/pngwriter.h"
#include "processing/geometry.h"

namespace {

void BM_ThreadStartJoin(benchmark::State& st) {
  for (auto _ : st) {
    std::thread t([] {});
    t.join();
  }
}
BENCHMARK(BM_ThreadStartJoin)->Unit(benchmark::kMicrosecond);

// What sharing costs now: an empty piece of work handed to the pool's worker and joined.
void BM_WorkerHandOver(benchmark::State& st) {
  int ran = 0;
  for (auto _ : st) {
    if (!par_detail::Start([&ran] { ++ran; })) st.SkipWithError("the worker is busy");
    par_detail::Join();
  }
  benchmark::DoNotOptimize(ran);
}
BENCHMARK(BM_WorkerHandOver)->Unit(benchmark::kMicrosecond);

// A page of the given size of text-like rows (1-bit) or smooth colour (24-bit).
struct Page {
  std::vector<uint8_t> buf;
  PageImage p{};
  Page(uint32_t kind, uint32_t width, uint64_t bytes) {
    const uint32_t stride = kind == PAGE_BW ? width / 8 : width * 3;
    const uint32_t height = uint32_t((bytes + stride - 1) / stride);
    buf.resize(size_t(stride) * (height + 48) + 4096);
    std::mt19937 rng(5);
    // 1-bit: lines of words (black runs of a few bytes) with white between them
    uint32_t run = 0;
    bool black = false;
    for (size_t i = 0; i < buf.size(); ++i) {
      if (run == 0) black = !black, run = 1 + rng() % (black ? 4 : 7);
      --run;
      buf[i] = kind == PAGE_BW ? ((i / stride) % 40 < 30 && black ? 0x00 : 0xFF)
                               : uint8_t((i % stride) / 7 + (i / stride) / 5);
    }
    p.dwWidth = width, p.dwHeight = height, p.dwStride = stride, p.nKind = kind;
    p.nBitsPerSample = kind == PAGE_BW ? 1 : 8;
    p.pPixels = buf.data();
    p.cbCapacity = buf.size();
  }
};

// range(0): 1 lets the second thread take its half; range(1): the image's bytes (0: the
// rule's minimum for the kind of work).
uint64_t Bytes(const benchmark::State& st, ParWork work) {
  return st.range(1) ? uint64_t(st.range(1)) : par_MinBytes(work);
}
const std::vector<int64_t> kSizes = {0, 256 << 10, 1 << 20, 4 << 20};
void BM_TurnBw(benchmark::State& st) {
  par_AllowSecondThread(st.range(0) != 0);
  Page page(PAGE_BW, 2048, Bytes(st, PAR_TURN_BW));
  for (auto _ : st) {
    geom_Rotate(&page.p, 90);
    geom_ReleaseBuffers();
    benchmark::DoNotOptimize(page.p.pPixels);
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * page.p.dwHeight * page.p.dwStride);
  par_AllowSecondThread(true);
}
BENCHMARK(BM_TurnBw)->ArgsProduct({{0, 1}, kSizes})->Unit(benchmark::kMicrosecond);

void BM_G4(benchmark::State& st) {
  par_AllowSecondThread(st.range(0) != 0);
  Page page(PAGE_BW, 2048, Bytes(st, PAR_G4));
  std::vector<uint8_t> out;
  for (auto _ : st) {
    out.clear();
    g4_Encode(page.p.pPixels, page.p.dwStride, page.p.dwWidth, page.p.dwHeight, true, out);
    benchmark::DoNotOptimize(out.data());
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * page.p.dwHeight * page.p.dwStride);
  par_AllowSecondThread(true);
}
BENCHMARK(BM_G4)->ArgsProduct({{0, 1}, kSizes})->Unit(benchmark::kMicrosecond);

void BM_Jpeg(benchmark::State& st) {
  par_AllowSecondThread(st.range(0) != 0);
  Page page(PAGE_RGB, 64, Bytes(st, PAR_JPEG));  // tall enough to be coded in two bands
  JpegParams p;
  p.width = page.p.dwWidth;
  p.height = page.p.dwHeight;
  std::vector<uint8_t> out;
  for (auto _ : st) {
    out.clear();
    jpg_Encode(page.p.pPixels, page.p.dwStride, p, out);
    benchmark::DoNotOptimize(out.data());
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * page.p.dwHeight * page.p.dwStride);
  par_AllowSecondThread(true);
}
BENCHMARK(BM_Jpeg)->ArgsProduct({{0, 1}, kSizes})->Unit(benchmark::kMicrosecond);

// PNG codes a page in two bands from 256 KiB of rows on (the bands change the file, so that
// size is the format's own); the rule decides only whether they run at once. Below 256 KiB
// it measures one thread either way.
void BM_Png(benchmark::State& st) {
  par_AllowSecondThread(st.range(0) != 0);
  Page page(PAGE_RGB, 256, Bytes(st, PAR_PNG));
  for (auto _ : st) benchmark::DoNotOptimize(PNG_SavePage(nullptr, &page.p, u"/dev/shm/parallel_bench.png"));
  st.SetBytesProcessed(int64_t(st.iterations()) * page.p.dwHeight * page.p.dwStride);
  par_AllowSecondThread(true);
}
BENCHMARK(BM_Png)->ArgsProduct({{0, 1}, kSizes})->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return bench_Main(argc, argv); }
