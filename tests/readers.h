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

// Pillow: the first image of a file of any format Pillow reads (not PDF). The list form reads
// every file with one start of the reader.
Decoded reader_Pillow(const std::string& path);
std::vector<Decoded> reader_PillowAll(const std::vector<std::string>& paths);
// MuPDF: an image file, or with page (from 1) the image drawn on that page of a PDF file.
// MuPDF's pixels are handed over losslessly as PNG (read back by Pillow). The list form reads
// every item with one start of each reader.
struct MupdfItem {
  std::string path;
  int page = 0;
};
Decoded reader_Mupdf(const std::string& path, int page = 0);
std::vector<Decoded> reader_MupdfAll(const std::vector<MupdfItem>& items);
// The same pixels, compared: the largest difference of a sample and the mean difference;
// sizes that differ give a largest difference of 256.
struct PixelDiff {
  int worst = 0;
  double mean = 0;
};
PixelDiff reader_Compare(const std::vector<uint8_t>& want, const Decoded& got);
