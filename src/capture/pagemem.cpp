#include "capture/pagemem.h"

#include <cstdlib>
#include <cstring>

#include "capture/bandconv.h"
#include "common/pageimage.h"
#include "job/channel.h"
#include "output/formats.h"
#include "platform/peer.h"
#include "platform/vmem.h"
#include "settings/log.h"
#include "settings/printerconfig.h"

PageMemory g_pagemem;

namespace {

uint64_t g_availOverride = 0;

// The pages of SEND_PAGE, kept from page to page of a job.
uint8_t* g_pageBuf = nullptr;
size_t g_pageBufSize = 0;

uint8_t* PageBuffer(uint64_t bytes) {
  if (bytes > SIZE_MAX) return nullptr;
  if (bytes > g_pageBufSize) {
    std::free(g_pageBuf);  // the old pixels are not needed: no copy
    g_pageBuf = static_cast<uint8_t*>(std::malloc(size_t(bytes)));
    g_pageBufSize = g_pageBuf ? size_t(bytes) : 0;
  }
  return g_pageBuf;
}

uint64_t RoundUp(uint64_t v, uint64_t m) { return (v + m - 1) / m * m; }

// Checks that the payload holds the rows the header declares and that the width fits the
// bytes per line; a sender that lies about either must not make the server read past it.
bool PayloadHolds(const APIHeader* h, const APIData* d, const char16_t* what) {
  uint64_t need = uint64_t(h->dwHeight) * h->dwBytesPerLine;
  uint64_t have = h->dwInDataLen < d->cbMapped ? h->dwInDataLen : d->cbMapped;
  uint64_t rowBytes = h->bCanSupportColor ? uint64_t(h->dwWidth) * 3 : (uint64_t(h->dwWidth) + 7) / 8;
  if (need <= have && rowBytes <= h->dwBytesPerLine) return true;
  log_Srv(u"%s refused: %d rows of %d bytes (width %d) do not fit a payload of %d bytes", what,
          h->dwHeight, h->dwBytesPerLine, h->dwWidth, uint32_t(have));
  return false;
}

// Converts rows into dst.
void ConvertRows(const APIHeader* h, const PrinterConfig* cfg, const ConvShape& s,
                 const uint8_t* src, uint8_t* dst) {
  switch (s.nKind) {
    case PAGE_GREY:
      if (h->bCanSupportColor)
        conv_RgbToGrey(src, h->dwBytesPerLine, dst, s.dwStride, h->dwWidth, h->dwHeight);
      else
        conv_BwToGrey(src, h->dwBytesPerLine, dst, s.dwStride, h->dwWidth, h->dwHeight);
      break;
    case PAGE_BW:
      if (h->bCanSupportColor)
        conv_RgbToBw(src, h->dwBytesPerLine, dst, s.dwStride, h->dwWidth, h->dwHeight,
                     uint8_t(cfg->color2bwthreshold));
      else
        conv_CopyRows(src, h->dwBytesPerLine, dst, s.dwStride, h->dwBytesPerLine, h->dwHeight);
      break;
    default:
      conv_CopyRows(src, h->dwBytesPerLine, dst, s.dwStride, h->dwBytesPerLine, h->dwHeight);
  }
}

// Converts the payload's rows into dst, guarded against the sender shrinking the section.
bool ConvertPayload(const APIHeader* h, const APIData* d, const PrinterConfig* cfg, const ConvShape& s,
                    uint8_t* dst, const char16_t* what) {
  if (peer_Guarded(d->pData, d->cbMapped, [&] { ConvertRows(h, cfg, s, d->pData, dst); })) return true;
  log_Srv(u"%s refused: the data section shrank while it was read", what);
  return false;
}

// Makes the first bytes of the region usable: committed up to a boundary of the commit step
// (never past the reservation), so that every huge page is committed whole before it is
// first touched.
bool CommitTo(PageMemory& m, uint64_t bytes) {
  if (bytes <= m.cbCommitted) return true;
  uint64_t end = RoundUp(bytes, vm_CommitStep());
  if (end > m.cbReserved) end = m.cbReserved;
  if (!vm_Commit(m.pBase + m.cbCommitted, size_t(end - m.cbCommitted))) return false;
  m.cbCommitted = size_t(end);
  return true;
}

}  // namespace

