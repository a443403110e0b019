// Page memory and band assembly: every page becomes one PageImage in the pixel kind the
// configured output needs. Banded pages are assembled in one large region of address space
// reserved at the first band size of a job and committed in steps, so a page of any height
// is contiguous without copying. Whole pages are converted out of the data section into a
// page buffer of the job. Pixels are read from the data section under a guard: a sender that
// shrinks the section meanwhile gets its command refused, never a crash.
#pragma once

#include <cstddef>
#include <cstdint>

struct APIHeader;
struct APIData;
struct PageImage;
struct PrinterConfig;

struct PageMemory {
  uint8_t* pBase;
  size_t cbUnit;
  size_t nMaxUnits;
  size_t nCommittedUnits;
  size_t cbCommitted;  // bytes committed from base: the units rounded up to the commit step
  size_t cbReserved;
  size_t cbWritePos;
  uint32_t dwLastWidth;
  uint32_t dwLastStride;
  uint32_t nLastKind;
  uint32_t dwTotalRows;
};

extern PageMemory g_pagemem;

// Kind and padded geometry the conversion rule gives for a command's pixels.
struct ConvShape {
  uint32_t nKind;     // PageKind
  uint32_t dwWidth;   // pixels of a row (the page's own width; the stride may hold more)
  uint32_t dwStride;  // bytes per row
};
ConvShape Mem_ConvShape(uint32_t bCanSupportColor, const PrinterConfig* cfg, uint32_t width,
                        uint32_t bytesPerLine);

// What a step of page memory did. Page memory changes no job state: the caller cancels the
// job on every failure and shows the message box that some of them call for.
enum MemResult {
  MEM_OK,
  MEM_NO_PAGE,         // nothing to store or complete (no payload, no rows); the job goes on
  MEM_BAD_PAYLOAD,     // the payload does not hold what the header declares (logged)
  MEM_NO_REGION,       // a band before any band size: nothing is reserved
  MEM_RESERVE_FAILED,  // the region cannot be reserved
  MEM_COMMIT_FAILED,   // the first units of the region cannot be committed
  MEM_PAGE_TOO_LARGE,  // the page outgrows the region
  MEM_GROW_FAILED,     // more of the region cannot be committed
  MEM_PAYLOAD_GONE,    // the sender shrank the data section while it was read (logged)
};

// NEXT_BAND_SIZE: reserves the region (once per job).
MemResult Mem_SizeBands(const APIHeader* h);
// START_BAND: rewinds for a new page; the region stays.
void Mem_ResetBands();
// NEXT_BAND: appends one band.
MemResult Mem_AppendBand(const APIHeader* h, const APIData* data, const PrinterConfig* cfg);
// END_BAND: fills page from the bands stored and rewinds (MEM_NO_PAGE when none are).
MemResult Mem_CompleteBandedPage(const APIHeader* h, const PrinterConfig* cfg, PageImage* page);
// SEND_PAGE: converts the payload into the job's page buffer and fills page to point into it
// (MEM_COMMIT_FAILED when that buffer cannot be had).
MemResult Mem_ConvertPage(const APIHeader* h, const APIData* data, const PrinterConfig* cfg,
                          PageImage* page);
// END_DOC and cancellation: releases the whole region and the page buffer (logging
// "Mem_UnInitMemMgr").
void Mem_UnInitMemMgr(bool bLog = true);

// Tests: pretend the process has only this much address space (0: the real figure).
void Mem_SetAvailableSpaceForTest(uint64_t bytes);
