// Reading back a PDF file that the PDF writer made, so that a job can add its pages to it:
// the cross-reference table, the pages tree (object 3) and where writing resumes. Files of
// any other layout are refused, never written into.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct PdfAppendInfo {
  bool bValid = false;
  uint64_t resumeOffset = 0;  // offset of object 3: writing resumes here
  uint64_t xrefOffset = 0;
  uint32_t pageCount = 0;
  std::vector<std::pair<uint32_t, uint32_t>> kids;     // (object number, generation)
  uint32_t objectCount = 0;                            // entries of the cross-reference table
  std::vector<std::pair<uint32_t, uint64_t>> objects;  // (object number, offset)
};

// Reads the file at path. False (with the reason) when it cannot be read or is not of the
// writer's layout: shorter than 100 bytes, no startxref number and "%%EOF", more than one
// cross-reference subsection, no pages tree as object 3, or entries pointing outside it.
bool PDF_ReadAppendInfo(PdfAppendInfo* info, const char16_t* path, std::string* why);
// The same over the file's bytes.
bool pdfread_Parse(const uint8_t* data, size_t size, PdfAppendInfo* info, std::string* why);

// Text scanning over one buffer with a current position.
struct PdfScan {
  const uint8_t* data;
  size_t size;
  size_t pos;
};
// The line ending at the position, read backwards; the position stays on its line break.
bool pdfread_PrevLine(PdfScan* s, std::string* line);
// The line starting at the position; the position moves past its line break.
bool pdfread_NextLine(PdfScan* s, std::string* line);
// The first occurrence of text at or after the position (its offset), or SIZE_MAX.
size_t pdfread_Find(const PdfScan* s, const char* text);
// The decimal digits on the rest of the line holding key (searched from the start), as a
// number; 0 when the key does not occur.
uint64_t pdfread_NumberAfter(const PdfScan* s, const char* key);
