/*
 * Talks to the CUPS daemon through libcups in two ways. Queue listing, PPD fetching, default
 * setting and file printing each open their own short-lived connection or destination list.
 * SpoolJob keeps one connection, destination and its attributes in Impl for a whole job. Open must
 * succeed before any SendRaster or SendPng, and each send makes one single-page document. Close or
 * Cancel ends the job, and Impl's destructor cancels a job still open.
 */
#include "platform/cups.h"

#include <cups/backend.h>
#include <cups/cups.h>
#include <cups/ppd.h>
#include <cups/raster.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/str.h"

// The header's exit codes must equal the CUPS backend values, so a backend can return them
// unchanged.
static_assert(int(SPOOL_BACKEND_OK) == int(CUPS_BACKEND_OK) && int(SPOOL_BACKEND_FAILED) == int(CUPS_BACKEND_FAILED) &&
              int(SPOOL_BACKEND_CANCEL) == int(CUPS_BACKEND_CANCEL));

namespace {

// Reads a PPD line by line and takes the first *PCFileName entry. The value between the first and
// last double quote is used; without a quoted pair, the rest of the line is used with trailing
// newlines, carriage returns and spaces trimmed. It returns empty when the file cannot be opened
// or has no such line.
std::string PcFileName(const char* ppdPath) {
  FILE* f = std::fopen(ppdPath, "re");
  if (!f) return {};
  char line[1024];
  std::string value;
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, "*PCFileName:", 12) != 0) continue;
    value = line + 12;
    size_t b = value.find('"'), e = value.rfind('"');
    value = (b != std::string::npos && e > b) ? value.substr(b + 1, e - b - 1) : value;
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r' || value.back() == ' ')) value.pop_back();
    break;
  }
  std::fclose(f);
  return value;
}

}  // namespace

std::vector<SpoolQueue> spool_ListQueues(bool* answered) {
  std::vector<SpoolQueue> out;
  if (answered) *answered = false;
  // a short connection attempt: a machine without a daemon answers at once
  http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 1000, nullptr);
  if (!http) return out;
  ipp_t* req = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
  static const char* const kAttrs[] = {"printer-name", "device-uri"};
  ippAddStrings(req, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr, kAttrs);
  ipp_t* resp = cupsDoRequest(http, req, "/");
  // an empty list comes without a response body
  if (answered) *answered = resp || cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE ||
                            cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND;
  std::vector<std::pair<std::string, std::string>> names;  // name, device
  // Attributes come as groups, one per printer, with the name first. A device-uri is attached to
  // the most recently seen name, and one seen before any name is dropped.
  for (ipp_attribute_t* a = resp ? ippFirstAttribute(resp) : nullptr; a; a = ippNextAttribute(resp)) {
    const char* an = ippGetName(a);
    if (!an) continue;  // a printer's group ends
    if (std::strcmp(an, "printer-name") == 0) names.emplace_back(ippGetString(a, 0, nullptr), "");
    else if (std::strcmp(an, "device-uri") == 0 && !names.empty()) names.back().second = ippGetString(a, 0, nullptr);
  }
  ippDelete(resp);
  for (const auto& [n, device] : names) {
    // The driver data file name lives in the queue's PPD: the PPD calls are deprecated in
    // CUPS but remain the way to read it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    const char* ppd = cupsGetPPD2(http, n.c_str());
#pragma GCC diagnostic pop
    std::string pc;
    if (ppd) {
      // cupsGetPPD2 copies the PPD to a temporary file whose path it returns. That file is removed
      // once it has been read. A queue without a PPD gets an empty driver file name.
      pc = PcFileName(ppd);
      ::unlink(ppd);
    }
    out.push_back({str_FromUtf8(n), str_FromUtf8(pc), str_FromUtf8(device)});
  }
  httpClose(http);
  return out;
}

std::vector<std::pair<std::string, std::string>> spool_ParseOptions(const std::string& options) {
  std::vector<std::pair<std::string, std::string>> out;
  cups_option_t* opts = nullptr;
  const int n = cupsParseOptions(options.c_str(), 0, &opts);
  for (int i = 0; i < n; ++i) out.emplace_back(opts[i].name, opts[i].value ? opts[i].value : "");
  cupsFreeOptions(n, opts);
  return out;
}

