// Page images for the command-line tools: netpbm files (P4, P5, P6) and a generated sample.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A page as the printing side sends it: 1-bit rows (1 = white, whole bytes) or 24-bit rows
// (RGB, 3 bytes a pixel, no padding). The rows are the page's own (rows), or, for a file whose
// rows are already the page's, they stay in the file until they are sent (file).
struct PnmFileRows;
struct RasterPage {
  uint32_t width = 0, height = 0, bytesPerLine = 0;
  bool color = false;
  std::vector<uint8_t> rows;
  std::shared_ptr<const PnmFileRows> file;  // rows read from the file as they are sent
};

// The largest page the readers make: an A0 sheet at 1200 dpi either way round, of no more
// bytes than one command's 32-bit length field holds. A header that claims more is refused
// before anything is allocated, and so is one that claims more pixels than the file can hold.
constexpr uint32_t PNM_MAX_SHORT_SIDE = 39732, PNM_MAX_LONG_SIDE = 56173;
constexpr uint64_t PNM_MAX_PAGE_BYTES = 0xFFFFFFFFu;

// Opens an image file to be sent: a PBM, or a PPM with 8-bit samples, keeps its rows in the
// file, read once, straight into the channel as they are sent; any other file is decoded as
// pnm_ReadImage does.
bool pnm_OpenImage(const std::string& path, RasterPage& page, std::string& error);
// Puts rows [y, y + n) of the page into dst (bytesPerLine apart): PBM rows inverted and their
// padding bits set. False, with the message, when the file cannot be read; false with no
// message when dst is no longer there to be written (the channel's memory was taken away:
// whoever gave dst says why).
bool pnm_CopyRows(const RasterPage& page, uint32_t y, uint32_t n, uint8_t* dst, std::string& error);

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
// Turns a 24-bit page into 1-bit rows, thresholded at 128 (the rows of a page still in its file
// are read for it; a file that cannot be read gives no rows).
RasterPage pnm_ToMono(const RasterPage& page);
// A generated sample page (text-like lines, a table and a colour area).
RasterPage pnm_SamplePage(uint32_t width, uint32_t height, bool color, int pageNo);
