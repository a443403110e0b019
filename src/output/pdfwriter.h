// The PDF writer: one full-page image per page (CCITT G4 for 1-bit pages, Deflate for 8-bit
// pages, JPEG for 24-bit pages), one file per page or per job, or pages added to a file it
// made before. The file text is written object by object with carriage returns as line
// ends, every byte counted for the cross-reference table; image streams are encoded in one
// pass straight into the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/bytesink.h"
#include "output/pdfappend.h"

struct PrinterConfig;
struct PageImage;

struct PdfPageRecord {
  uint32_t pageObj, contentsObj, imageObj, lengthObj, paletteObj;
  std::string mediaWidth, mediaHeight;  // points, as written
  uint32_t imageWidth, imageHeight;  // pixels
  uint32_t kind;
  uint64_t streamLength;
  uint32_t quality;
};

struct PdfWriterState {
  ByteSink* out = nullptr;
  uint32_t versionMinor = 1;
  uint64_t catalogOffset = 0, infoOffset = 0, pagesOffset = 0;
  uint32_t nextObject = 4;
  uint64_t offset = 0;      // bytes written so far (in append mode: from the resume offset)
  uint64_t xrefOffset = 0;
  std::vector<uint32_t> kids;                              // page objects of this writer
  std::vector<std::pair<uint32_t, uint64_t>> objects;      // objects after 3, in writing order
  PdfPageRecord page{};
  PdfAppendInfo append;                                    // bValid in append mode
  bool bAppend = false;
  std::string producer;                                    // the printer name, escaped
  bool failed = false;  // a write or a page failed: nothing more is written, the file goes
};

bool PDF_StartDoc(PrinterConfig* cfg, const char16_t* path);
// A page that cannot be written into the job's file fails the file: no later page goes in,
// and it is not kept.
bool PDF_SavePage(PrinterConfig* cfg, PageImage* page, const char16_t* path);
// False when the job's file could not be written whole; it is then removed, and a file pages
// were added to stays as it was. The file of a cancelled job (keep false), and a new file
// without a page, are dropped in the same way (fname_DropJobFile).
bool PDF_EndDoc(PrinterConfig* cfg, bool keep = true);

// Inner steps, each writing to st.out and adding what it wrote to st.offset.
void PDF_BeginFile(PdfWriterState& st, const PrinterConfig* cfg);
void PDF_WriteHeader(PdfWriterState& st);
void PDF_WriteCatalog(PdfWriterState& st);
void PDF_WriteInfo(PdfWriterState& st);
bool PDF_AddPage(PdfWriterState& st, const PrinterConfig* cfg, PageImage* page);
void PDF_WritePagesTree(PdfWriterState& st);
void PDF_WriteXref(PdfWriterState& st);
void PDF_WriteTrailer(PdfWriterState& st);

// A PDF literal string's content: backslash and parentheses escaped.
std::string pdf_EscapeString(const std::string& text);