// ---- print jobs ----

struct SpoolJob::Impl {
  // Impl owns every handle below, and the destructor frees them in reverse order of creation.
  http_t* http = nullptr;
  cups_dest_t* dest = nullptr;
  cups_dinfo_t* info = nullptr;
  int jobId = 0;
  // Set only once the daemon has accepted the job, so the destructor cancels only jobs that exist
  // and have not been closed.
  bool bOpen = false;  // created, neither closed nor cancelled
  int nDocuments = 0;
  SpoolDestGeometry geometry;

  ~Impl() {
    if (bOpen) cupsCancelDestJob(http, dest, jobId);
    if (info) cupsFreeDestInfo(info);
    if (dest) cupsFreeDests(1, dest);
    if (http) httpClose(http);
  }
};

namespace {

// Converts one value of a resolution attribute to dots per inch, rounding to the nearest. For
// example, 118 dots per cm gives 118 × 2.54 = 299.72, so 300. Attributes of another type and
// non-positive values give false and leave the outputs untouched.
bool ResolutionAt(ipp_attribute_t* a, int i, int32_t* x, int32_t* y) {
  if (ippGetValueTag(a) != IPP_TAG_RESOLUTION) return false;
  ipp_res_t units;
  int yy = 0;
  const int xx = ippGetResolution(a, i, &yy, &units);
  const double f = units == IPP_RES_PER_CM ? 2.54 : 1.0;
  if (xx <= 0 || yy <= 0) return false;
  *x = int32_t(xx * f + 0.5);
  *y = int32_t(yy * f + 0.5);
  return true;
}

bool Supports(http_t* http, cups_dest_t* dest, cups_dinfo_t* info, const char* option, const char* value) {
  return cupsCheckDestSupported(http, dest, info, option, value) != 0;
}

// Picks the document format, with PWG raster preferred over PNG. It then picks a resolution and
// the default paper with its margins. Fields the printer does not report stay 0.
void ReadGeometry(SpoolJob::Impl& j) {
  SpoolDestGeometry& g = j.geometry;
  g.format = Supports(j.http, j.dest, j.info, "document-format", "image/pwg-raster") ? SPOOL_DOC_PWG
             : Supports(j.http, j.dest, j.info, "document-format", "image/png")      ? SPOOL_DOC_PNG
                                                                                     : SPOOL_DOC_NONE;
  ipp_attribute_t* def = cupsFindDestDefault(j.http, j.dest, j.info, "printer-resolution");
  int32_t dx = 0, dy = 0;
  if (def) ResolutionAt(def, 0, &dx, &dy);
  // a PWG raster document comes at one of the resolutions listed for it: the one nearest the
  // printer's default, else the finest
  ipp_attribute_t* pwg = g.format == SPOOL_DOC_PWG
                             ? cupsFindDestSupported(j.http, j.dest, j.info, "pwg-raster-document-resolution")
                             : nullptr;
  const int n = pwg ? ippGetCount(pwg) : 0;
  bool found = false;
  int64_t best = 0;
  for (int i = 0; i < n; ++i) {
    int32_t x, y;
    if (!ResolutionAt(pwg, i, &x, &y)) continue;
    // With a default of 600×600, the candidates 300×300, 600×600 and 1200×1200 score −600, 0 and
    // −1200, so 600×600 wins. Without a default, the score is x + y, so 1200×1200 wins with 2400.
    // On equal scores the earlier entry stays.
    const int64_t score = dx > 0 ? -int64_t(std::abs(x - dx)) - std::abs(y - dy) : int64_t(x) + y;
    if (found && score <= best) continue;
    found = true;
    best = score;
    g.nXDpi = x;
    g.nYDpi = y;
  }
  // When no listed resolution applies (PNG, or nothing usable in the list), the printer's default
  // is used; it stays 0 if that is missing too.
  if (g.nXDpi <= 0) {
    g.nXDpi = dx;
    g.nYDpi = dy;
  }
  cups_size_t size{};
  if (cupsGetDestMediaDefault(j.http, j.dest, j.info, 0, &size) && size.width > 0 && size.length > 0) {
    g.nWidth = size.width;
    g.nLength = size.length;
    g.nLeft = size.left;
    g.nTop = size.top;
    g.nRight = size.right;
    g.nBottom = size.bottom;
  }
}

// Always returns false, so callers can fail and record the reason in one statement. The reason
// adds libcups' last error text.
bool Failed(std::string* reason, const std::string& what) {
  if (reason) *reason = what + ": " + cupsLastErrorString();
  return false;
}

// Raster output callback. Any status other than CONTINUE returns −1, which makes the raster writes
// fail.
ssize_t WriteRaster(void* ctx, unsigned char* data, size_t len) {
  auto* http = static_cast<http_t*>(ctx);
  return cupsWriteRequestData(http, reinterpret_cast<const char*>(data), len) == HTTP_STATUS_CONTINUE ? ssize_t(len)
                                                                                                     : -1;
}

// The destinations the user sees: the daemon's queues with the user's lpoptions applied.
struct Dests {
  cups_dest_t* list = nullptr;
  int count = 0;
  Dests() { count = cupsGetDests2(CUPS_HTTP_DEFAULT, &list); }
  ~Dests() { cupsFreeDests(count, list); }
  Dests(const Dests&) = delete;
  Dests& operator=(const Dests&) = delete;
  // "queue" or "queue/instance"; null when unknown.
  cups_dest_t* Find(std::u16string_view name) const {
    const std::string n = str_ToUtf8(name);
    const size_t slash = n.find('/');
    const std::string queue = n.substr(0, slash);
    const std::string instance = slash == std::string::npos ? std::string() : n.substr(slash + 1);
    return cupsGetDest(queue.c_str(), instance.empty() ? nullptr : instance.c_str(), count, list);
  }
};

std::u16string DestName(const cups_dest_t* d) {
  std::string n = d->name;
  if (d->instance) n += std::string("/") + d->instance;
  return str_FromUtf8(n);
}

}  // namespace

