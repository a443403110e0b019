// Virtual memory: reserve address space without committing it, commit sub-ranges later,
// release the whole range.
#pragma once

#include <cstddef>
#include <cstdint>

size_t vm_PageSize();
// Bytes of address space this process could still use: the smaller of free address space,
// RLIMIT_AS headroom and physical memory plus swap.
uint64_t vm_AvailableAddressSpace();
// The start of a reservation lies on a boundary of the commit step.
void* vm_Reserve(size_t bytes);  // nullptr on failure
// The step to commit reserved memory in: one transparent huge page (2 MiB). Memory committed
// in smaller steps is first touched in 4 KiB pages, at many times the cost.
size_t vm_CommitStep();
bool vm_Commit(void* at, size_t bytes);
void vm_Release(void* base, size_t bytes);
// Blocks of up to bytes that the heap frees stay with the process for the next ones instead
// of going back to the system, so that a loop making page-sized buffers does not fault in
// fresh pages for every page (the C library caps bytes at its own limit). False when the
// library refuses.
bool vm_KeepFreedBlocks(size_t bytes);
