// Printer redirection: every saved page printed again on up to ten real printers. A print
// job is opened on each target at the start of the document, each page goes to it as a
// raster image (as many copies as configured, stretched to the printable area or at one page
// pixel per device pixel), and the jobs are closed at the end of the document or cancelled
// with it.
#pragma once

#include <cstdint>

#include "common/str.h"
#include "job/hooks.h"

constexpr int REDIRECT_TARGETS = 10;
constexpr int32_t REDIRECT_MAX_COPIES = 50;

struct RedirectTarget {
  Text260 szPrinterName;  // empty: unused
  int32_t nCopies;        // 1 to 50
  int32_t bFit;           // 1: stretched to the printable area; 0: one page pixel per device pixel
  int32_t bEnable;
};

struct RedirectTable {
  RedirectTarget entries[REDIRECT_TARGETS];
};

// A cleared entry: off, fitted, one copy, no name.
void printercfg_Clear(RedirectTarget* t);
// The printer's targets from printerredirection.ini; this system's own printers and printers
// that no longer exist are cleared (and logged).
void printercfg_Read(const char16_t* printerName, RedirectTable* table);
// Writes copies and fit (from the first entry), then each entry's enable and name.
bool printercfg_Write(const char16_t* printerName, const RedirectTable& table);

void printer_StartDoc();
void printer_PrintPage(const PrinterConfig* cfg, const PageImage* page, const char16_t* path);
// Closes the jobs, or cancels them for a cancelled job.
void printer_EndDoc(bool cancelled);

extern const JobHooks redirect_JobHooks;