SpoolJob::SpoolJob() : p_(std::make_unique<Impl>()) {}
SpoolJob::~SpoolJob() = default;

const SpoolDestGeometry& SpoolJob::Geometry() const { return p_->geometry; }
int SpoolJob::JobId() const { return p_->jobId; }

bool SpoolJob::Open(std::u16string_view destination, std::u16string_view title, int copies, std::string* reason) {
  Impl& j = *p_;
  // A job gets a three-second connect timeout, longer than the one-second timeout of the listing
  // calls.
  j.http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 3000, nullptr);
  if (!j.http) {
    if (reason) *reason = std::string("the print server ") + cupsServer() + " does not answer";
    return false;
  }
  const std::string name = str_ToUtf8(destination);
  j.dest = cupsGetNamedDest(j.http, name.c_str(), nullptr);
  if (!j.dest) return Failed(reason, "no printer " + name);
  j.info = cupsCopyDestInfo(j.http, j.dest);
  if (!j.info) return Failed(reason, "the printer's attributes cannot be read");
  ReadGeometry(j);
  if (j.geometry.format == SPOOL_DOC_NONE) {
    if (reason) *reason = "the printer takes neither PWG raster nor PNG documents";
    return false;
  }
  cups_option_t* opts = nullptr;
  int n = 0;
  // Copies are requested only above one. Uncollated separate documents are asked for only where
  // the printer says it supports them.
  if (copies > 1) {
    n = cupsAddIntegerOption("copies", copies, n, &opts);
    if (Supports(j.http, j.dest, j.info, "multiple-document-handling", "separate-documents-uncollated-copies"))
      n = cupsAddOption("multiple-document-handling", "separate-documents-uncollated-copies", n, &opts);
  }
  // a PNG page is already laid out on its paper (or at its own size): the printer must not
  // scale it again
  if (j.geometry.format == SPOOL_DOC_PNG && Supports(j.http, j.dest, j.info, "print-scaling", "none"))
    n = cupsAddOption("print-scaling", "none", n, &opts);
  const std::string t = str_ToUtf8(title);
  const ipp_status_t st = cupsCreateDestJob(j.http, j.dest, j.info, &j.jobId, t.c_str(), n, opts);
  cupsFreeOptions(n, opts);
  // Statuses above IPP_STATUS_OK_EVENTS_COMPLETE are errors. A job id of 0 or less also counts as
  // refused even if the status was good.
  if (st > IPP_STATUS_OK_EVENTS_COMPLETE || j.jobId <= 0) return Failed(reason, "the job was refused");
  j.bOpen = true;
  return true;
}

