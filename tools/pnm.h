// Page images for the command-line tools: netpbm files (P4, P5, P6) and a generated sample.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A page as the printing side sends it: 1-bit rows (1 = white, whole bytes) or 24-bit rows
// (RGB, 3 bytes a pixel, no padding).
struct RasterPage {
  uint32_t width = 0, height = 0, bytesPerLine = 0;
  bool color = false;
  std::vector<uint8_t> rows;
};

// The largest page the readers make: an A0 sheet at 1200 dpi either way round, of no more
// bytes than one command's 32-bit length field holds. A header that claims more is refused
// before anything is allocated, and so is one that claims more pixels than the file can hold.
constexpr uint32_t PNM_MAX_SHORT_SIDE = 39732, PNM_MAX_LONG_SIDE = 56173;
constexpr uint64_t PNM_MAX_PAGE_BYTES = 0xFFFFFFFFu;

// Reads a PBM (P4), PGM (P5) or PPM (P6) file. Grey and colour give a 24-bit page.
bool pnm_Read(const std::string& path, RasterPage& page, std::string& error);
// Reads a PNG file (any colour type; 1-bit grey stays 1-bit, the rest becomes 24-bit).
bool pnm_ReadPng(const std::string& path, RasterPage& page, std::string& error);
// Either kind, told by the file's first bytes.
bool pnm_ReadImage(const std::string& path, RasterPage& page, std::string& error);
// The same from a file's bytes (name: the file the messages name); a page of more than
// maxBytes bytes is refused.
bool pnm_DecodePnm(const uint8_t* data, size_t size, const std::string& name, RasterPage& page,
                   std::string& error, uint64_t maxBytes = PNM_MAX_PAGE_BYTES);
bool pnm_DecodePng(const uint8_t* data, size_t size, const std::string& name, RasterPage& page,
                   std::string& error, uint64_t maxBytes = PNM_MAX_PAGE_BYTES);
bool pnm_DecodeImage(const uint8_t* data, size_t size, const std::string& name, RasterPage& page,
                     std::string& error, uint64_t maxBytes = PNM_MAX_PAGE_BYTES);
// Turns a 24-bit page into 1-bit rows, thresholded at 128.
RasterPage pnm_ToMono(const RasterPage& page);
// A generated sample page (text-like lines, a table and a colour area).
RasterPage pnm_SamplePage(uint32_t width, uint32_t height, bool color, int pageNo);
