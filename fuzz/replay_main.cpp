// Runs a fuzz target without libFuzzer: over the files and folders named on the command
// line, and over --random N inputs made from a fixed seed (CTest runs it this way).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

static void RunFile(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), {});
  LLVMFuzzerTestOneInput(b.data(), b.size());
}

int main(int argc, char** argv) {
  size_t runs = 0;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--random") && i + 1 < argc) {
      long n = std::strtol(argv[++i], nullptr, 10);
      std::mt19937 rng(12345);
      for (long k = 0; k < n; ++k) {
        std::vector<uint8_t> b(rng() % 4096);
        for (auto& x : b) x = uint8_t(rng());
        LLVMFuzzerTestOneInput(b.data(), b.size());
        ++runs;
      }
      continue;
    }
    std::filesystem::path p(argv[i]);
    if (std::filesystem::is_directory(p)) {
      for (const auto& e : std::filesystem::directory_iterator(p))
        if (e.is_regular_file()) {
          RunFile(e.path());
          ++runs;
        }
    } else {
      RunFile(p);
      ++runs;
    }
  }
  std::printf("%zu inputs ran\n", runs);
  return 0;
}