bool SpoolJob::SendRaster(const SpoolRaster& page, std::string* reason) {
  Impl& j = *p_;
  if (!j.bOpen || !page.makeRow || page.dwWidth == 0 || page.dwHeight == 0 || page.nXDpi <= 0 || page.nYDpi <= 0)
    return false;
  // Kind 0 maps to black_1 and kind 2 to sgray_8. Every other kind, including 1, is sent as
  // srgb_8.
  const char* type = page.nKind == 0 ? "black_1" : page.nKind == 2 ? "sgray_8" : "srgb_8";
  // Each document gets the next sequence number in its name: "page 1", "page 2" and so on, counted
  // across both send methods.
  const std::string doc = "page " + std::to_string(++j.nDocuments);
  if (cupsStartDestDocument(j.http, j.dest, j.info, j.jobId, doc.c_str(), "image/pwg-raster", 0, nullptr, 0) !=
      HTTP_STATUS_CONTINUE)
    return Failed(reason, "the document was refused");
  cups_page_header2_t h;
  // The media size is in hundredths of a millimetre, taken from pixels and dpi. For example, 4960
  // pixels at 600 dpi give 4960 × 2540 / 600 = 20997, which is 210 mm. A size pwgMediaForSize does
  // not match leaves ok false.
  pwg_media_t* media = pwgMediaForSize(int(int64_t(page.dwWidth) * 2540 / page.nXDpi),
                                       int(int64_t(page.dwHeight) * 2540 / page.nYDpi));
  bool ok = media && cupsRasterInitPWGHeader(&h, media, type, page.nXDpi, page.nYDpi, "one-sided", nullptr);
  cups_raster_t* ras = ok ? cupsRasterOpenIO(WriteRaster, j.http, CUPS_RASTER_WRITE_PWG) : nullptr;
  if (ras) {
    h.cupsWidth = page.dwWidth;
    h.cupsHeight = page.dwHeight;
    // The header's width, height and row length follow the page, not the media size. A 1-bit row
    // of 4960 pixels is (4960 + 7) / 8 = 620 bytes.
    h.cupsBytesPerLine = (page.dwWidth * h.cupsBitsPerPixel + 7) / 8;
    ok = cupsRasterWriteHeader2(ras, &h) != 0;
    std::vector<uint8_t> row(h.cupsBytesPerLine);
    for (uint32_t y = 0; ok && y < page.dwHeight; ++y) {
      page.makeRow(page.ctx, y, row.data());
      if (page.nKind == 0)
        for (uint8_t& b : row) b = uint8_t(~b);  // black_1 sets the bit of a black pixel
      ok = cupsRasterWritePixels(ras, row.data(), unsigned(row.size())) == row.size();
    }
    cupsRasterClose(ras);
  }
  // The document is finished even when writing failed, which ends the request begun by
  // cupsStartDestDocument. A write failure takes precedence over the status.
  const ipp_status_t st = cupsFinishDestDocument(j.http, j.dest, j.info);
  if (!ok) {
    if (reason) *reason = "the page could not be sent";
    return false;
  }
  return st <= IPP_STATUS_OK_EVENTS_COMPLETE || Failed(reason, "the document was not taken");
}

