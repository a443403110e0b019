// CCITT Group 4 (ITU-T T.6) coding of 1-bit images: two-dimensional coding of every row
// against the row above (an all-white row above the first), most significant bit first,
// ended by the end-of-facsimile-block code. Changing elements are found a 64-bit word at a
// time; a tall image is coded in two bands at once, their bits joined afterwards (the same
// bits as in one piece).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Appends the coded image to out. rows: height rows of stride bytes, leftmost pixel in the
// most significant bit; oneIsWhite tells how to read a bit (the page's own convention is
// 1 = white). Output is the same as any conforming T.6 coder that takes the mode decisions
// of the standard's reference coder. allowThreads false keeps the work on the calling thread
// (for callers that share their own work between threads).
void g4_Encode(const uint8_t* rows, size_t stride, uint32_t width, uint32_t height, bool oneIsWhite,
               std::vector<uint8_t>& out, bool allowThreads = true);
