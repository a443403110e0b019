#include "render/pdfjob.h"

#include <algorithm>

#include "common/str.h"
#include "job/channel.h"
#include "platform/vmem.h"
#include "printside/printside.h"

namespace {

std::string Message(const APIHeader& h) {
  return str_ToUtf8(std::u16string_view(h.szJobMessage, str_Len(h.szJobMessage, API_MESSAGE_UNITS)));
}

class Sender {
 public:
  Sender(const PdfJobOptions& o, uint32_t session) : opt_(o), session_(session) {}

  APIHeader Header(uint32_t id, bool landscape) const {
    APIHeader h{};
    str_Copy(h.strSrcDocName, API_NAME_UNITS, opt_.docname);
    str_Copy(h.strFormName, API_NAME_UNITS, opt_.formName);
    h.dwXDpi = opt_.xdpi;
    h.dwYDpi = opt_.ydpi;
    h.bCanSupportColor = opt_.colour == PDFR_MONO ? 0 : 1;
    h.dwPrintJobid = opt_.jobId;
    h.dwOrientation = landscape ? 2 : 1;
    h.dwValidMarker = API_VALID_MARKER;
    h.dwFuncId = id;
    return h;
  }

  // One command; false when the job cannot go on.
  bool Send(APIHeader h, const void* payload = nullptr, size_t len = 0) {
    h.dwInDataLen = uint32_t(len);
    const bool ok = printside_SendCommand(session_, opt_.printer.c_str(), &h, payload, nullptr);
    if (!ok) {
      if (result.status != PDFJOB_FAILED || result.message.empty()) result.message = Message(h);
      result.status = PDFJOB_FAILED;
      failed_ = true;
      return false;
    }
    if (h.dwJobStatus == JOB_STATUS_WRITE_FAILED && result.status != PDFJOB_WRITE_FAILED) {
      result.status = PDFJOB_WRITE_FAILED;
      result.message = Message(h);
    }
    if (h.bPrintingCancelled) {
      if (result.status != PDFJOB_WRITE_FAILED) {
        result.status = PDFJOB_CANCELLED;
        const std::string why = Message(h);  // the server's reason, and what became of the files
        result.message = "the job was cancelled" + (why.empty() ? "" : ": " + why);
      }
      failed_ = true;
      return false;
    }
    needText_ = h.bNeedText != 0;
    return true;
  }

  // The page's lines, each followed by a blank: the server joins runs without a separator
  // (a line break only when a run lies lower), so the blank keeps the last word of a line
  // apart from the next line's first, also in the text the document name is taken from and
  // from one page to the next. A page over its limits stops the job (why set).
  bool Text(const PdfDoc* doc, const PdfPageLayout& l, std::string* why) {
    if (!needText_) return true;
    if (!pdfr_PageText(doc, l, &runs_, why)) return false;
    for (PdfTextRun& run : runs_) {
      APIHeader h = Header(CMD_TEXT, l.landscape);
      h.nTextX = run.x;
      h.nTextY = run.y;
      run.text += u' ';
      if (!Send(h, run.text.data(), run.text.size() * sizeof(char16_t))) return false;
      if (!needText_) break;
    }
    return true;
  }

  // The page in bands; a page that cannot be rendered stops the job (why set).
  bool Page(const PdfDoc* doc, const PdfPageLayout& l, std::string* why) {
    if (!Send(Header(CMD_START_PAGE, l.landscape)) || !Send(Header(CMD_START_BAND, l.landscape))) return false;
    const uint32_t bandRows = pdfr_BandRows(l, opt_.bandBudget);
    APIHeader size = Header(CMD_NEXT_BAND_SIZE, l.landscape);
    size.dwHeight = bandRows;
    size.dwBytesPerLine = l.bytesPerLine;
    if (!Send(size)) return false;
    for (uint32_t y = 0; y < l.height; y += bandRows) {
      const uint32_t rows = std::min(bandRows, l.height - y);
      if (!pdfr_RenderBand(doc, l, y, rows, &band_, why)) return false;
      APIHeader h = Header(CMD_NEXT_BAND, l.landscape);
      h.dwWidth = l.width;
      h.dwHeight = rows;
      h.dwBytesPerLine = l.bytesPerLine;
      if (!Send(h, band_.data(), band_.size())) return false;
    }
    return Send(Header(CMD_END_BAND, l.landscape));
  }