void Mem_SetAvailableSpaceForTest(uint64_t bytes) { g_availOverride = bytes; }

ConvShape Mem_ConvShape(uint32_t bCanSupportColor, const PrinterConfig* cfg, uint32_t width,
                        uint32_t bytesPerLine) {
  if (!bCanSupportColor) {
    // a 1-bit page in a job whose format takes none (its settings stay as the job began,
    // cfg_ApplyColorCapability) becomes a grey page of the job's format
    if (!fmt_TakesMode(cfg, IC_MONO)) return {PAGE_GREY, width, conv_GreyWidth(width)};
    return {PAGE_BW, width, bytesPerLine};
  }
  if (cfg->ImageColor == IC_GREY && fmt_TakesMode(cfg, IC_GREY)) return {PAGE_GREY, width, conv_GreyWidth(width)};
  if (cfg->ImageColor == IC_MONO && fmt_TakesMode(cfg, IC_MONO)) return {PAGE_BW, width, conv_BwStride(width)};
  return {PAGE_RGB, width, bytesPerLine};
}

MemResult Mem_SizeBands(const APIHeader* h) {
  PageMemory& m = g_pagemem;
  if (m.pBase) return MEM_OK;
  m = PageMemory{};
  const size_t page = vm_PageSize();
  // a zero band size would make the unit 0; one page is the smallest step
  uint64_t unit = RoundUp(uint64_t(h->dwHeight) * h->dwBytesPerLine, page);
  if (unit == 0) unit = page;
  uint64_t avail = g_availOverride ? g_availOverride : vm_AvailableAddressSpace();
  uint64_t maxUnits = ((avail >> 8) * 77) / unit;
  while (!m.pBase && maxUnits > 6) {
    uint64_t bytes = (maxUnits + 1) * unit;
    if (bytes / unit == maxUnits + 1 && bytes <= SIZE_MAX) m.pBase = static_cast<uint8_t*>(vm_Reserve(size_t(bytes)));
    if (!m.pBase) --maxUnits;
    else m.cbReserved = size_t(bytes);
  }
  if (!m.pBase) return MEM_RESERVE_FAILED;
  m.cbUnit = size_t(unit);
  m.nMaxUnits = size_t(maxUnits);
  if (!CommitTo(m, 4 * uint64_t(m.cbUnit))) {
    vm_Release(m.pBase, m.cbReserved);
    m = PageMemory{};
    return MEM_COMMIT_FAILED;
  }
  m.nCommittedUnits = 4;
  return MEM_OK;
}

void Mem_ResetBands() {
  g_pagemem.cbWritePos = 0;
  g_pagemem.dwLastWidth = 0;
  g_pagemem.dwLastStride = 0;
  g_pagemem.dwTotalRows = 0;
}

MemResult Mem_AppendBand(const APIHeader* h, const APIData* data, const PrinterConfig* cfg) {
  PageMemory& m = g_pagemem;
  if (!m.pBase) return MEM_NO_REGION;
  if (!data || !data->pData) return MEM_NO_PAGE;
  if (!PayloadHolds(h, data, u"NEXT_BAND")) return MEM_BAD_PAYLOAD;
  if (h->dwHeight == 0) return MEM_OK;

  const ConvShape s = Mem_ConvShape(h->bCanSupportColor, cfg, h->dwWidth, h->dwBytesPerLine);
  const uint64_t rows = h->dwHeight;
  uint64_t first;
  if (s.nKind == PAGE_GREY) first = (rows + 48) * conv_GreyWidth(h->dwWidth);
  else if (s.nKind == PAGE_BW && h->bCanSupportColor) first = (rows + 48) * conv_BwWidth(h->dwWidth) / 8;
  else first = (rows + 48) * h->dwBytesPerLine;
  const uint64_t estimate = RoundUp(first + 48 * rows + 1024, vm_PageSize());
  const uint64_t needed = m.cbWritePos + estimate + 32;
  if (needed >= uint64_t(m.nMaxUnits) * m.cbUnit) return MEM_PAGE_TOO_LARGE;
  if (needed >= uint64_t(m.nCommittedUnits) * m.cbUnit) {
    uint64_t more = estimate / m.cbUnit + 1;
    // never commit past the reservation
    if (m.nCommittedUnits + more > m.nMaxUnits + 1) more = m.nMaxUnits + 1 - m.nCommittedUnits;
    if (!CommitTo(m, (m.nCommittedUnits + more) * m.cbUnit)) return MEM_GROW_FAILED;
    m.nCommittedUnits += size_t(more);
  }
  if (!ConvertPayload(h, data, cfg, s, m.pBase + m.cbWritePos, u"NEXT_BAND")) return MEM_PAYLOAD_GONE;
  m.cbWritePos += size_t(rows * s.dwStride);
  m.dwLastWidth = s.dwWidth;
  m.dwLastStride = s.dwStride;
  m.nLastKind = s.nKind;
  m.dwTotalRows += h->dwHeight;
  return MEM_OK;
}

