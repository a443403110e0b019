// An unnamed block of shared memory that a child process inherits by its descriptor number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct SharedBlock {
  int fd = -1;
  uint8_t* pData = nullptr;
  size_t cbSize = 0;
};

// A new zeroed block of size bytes, mapped for reading and writing. Its descriptor is closed
// on exec unless the spawn names it among the descriptors the child inherits.
bool shblock_Create(size_t size, SharedBlock* b);
// Maps an inherited block by its descriptor: its size is the descriptor's real size (at most
// maxSize). False with the reason in *why.
bool shblock_Open(int fd, size_t maxSize, SharedBlock* b, std::string* why);
// Unmaps and closes.
void shblock_Close(SharedBlock* b);