  bool Failed() const { return failed_; }
  PdfJobResult result;

 private:
  const PdfJobOptions& opt_;
  uint32_t session_;
  bool needText_ = false, failed_ = false;
  std::vector<uint8_t> band_;
  std::vector<PdfTextRun> runs_;
};

}  // namespace

uint64_t pdfjob_MaxPageBytes() { return (vm_AvailableAddressSpace() >> 8) * 77; }

PdfJobResult pdfjob_Print(const std::vector<const PdfDoc*>& docs, const PdfJobOptions& opt) {
  PdfJobResult res;
  PdfLayoutOptions lo;
  lo.xdpi = opt.xdpi;
  lo.ydpi = opt.ydpi;
  lo.form = opt.fitForm;
  lo.colour = opt.colour;
  lo.limits = opt.limits;
  const uint64_t maxBytes = pdfjob_MaxPageBytes();
  int pages = 0;
  for (const PdfDoc* d : docs) pages += pdfr_PageCount(d);
  // a document whose first page cannot be made never starts a job
  PdfPageLayout first;
  if (docs.empty() || !pdfr_Layout(docs[0], 0, lo, maxBytes, &first, &res.message)) {
    res.status = PDFJOB_BAD_PAGE;
    if (docs.empty()) res.message = "no document";
    return res;
  }

  std::u16string why;
  if (!printside_BeginJob(opt.session, opt.printer.c_str(), opt.waitMs, &why)) {
    res.message = str_ToUtf8(why);
    return res;
  }
  struct JobEnd {
    const PdfJobOptions& o;
    ~JobEnd() { printside_EndJob(o.session, o.printer.c_str()); }
  } jobEnd{opt};
  uint32_t useSession = opt.session;
  if (opt.start == PDFJOB_START_USER_SESSION) printside_EnsureUserServer(opt.session, opt.printer.c_str());
  else printside_EnsureServer(opt.session, opt.printer.c_str(), &useSession);
  if (!printside_Ping(opt.printer.c_str(), useSession, 3000)) {
    res.message = "no server answers for \"" + str_ToUtf8(opt.printer) + "\", session " + std::to_string(useSession);
    return res;
  }

  // the buffers of every page are as large as the first's: the next page reuses them
  vm_KeepFreedBlocks(size_t(opt.bandBudget));
  Sender s(opt, useSession);
  s.result.status = PDFJOB_PRINTED;
  bool ok = s.Send(s.Header(CMD_START_DOC, first.landscape));
  s.result.bTaken = ok;
  int sent = 0;
  for (size_t d = 0; ok && d < docs.size(); ++d) {
    for (int i = 0; ok && i < pdfr_PageCount(docs[d]); ++i) {
      PdfPageLayout l = first;
      std::string bad;
      if ((d != 0 || i != 0) && !pdfr_Layout(docs[d], i, lo, maxBytes, &l, &bad)) ok = false;
      ok = ok && s.Text(docs[d], l, &bad) && s.Page(docs[d], l, &bad);
      if (!bad.empty()) {
        // the job ends here without END_DOC: the server cancels it
        s.result.status = PDFJOB_BAD_PAGE;
        s.result.message = bad;
        ok = false;
        break;
      }
      if (ok) {
        ++sent;
        if (opt.onPage) opt.onPage(sent, pages);
      }
    }
  }
  if (ok) s.Send(s.Header(CMD_END_DOC, first.landscape));
  s.result.pagesSent = sent;
  // a job the server took and then lost: how far it got
  if (s.result.status == PDFJOB_FAILED && s.result.bTaken)
    s.result.message = "the job ended after the server took " + std::to_string(sent) + " page(s)" +
                       (s.result.message.empty() ? "" : ": " + s.result.message);
  return s.result;
}
