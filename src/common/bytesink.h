// Where a writer's bytes go. Writers write at the current position; the formats that go back
// over what they wrote (TIFF directories, PDF append, BMP RLE8 headers, JPEG 2000 boxes) also
// seek, read and ask the size. platform/filesink.h has the sink of a file.
#pragma once

#include <cstddef>
#include <cstdint>

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Writes n bytes at the position and moves past them. False when they cannot be written;
  // after that the sink writes nothing more.
  virtual bool Write(const void* data, size_t n) = 0;
  // Reads up to n bytes at the position and moves past them: the number read, 0 at the end
  // or on failure.
  virtual size_t Read(void* data, size_t n) = 0;
  // Moves the position; past the end is allowed (the gap reads as zeros once written after).
  virtual bool Seek(uint64_t offset) = 0;
  virtual uint64_t Tell() const = 0;
  // The number of bytes the sink holds.
  virtual uint64_t Size() = 0;
};
