// Virtual memory: reserve address space without committing it, commit sub-ranges later,
// release the whole range.
#pragma once

#include <cstddef>
#include <cstdint>

size_t vm_PageSize();
// Bytes of address space this process could still use: the smaller of free address space,
// RLIMIT_AS headroom and physical memory plus swap.
uint64_t vm_AvailableAddressSpace();
void* vm_Reserve(size_t bytes);  // nullptr on failure
bool vm_Commit(void* at, size_t bytes);
void vm_Release(void* base, size_t bytes);
