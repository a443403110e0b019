// Deflate of whole buffers through libdeflate, for the writers' image data (PNG IDAT, PDF
// Flate streams): several times faster than zlib, at a level whose streams are no larger than
// zlib's default level gives on page images. zlib stays where data must be deflated as it
// streams in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// libdeflate's level: on the standard workload's filtered colour rows 0.1 % smaller than
// zlib's default level (levels 1 to 5 are at most 1 % larger and hardly faster).
constexpr int DFL_LEVEL = 6;

// Appends the zlib stream (header, deflate data, Adler-32) of n bytes to out; false when the
// memory cannot be had.
bool dfl_Zlib(const uint8_t* in, size_t n, std::vector<uint8_t>& out);
// Appends a raw deflate stream of n bytes, ending in a final block, to out.
bool dfl_Raw(const uint8_t* in, size_t n, std::vector<uint8_t>& out);
