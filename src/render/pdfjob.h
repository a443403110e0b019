// One print job of PDF pages over the channel, for trevnprint and the CUPS backend: the job
// taken on the printer's channel, a server made sure of, START_DOC, every page rendered and
// sent in bands (NEXT_BAND_SIZE, NEXT_BAND, END_BAND) with its text as TEXT runs whenever
// the server asks for text, END_DOC. Neither side holds more than about one page.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "render/pdfrender.h"

// How a server is made sure of when none answers.
enum PdfServerStart {
  PDFJOB_START_PLAIN = 0,         // started in the current context (printside_EnsureServer)
  PDFJOB_START_USER_SESSION = 1,  // in the user's own session first (printside_EnsureUserServer)
};

struct PdfJobOptions {
  std::u16string printer = u"Lum Quillet Fax";
  uint32_t session = 0;
  std::u16string docname;
  std::u16string formName = u"A4";  // START_DOC's form
  const PdfForm* fitForm = nullptr;  // pages fitted to this form; null: each its own size
  int xdpi = 200, ydpi = 200;
  PdfColour colour = PDFR_COLOUR;
  uint32_t jobId = 0;
  int64_t waitMs = 10 * 60 * 1000;  // for the printer's job before this one
  uint64_t bandBudget = 64u << 20;  // rendering memory per band
  PdfPageLimits limits;             // what one page may cost
  PdfServerStart start = PDFJOB_START_PLAIN;
  // after each page the server took: its number (from 1) and the job's page count
  std::function<void(int page, int pages)> onPage;
};

enum PdfJobStatus {
  PDFJOB_PRINTED = 0,
  PDFJOB_CANCELLED = 1,     // the server or its user cancelled the job
  PDFJOB_WRITE_FAILED = 2,  // the server could not write a page or file
  PDFJOB_BAD_PAGE = 3,      // a page could not be laid out or rendered, or cost too much: the job was ended there
  PDFJOB_FAILED = 4,        // no server, or the channel failed
};

struct PdfJobResult {
  PdfJobStatus status = PDFJOB_FAILED;
  std::string message;  // why, for every status but PRINTED
  int pagesSent = 0;
  bool bTaken = false;  // the server took the job's START_DOC (a later failure says how far it got)
};

// The bytes a page may have: about the share of the free address space the server's page
// memory reserves (30 %), as this machine's memory gives it.
uint64_t pdfjob_MaxPageBytes();

// Prints the pages of the documents, one after the other, as one job. A page that cannot be
// laid out before the job starts fails the job without starting it; one that fails later
// ends the job there without END_DOC, so the server cancels it and keeps its earlier pages
// as its cancel rules say.
PdfJobResult pdfjob_Print(const std::vector<const PdfDoc*>& docs, const PdfJobOptions& opt);
