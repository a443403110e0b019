/*
 * Drives the server in the test's own process. Each call builds an APIHeader with the driver's
 * form, resolution and a function id, copies any payload into a data section sized by
 * api_DataSectionSize, and runs it through srv_RunCommand. It returns the reply fields and keeps
 * the job message. Construction resets the memory manager and server state for the printer and
 * session, then installs a page hook that copies each finished page into pages. Destruction
 * removes the hook and resets memory again.
 */
#include "jobdriver.h"

#include <cstring>

#include "capture/pagemem.h"
#include "common/str.h"
#include "server/dispatcher.h"
#include "server/serverdata.h"

namespace {
void Capture(const PageImage* p, void* ctx) {
  auto* self = static_cast<JobDriver*>(ctx);
  CapturedPage c{p->dwWidth, p->dwHeight, p->dwStride, p->nKind, p->nXDpi, p->nYDpi, {}};
  // Copies stride × height bytes, so row padding is kept and the copy stays valid after the
  // server's page buffer is gone.
  c.pixels.assign(p->pPixels, p->pPixels + size_t(p->dwStride) * p->dwHeight);
  self->pages.push_back(std::move(c));
}
}  // namespace

JobDriver::JobDriver(const std::u16string& printer, uint32_t session) {
  Mem_UnInitMemMgr(false);
  srv_InitState(printer.c_str(), session, false);
  dispatch_SetPageHook(Capture, this);
}

JobDriver::~JobDriver() {
  dispatch_SetPageHook(nullptr, nullptr);
  Mem_UnInitMemMgr(false);
}

APIHeader JobDriver::Header(uint32_t id, bool color) const {
  APIHeader h{};
  str_Copy(h.strFormName, API_NAME_UNITS, form);
  h.dwXDpi = xdpi;
  h.dwYDpi = ydpi;
  h.bCanSupportColor = color;
  h.dwPrintJobid = 7;
  h.dwOrientation = 1;
  h.dwValidMarker = API_VALID_MARKER;
  h.dwFuncId = id;
  h.dwMappedAPIDataBufLen = 0xDEADBEEF;  // the server must answer 0
  return h;
}

Reply JobDriver::SendRaw(APIHeader& h, std::vector<uint8_t>& section) {
  APIData data{section.data(), section.size()};
  // An empty section is sent as no data at all.
  srv_RunCommand(&h, section.empty() ? nullptr : &data);
  // The message is capped at API_MESSAGE_UNITS in case it has no terminator.
  message = str_ToUtf8(std::u16string_view(h.szJobMessage, str_Len(h.szJobMessage, API_MESSAGE_UNITS)));
  return Reply{h.dwReply0, h.bNeedText, h.bPrintingCancelled, h.dwMappedAPIDataBufLen, h.dwJobStatus};
}

Reply JobDriver::Send(APIHeader h, const void* payload, size_t len) {
  h.dwInDataLen = uint32_t(len);
  // The section's size is taken from the header now carrying dwInDataLen; the vector starts zeroed
  // and only len bytes are filled.
  std::vector<uint8_t> section(size_t(api_DataSectionSize(&h)));
  if (len) std::memcpy(section.data(), payload, len);
  return SendRaw(h, section);
}

Reply JobDriver::StartDoc(const std::u16string& name, bool color) {
  APIHeader h = Header(CMD_START_DOC, color);
  str_Copy(h.strSrcDocName, API_NAME_UNITS, name);
  return Send(h);
}

Reply JobDriver::EndDoc() { return Send(Header(CMD_END_DOC)); }

Reply JobDriver::SendPage(uint32_t width, uint32_t height, uint32_t bpl, bool color,
                          const std::vector<uint8_t>& rows) {
  APIHeader h = Header(CMD_SEND_PAGE, color);
  h.dwWidth = width;
  h.dwHeight = height;
  h.dwBytesPerLine = bpl;
  return Send(h, rows.data(), rows.size());
}

Reply JobDriver::Band(uint32_t width, uint32_t height, uint32_t bpl, bool color,
                      const uint8_t* rows) {
  APIHeader h = Header(CMD_NEXT_BAND, color);
  h.dwWidth = width;
  h.dwHeight = height;
  h.dwBytesPerLine = bpl;
  return Send(h, rows, size_t(height) * bpl);
}

Reply JobDriver::Text(const std::u16string& text, int32_t y) {
  APIHeader h = Header(CMD_TEXT);
  h.nTextY = y;
  // The text is sent as UTF-16 code units, two bytes each.
  return Send(h, text.data(), text.size() * 2);
}