bool SpoolJob::SendPng(const void* data, size_t len, std::string* reason) {
  Impl& j = *p_;
  if (!j.bOpen) return false;
  const std::string doc = "page " + std::to_string(++j.nDocuments);
  if (cupsStartDestDocument(j.http, j.dest, j.info, j.jobId, doc.c_str(), "image/png", 0, nullptr, 0) !=
      HTTP_STATUS_CONTINUE)
    return Failed(reason, "the document was refused");
  // The PNG bytes go out unchanged as one request body. Nothing here checks that they form a valid
  // PNG.
  const bool ok = cupsWriteRequestData(j.http, static_cast<const char*>(data), len) == HTTP_STATUS_CONTINUE;
  const ipp_status_t st = cupsFinishDestDocument(j.http, j.dest, j.info);
  if (!ok) {
    if (reason) *reason = "the page could not be sent";
    return false;
  }
  return st <= IPP_STATUS_OK_EVENTS_COMPLETE || Failed(reason, "the document was not taken");
}

bool SpoolJob::Close(std::string* reason) {
  Impl& j = *p_;
  if (!j.bOpen) return false;
  // bOpen is cleared before the close request, so a failed close is not followed by a cancel from
  // the destructor.
  j.bOpen = false;
  return cupsCloseDestJob(j.http, j.dest, j.info, j.jobId) <= IPP_STATUS_OK_EVENTS_COMPLETE ||
         Failed(reason, "the job could not be closed");
}

bool SpoolJob::Cancel() {
  Impl& j = *p_;
  // Needs only a created job, so it also works after Close. A job that was never created gives
  // false.
  if (!j.jobId) return false;
  j.bOpen = false;
  return cupsCancelDestJob(j.http, j.dest, j.jobId) <= IPP_STATUS_OK_EVENTS_COMPLETE;
}

std::u16string spool_DefaultDestination() {
  Dests dests;
  const cups_dest_t* d = cupsGetDest(nullptr, nullptr, dests.count, dests.list);
  return d ? DestName(d) : std::u16string();
}

bool spool_SetDefaultDestination(std::u16string_view name) {
  Dests dests;
  cups_dest_t* chosen = nullptr;
  // A name the destination list does not know is refused. An empty name leaves chosen null, so the
  // loop below clears every default and none is set.
  if (!name.empty() && !(chosen = dests.Find(name))) return false;
  if (dests.count == 0) return false;
  for (int i = 0; i < dests.count; ++i) dests.list[i].is_default = 0;
  if (chosen) chosen->is_default = 1;
  // cupsSetDests2 writes the user's lpoptions. It returns 0 on success.
  return cupsSetDests2(CUPS_HTTP_DEFAULT, dests.count, dests.list) == 0;
}

bool spool_PrintFile(std::u16string_view destination, std::u16string_view path, std::u16string_view title,
                     std::string* why) {
  Dests dests;
  const cups_dest_t* d = destination.empty() ? cupsGetDest(nullptr, nullptr, dests.count, dests.list)
                                             : dests.Find(destination);
  if (!d) {
    if (why) *why = destination.empty() ? "there is no default printer" : "no such printer";
    return false;
  }
  const std::string file = str_ToUtf8(path), name = str_ToUtf8(title);
  // The destination's num_options and options carry the user's lpoptions for that destination or
  // instance into the job. A job id of 0 or less means no job was made.
  const int job = cupsPrintFile2(CUPS_HTTP_DEFAULT, d->name, file.c_str(), name.c_str(), d->num_options, d->options);
  if (job <= 0) {
    if (why) *why = cupsLastErrorString();
    return false;
  }
  return true;
}

bool spool_QueuePpd(std::u16string_view queue, std::string* text, size_t maxBytes) {
  text->clear();
  http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 1000, nullptr);
  if (!http) return false;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  const char* ppd = cupsGetPPD2(http, str_ToUtf8(queue).c_str());
#pragma GCC diagnostic pop
  bool ok = false;
  if (ppd) {
    if (FILE* f = std::fopen(ppd, "re")) {
      char buf[4096];
      size_t n;
      ok = true;
      // The file is read in 4 KiB chunks. The first chunk that would push the text past maxBytes
      // fails the call. On any failure the text is cleared, so a partial PPD is never returned.
      while (ok && (n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        if (text->size() + n > maxBytes) ok = false;
        else text->append(buf, n);
      }
      std::fclose(f);
    }
    ::unlink(ppd);
  }
  httpClose(http);
  if (!ok) text->clear();
  return ok;
}
