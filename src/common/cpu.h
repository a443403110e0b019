// What the processor offers beyond the build's baseline, for kernels chosen at run time.
#pragma once

// A kernel built for AVX2 whatever the build's baseline; it runs only where cpu_HasAvx2().
// Everything it calls that uses AVX2 carries the mark too.
#define CPU_AVX2 __attribute__((target("avx2")))

inline bool cpu_HasAvx2() {
#if defined(__x86_64__) || defined(__i386__)
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
#else
  return false;
#endif
}
