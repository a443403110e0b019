// Independent readers of the output files, as a user's programs read them: Pillow (through
// /usr/bin/python3) and MuPDF (mutool). Each decodes an image to 8-bit RGB.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Decoded {
  bool ok = false;
  uint32_t width = 0, height = 0;
  double xdpi = 0, ydpi = 0;  // as the reader reports them (Pillow: 0 when the file has none)
  std::vector<uint8_t> rgb;   // rows of width RGB pixels
  std::string error;          // the reader's output when it failed
};

// Pillow: the first image of a file of any format Pillow reads (not PDF).
Decoded reader_Pillow(const std::string& path);
// MuPDF: an image file, or with page (from 1) the image drawn on that page of a PDF file.
// MuPDF's pixels are handed over losslessly as PNG (read back by Pillow).
Decoded reader_Mupdf(const std::string& path, int page = 0);
// The same pixels, compared: the largest difference of a sample and the mean difference;
// sizes that differ give a largest difference of 256.
struct PixelDiff {
  int worst = 0;
  double mean = 0;
};
PixelDiff reader_Compare(const std::vector<uint8_t>& want, const Decoded& got);
