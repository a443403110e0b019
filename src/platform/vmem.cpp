#include "platform/vmem.h"

#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
constexpr size_t kHuge = size_t(2) << 20;
// User address space of x86-64 with 4-level page tables.
constexpr uint64_t kUserSpace = uint64_t(1) << 47;

uint64_t VmSizeBytes() {
  FILE* f = std::fopen("/proc/self/status", "re");
  if (!f) return 0;
  char line[256];
  uint64_t kb = 0;
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, "VmSize:", 7) == 0) {
      kb = std::strtoull(line + 7, nullptr, 10);
      break;
    }
  }
  std::fclose(f);
  return kb * 1024;
}
}  // namespace

size_t vm_PageSize() {
  static const size_t ps = size_t(::sysconf(_SC_PAGESIZE));
  return ps;
}

uint64_t vm_AvailableAddressSpace() {
  uint64_t used = VmSizeBytes();
  uint64_t avail = used < kUserSpace ? kUserSpace - used : 0;
  struct rlimit rl;
  if (::getrlimit(RLIMIT_AS, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) {
    uint64_t head = rl.rlim_cur > used ? rl.rlim_cur - used : 0;
    if (head < avail) avail = head;
  }
  struct sysinfo si;
  if (::sysinfo(&si) == 0) {
    uint64_t mem = (uint64_t(si.totalram) + uint64_t(si.totalswap)) * si.mem_unit;
    if (mem < avail) avail = mem;
  }
  return avail;
}

void* vm_Reserve(size_t bytes) {
  if (bytes == 0) return nullptr;
  // Reserve a little more so the region can start on a huge-page boundary: first writes into
  // freshly committed memory are far cheaper with transparent huge pages.
  size_t total = bytes + kHuge;
  if (total < bytes) return nullptr;
  void* p = ::mmap(nullptr, total, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  uintptr_t a = reinterpret_cast<uintptr_t>(p);
  uintptr_t aligned = (a + kHuge - 1) & ~uintptr_t(kHuge - 1);
  if (aligned > a) ::munmap(p, aligned - a);
  uintptr_t end = a + total, want = aligned + bytes;
  if (end > want) ::munmap(reinterpret_cast<void*>(want), end - want);
  void* base = reinterpret_cast<void*>(aligned);
  ::madvise(base, bytes, MADV_HUGEPAGE);
  return base;
}

size_t vm_CommitStep() { return kHuge; }

bool vm_Commit(void* at, size_t bytes) {
  return ::mprotect(at, bytes, PROT_READ | PROT_WRITE) == 0;
}

void vm_Release(void* base, size_t bytes) {
  if (base && bytes) ::munmap(base, bytes);
}

bool vm_KeepFreedBlocks(size_t bytes) {
  // glibc takes mmap thresholds up to 32 MiB on 64-bit systems; blocks below the threshold
  // come from the heap, whose top is given back only above the trim threshold
  constexpr size_t kMaxThreshold = size_t(32) << 20;
  const size_t threshold = bytes < kMaxThreshold ? bytes : kMaxThreshold;
  const bool mmapOk = ::mallopt(M_MMAP_THRESHOLD, int(threshold)) == 1;
  const bool trimOk = ::mallopt(M_TRIM_THRESHOLD, int(2 * threshold)) == 1;
  return mmapOk && trimOk;
}
