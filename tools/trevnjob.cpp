// trevnjob: runs one print job through the command dispatcher inside this process, as the
// server would receive it, and prints the pages it captured. Pages come from netpbm files or,
// without files, from a generated sample document.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/pageimage.h"
#include "common/str.h"
#include "pnm.h"
#include "server/channel.h"
#include "server/dispatcher.h"
#include "server/serverdata.h"

namespace {

// bands 0 sends each page in one CMD_SEND_PAGE; any other value splits it into bands of that many
// rows.
struct Options {
  std::string printer = "Lum Quillet Fax";
  std::string docname;
  std::string form = "A4";
  int xdpi = 200, ydpi = 200;
  bool mono = false, verbose = false;
  uint32_t bands = 0;
  std::vector<std::string> images;
};

const char* KindName(uint32_t k) {
  switch (k) {
    case PAGE_BW: return "1-bit";
    case PAGE_PALETTE: return "8-bit palette";
    case PAGE_GREY: return "8-bit grey";
    case PAGE_RGB: return "24-bit colour";
    default: return "?";
  }
}

// Counted only by OnPage, so main's summary lines report the pages the dispatcher actually
// captured, cancelled or not.
int g_pages = 0;

// Called through dispatch_SetPageHook, once for each page the dispatcher captures.
void OnPage(const PageImage* p, void*) {
  ++g_pages;
  std::printf("page %d: %u x %u pixels, %s, %d x %d DPI, %u bytes per row\n", g_pages,
              p->dwWidth, p->dwHeight, KindName(p->nKind), p->dwXDpi, p->dwYDpi, p->dwStride);
}

class Sender {
 public:
  explicit Sender(const Options& o) : opt_(o) {}

  // Every command of the job carries the same document name, form and resolution, with job id and
  // orientation fixed at 1; only the command id and the colour flag differ.
  APIHeader Header(uint32_t id, bool color) const {
    APIHeader h{};
    str_Copy(h.strSrcDocName, API_NAME_UNITS, str_FromUtf8(opt_.docname));
    str_Copy(h.strFormName, API_NAME_UNITS, str_FromUtf8(opt_.form));
    h.dwXDpi = opt_.xdpi;
    h.dwYDpi = opt_.ydpi;
    h.bCanSupportColor = color ? 1 : 0;
    h.dwPrintJobid = 1;
    h.dwOrientation = 1;
    h.dwValidMarker = API_VALID_MARKER;
    h.dwFuncId = id;
    return h;
  }

  // One exchange: the payload goes into a data section sized as a sender sizes it.
  bool Send(APIHeader& h, const void* payload = nullptr, size_t len = 0) {
    h.dwInDataLen = uint32_t(len);
    // dwInDataLen is set first because api_DataSectionSize sizes the section from the header; a
    // size of zero sends no section at all.
    uint64_t size = api_DataSectionSize(&h);
    h.dwMappedAPIDataBufLen = uint32_t(size);
    // Whole 8-byte words round the size up and align the buffer: a 13-byte section takes 2 words.
    std::vector<uint64_t> section(size_t((size + 7) / 8));
    APIData data{reinterpret_cast<uint8_t*>(section.data()), size_t(size)};
    if (len) std::memcpy(data.pData, payload, len);
    srv_RunCommand(&h, size ? &data : nullptr);
    if (opt_.verbose)
      std::printf("  %-14s -> reply %u, needtext %u, cancelled %u\n",
                  str_ToUtf8(api_CmdName(h.dwFuncId)).c_str(), h.dwReply0, h.bNeedText,
                  h.bPrintingCancelled);
    // Only the latest reply's request counts: SendText sends the page's text only when it asked
    // for text.
    needText_ = h.bNeedText;
    return !h.bPrintingCancelled;
  }

  bool SendPage(const RasterPage& p) {
    if (!opt_.bands) {
      APIHeader h = Header(CMD_SEND_PAGE, p.color);
      h.dwWidth = p.width;
      h.dwHeight = p.height;
      h.dwBytesPerLine = p.bytesPerLine;
      return Send(h, p.rows.data(), p.rows.size());
    }
    APIHeader s = Header(CMD_START_BAND, p.color);
    if (!Send(s)) return false;
    // Height 1000 with --bands 300 gives bands of 300, 300, 300 and 100 rows, each announced by
    // CMD_NEXT_BAND_SIZE before its rows are sent.
    for (uint32_t y = 0; y < p.height; y += opt_.bands) {
      uint32_t rows = std::min(opt_.bands, p.height - y);
      APIHeader z = Header(CMD_NEXT_BAND_SIZE, p.color);
      z.dwHeight = rows;
      z.dwBytesPerLine = p.bytesPerLine;
      if (!Send(z)) return false;
      APIHeader b = Header(CMD_NEXT_BAND, p.color);
      b.dwWidth = p.width;
      b.dwHeight = rows;
      b.dwBytesPerLine = p.bytesPerLine;
      if (!Send(b, &p.rows[size_t(y) * p.bytesPerLine], size_t(rows) * p.bytesPerLine)) return false;
    }
    APIHeader e = Header(CMD_END_BAND, p.color);
    return Send(e);
  }