MemResult Mem_CompleteBandedPage(const APIHeader* h, const PrinterConfig* cfg, PageImage* page) {
  PageMemory& m = g_pagemem;
  if (!m.pBase) return MEM_NO_PAGE;
  const ConvShape s = Mem_ConvShape(h->bCanSupportColor, cfg, m.dwLastWidth, m.dwLastStride);
  uint32_t rows = m.dwTotalRows;
  // Bands of other widths or kinds than the last one: the page takes the last band's shape,
  // but never more rows than were stored.
  if (m.dwLastStride && uint64_t(rows) * m.dwLastStride > m.cbWritePos)
    rows = uint32_t(m.cbWritePos / m.dwLastStride);
  uint32_t kind = m.dwTotalRows ? m.nLastKind : s.nKind;
  if (kind != s.nKind)
    log_Srv(u"END_BAND: bands were stored as kind %d, the page keeps that kind", kind);
  page->dwWidth = m.dwLastWidth;
  page->dwHeight = rows;
  page->dwStride = m.dwLastStride;
  page->nKind = kind;
  page->nBitsPerSample = kind == PAGE_BW ? 1 : 8;
  page->pPixels = m.pBase;
  page->cbCapacity = m.nCommittedUnits * m.cbUnit;
  Mem_ResetBands();
  if (rows == 0) {
    log_Srv(u"END_BAND: no band stored, no page");
    return MEM_NO_PAGE;
  }
  return MEM_OK;
}

MemResult Mem_ConvertPage(const APIHeader* h, const APIData* data, const PrinterConfig* cfg,
                          PageImage* page) {
  if (!data || !data->pData) return MEM_NO_PAGE;
  if (!PayloadHolds(h, data, u"SEND_PAGE")) return MEM_BAD_PAYLOAD;
  if (h->dwHeight == 0 || h->dwWidth == 0) {
    log_Srv(u"SEND_PAGE: empty page (%d x %d), no page", h->dwWidth, h->dwHeight);
    return MEM_NO_PAGE;
  }
  const ConvShape s = Mem_ConvShape(h->bCanSupportColor, cfg, h->dwWidth, h->dwBytesPerLine);
  // converted out of the section: the page must not change under the pipeline when the
  // sender writes or shrinks the section
  const uint64_t outBytes = uint64_t(h->dwHeight) * s.dwStride;
  uint8_t* pixels = PageBuffer(outBytes);
  if (!pixels) return MEM_COMMIT_FAILED;
  if (!ConvertPayload(h, data, cfg, s, pixels, u"SEND_PAGE")) return MEM_PAYLOAD_GONE;
  page->dwWidth = s.dwWidth;
  page->dwHeight = h->dwHeight;
  page->dwStride = s.dwStride;
  page->nKind = s.nKind;
  page->nBitsPerSample = s.nKind == PAGE_BW ? 1 : 8;
  page->pPixels = pixels;
  page->cbCapacity = g_pageBufSize;
  return MEM_OK;
}

void Mem_UnInitMemMgr(bool bLog) {
  if (bLog) log_Srv(u"Mem_UnInitMemMgr");
  if (g_pagemem.pBase) vm_Release(g_pagemem.pBase, g_pagemem.cbReserved);
  g_pagemem = PageMemory{};
  std::free(g_pageBuf);
  g_pageBuf = nullptr;
  g_pageBufSize = 0;
}
