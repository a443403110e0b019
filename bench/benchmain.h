// The main function of the Google Benchmark programs. --benchmark_min_time takes seconds with
// or without the unit: the installed Google Benchmark 1.7 reads a bare number only ("0.5"),
// later versions also "0.5s"; the unit is taken off before the library reads the flag.
// Without the flag, defaultMinTime (seconds; 0: the library's own) applies to every benchmark.
#pragma once

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

inline int bench_Main(int argc, char** argv, double defaultMinTime = 0) {
  static const char kFlag[] = "--benchmark_min_time=";
  std::vector<std::string> args(argv, argv + argc);
  bool given = false;
  for (std::string& a : args) {
    if (a.compare(0, sizeof kFlag - 1, kFlag) != 0) continue;
    given = true;
    if (a.size() > sizeof kFlag - 1 && a.back() == 's') a.pop_back();
  }
  if (!given && defaultMinTime > 0) args.push_back(kFlag + std::to_string(defaultMinTime));
  std::vector<char*> ptrs;
  for (std::string& a : args) ptrs.push_back(a.data());
  int n = int(ptrs.size());
  ptrs.push_back(nullptr);
  benchmark::Initialize(&n, ptrs.data());
  if (benchmark::ReportUnrecognizedArguments(n, ptrs.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