  bool SendText(const std::string& line, int y) {
    // With no text asked for, true is returned so that the page is still sent.
    if (!needText_) return true;
    std::u16string t = str_FromUtf8(line);
    APIHeader h = Header(CMD_TEXT, false);
    h.nTextX = 0;
    h.nTextY = y;
    // The payload is the text's UTF-16 units, two bytes each.
    return Send(h, t.data(), t.size() * 2);
  }

 private:
  // Held by reference, so the Options must outlive the Sender; main's o does.
  const Options& opt_;
  uint32_t needText_ = 0;
};

int Usage() {
  std::fprintf(stderr,
               "usage: trevnjob [--printer NAME] [--docname TEXT] [--form NAME] [--dpi X[xY]]\n"
               "                [--mono] [--bands ROWS] [-v] [IMAGE.pbm|.pgm|.ppm ...]\n"
               "Runs one job through the command dispatcher in this process and lists the\n"
               "pages it captured. Without images a three-page sample document is printed.\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&](std::string& v) {
      if (i + 1 >= argc) return false;
      v = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--printer" && next(v)) o.printer = v;
    else if (a == "--docname" && next(v)) o.docname = v;
    else if (a == "--form" && next(v)) o.form = v;
    else if (a == "--dpi" && next(v)) {
      // "300" gives 300 x 300 and "300x600" sets both; text that does not begin with a number
      // leaves the earlier values.
      if (std::sscanf(v.c_str(), "%dx%d", &o.xdpi, &o.ydpi) == 1) o.ydpi = o.xdpi;
      if (o.xdpi <= 0 || o.ydpi <= 0) return Usage();
    } else if (a == "--bands" && next(v)) {
      // Zero or unparsable text gives 0 and so Usage.
      o.bands = uint32_t(std::strtoul(v.c_str(), nullptr, 10));
      if (!o.bands) return Usage();
    } else if (a == "--mono") o.mono = true;
    else if (a == "-v") o.verbose = true;
    else if (!a.empty() && a[0] == '-') return Usage();
    else o.images.push_back(a);
  }

  std::vector<RasterPage> pages;
  for (const std::string& path : o.images) {
    RasterPage p;
    std::string err;
    if (!pnm_Read(path, p, err)) {
      std::fprintf(stderr, "trevnjob: %s\n", err.c_str());
      return 1;
    }
    // With --mono each image is turned into 1-bit rows before it is sent.
    pages.push_back(o.mono ? pnm_ToMono(p) : p);
  }
  if (pages.empty()) {
    // A4 in inches (8.27 x 11.69); at the default 200 DPI that is 1654 x 2338 pixels.
    uint32_t w = uint32_t(8.27 * o.xdpi), h = uint32_t(11.69 * o.ydpi);
    // Page 2 of the sample is always 1-bit; pages 1 and 3 are colour unless --mono is given.
    for (int n = 1; n <= 3; ++n) pages.push_back(pnm_SamplePage(w, h, !o.mono && n != 2, n));
  }
  if (o.docname.empty()) o.docname = o.images.empty() ? "sample document" : o.images[0];

  std::u16string printer = str_FromUtf8(o.printer);
  srv_InitState(printer.c_str(), uint32_t(::getuid()), false);
  // The hook is set before the first command so that every captured page is counted.
  dispatch_SetPageHook(OnPage, nullptr);

  Sender s(o);
  std::printf("job \"%s\" on \"%s\": %zu page(s)\n", o.docname.c_str(), o.printer.c_str(), pages.size());
  APIHeader start = s.Header(CMD_START_DOC, !o.mono);
  bool ok = s.Send(start);
  for (size_t i = 0; ok && i < pages.size(); ++i) {
    // Each page's text goes before its rows; the loop stops at the first command that reports the
    // job cancelled.
    ok = s.SendText("Page " + std::to_string(i + 1), int(i) * 100);
    ok = ok && s.SendPage(pages[i]);
  }
  // CMD_END_DOC is sent even after a cancellation, so the dispatcher always sees the job end.
  APIHeader end = s.Header(CMD_END_DOC, !o.mono);
  bool ended = s.Send(end);
  if (!ok || !ended) {
    std::printf("job cancelled after %d page(s)\n", g_pages);
    return 2;
  }
  std::printf("job ended: %d page(s) captured\n", g_pages);
  return 0;
}
