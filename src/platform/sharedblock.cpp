/*
 * Creates shared memory blocks on memfd descriptors, maps inherited ones, and unmaps both. The
 * parent calls shblock_Create and hands the descriptor number to a child, which calls
 * shblock_Open. Each side ends with shblock_Close.
 */
#include "platform/sharedblock.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

bool shblock_Create(size_t size, SharedBlock* b) {
  *b = {};
  // A zero size is refused because a zero-length mapping cannot be made.
  if (size == 0) return false;
  const int fd = ::memfd_create("trevn-block", MFD_CLOEXEC);
  if (fd < 0) return false;
  // ftruncate gives the new file its size, and the added bytes read as zero.
  if (::ftruncate(fd, off_t(size)) != 0) {
    ::close(fd);
    return false;
  }
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) {
    ::close(fd);
    return false;
  }
  b->fd = fd;
  b->pData = static_cast<uint8_t*>(p);
  b->cbSize = size;
  return true;
}

bool shblock_Open(int fd, size_t maxSize, SharedBlock* b, std::string* why) {
  *b = {};
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    if (why) *why = std::string("the handle is not an open descriptor: ") + std::strerror(errno);
    return false;
  }
  // Only a regular file with a size from 1 to maxSize is mapped, and the mapping uses the file's
  // own size.
  if (!S_ISREG(st.st_mode) || st.st_size <= 0 || uint64_t(st.st_size) > maxSize) {
    if (why) *why = "the handle does not name a block of a size that can be taken";
    return false;
  }
  void* p = ::mmap(nullptr, size_t(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) {
    if (why) *why = std::string("the block cannot be mapped: ") + std::strerror(errno);
    return false;
  }
  // On success the block owns fd and shblock_Close closes it. On failure fd is left open for the
  // caller.
  b->fd = fd;
  b->pData = static_cast<uint8_t*>(p);
  b->cbSize = size_t(st.st_size);
  return true;
}

void shblock_Close(SharedBlock* b) {
  // The fields are reset afterwards, so calling this twice closes nothing the second time.
  if (b->pData) ::munmap(b->pData, b->cbSize);
  if (b->fd >= 0) ::close(b->fd);
  *b = {};
}
