// Baseline JPEG coding of page rows through libjpeg. A tall image is coded in two bands (at
// once, when a second thread is worth it): both bands use a restart marker after every row of
// MCUs, so the lower band's coded data can follow the upper band's with the marker numbers
// carried on, giving one ordinary baseline stream. Whether an image is coded in bands depends
// on its size only, so the same page gives the same bytes on any machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct JpegParams {
  uint32_t width = 0, height = 0;
  int components = 3;  // 3: RGB rows coded as YCbCr; 1: grey rows
  int quality = 75;    // 0 to 100
  int lumaH = 2, lumaV = 2;  // luminance sampling against chrominance (3 components)
  bool bJfif = true;         // write the JFIF segment
  uint16_t xDensity = 0, yDensity = 0;  // dots per inch, in the JFIF segment
  const uint8_t* comment = nullptr;     // a comment segment, when given
  size_t commentLen = 0;
};

// Appends the coded image to out. False when the codec fails (the reason is logged).
// allowBands false codes every image in one piece.
bool jpg_Encode(const uint8_t* rows, size_t stride, const JpegParams& p, std::vector<uint8_t>& out,
                bool allowBands = true);
