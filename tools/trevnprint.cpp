// trevnprint: prints one job to the server of a printer and session over the real channel,
// one page per image, starting the server when none answers. For scripts, tests and
// benchmarks.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/str.h"
#include "job/channel.h"
#include "platform/fs.h"
#include "platform/sessions.h"
#include "pnm.h"
#include "printside/printside.h"
#include "render/pdfjob.h"
#include "settings/printerconfig.h"

namespace {

struct Options {
  std::u16string printer = u"Lum Quillet Fax";
  uint32_t session = 0;
  bool sessionGiven = false;
  std::string docname, form = "A4", textFile;
  bool formGiven = false;
  int xdpi = 200, ydpi = 200;
  bool mono = false, landscape = false, verbose = false, sample = false;
  uint32_t bands = 0;
  int64_t waitMs = PRINTSIDE_JOB_WAIT_MS;  // for the printer's job before this one
  std::vector<std::string> images;
};

// Number arguments: white space, a sign and decimal digits, too large a number held at the
// limit, as the C library reads them.
constexpr unsigned kNumberArg = SI_SPACES | SI_SATURATE;

int Usage() {
  std::fprintf(stderr,
               "usage: trevnprint [--printer NAME] [--session N] [--docname TEXT] [--form NAME]\n"
               "                  [--dpi X[xY]] [--mono] [--bands ROWS] [--landscape]\n"
               "                  [--text FILE] [--wait SECONDS] [-v] IMAGE... | PDF... | --sample\n"
               "Prints one job with one page per PNG, PBM or PPM image, or every page of PDF\n"
               "files with their own text (--form: fitted to that form; --text and --landscape\n"
               "do not apply), or --sample: a generated three-page document. A job that finds the printer busy with another waits for\n"
               "it at most --wait seconds (600). Exit status: 0 printed, 2 cancelled by the\n"
               "server, 1 any other failure (also a page or file the server could not write).\n");
  return 1;
}

int Fail(const std::string& msg) {
  std::fprintf(stderr, "trevnprint: %s\n", msg.c_str());
  return 1;
}

class Job {
 public:
  Job(const Options& o, uint32_t session) : opt_(o), session_(session) {}

  APIHeader Header(uint32_t id, bool color) const {
    APIHeader h{};
    str_Copy(h.strSrcDocName, API_NAME_UNITS, str_FromUtf8(opt_.docname));
    str_Copy(h.strFormName, API_NAME_UNITS, str_FromUtf8(opt_.form));
    h.dwXDpi = opt_.xdpi;
    h.dwYDpi = opt_.ydpi;
    h.bCanSupportColor = color ? 1 : 0;
    h.dwPrintJobid = uint32_t(::getpid());
    h.dwOrientation = opt_.landscape ? 2 : 1;
    h.dwValidMarker = API_VALID_MARKER;
    h.dwFuncId = id;
    return h;
  }

  // One command; false when the job cannot go on (failed or cancelled). fill writes the
  // command's len bytes of payload straight into the channel.
  bool Send(APIHeader h, const PrintsidePayload& fill = nullptr, size_t len = 0) {
    h.dwInDataLen = uint32_t(len);
    bool ok = printside_SendCommandFilled(session_, opt_.printer.c_str(), &h, fill, nullptr);
    if (opt_.verbose)
      std::printf("%-14s -> %s reply %u, needtext %u, cancelled %u\n",
                  str_ToUtf8(api_CmdName(h.dwFuncId)).c_str(), ok ? "" : "(failed)", h.dwReply0,
                  h.bNeedText, h.bPrintingCancelled);
    const std::string message = str_ToUtf8(std::u16string_view(h.szJobMessage, str_Len(h.szJobMessage, API_MESSAGE_UNITS)));
    if (!ok && !failed_) failure_ = message;
    if (!ok) failed_ = true;
    if (h.bPrintingCancelled) {
      if (ok && !cancelled_) cancelReason_ = message;
      cancelled_ = true;
    }
    if (h.dwJobStatus == JOB_STATUS_WRITE_FAILED && !writeFailed_) {
      writeFailed_ = true;
      writeFailure_ = str_ToUtf8(std::u16string_view(h.szJobMessage, str_Len(h.szJobMessage, API_MESSAGE_UNITS)));
    }
    needText_ = h.bNeedText;
    return ok && !h.bPrintingCancelled;
  }

  bool Page(const RasterPage& p) {
    if (!Send(Header(CMD_START_PAGE, p.color))) return false;
    if (!opt_.bands) {
      APIHeader h = Header(CMD_SEND_PAGE, p.color);
      h.dwWidth = p.width;
      h.dwHeight = p.height;
      h.dwBytesPerLine = p.bytesPerLine;
      return Send(h, [&](uint8_t* to, size_t) { return pnm_CopyRows(p, 0, p.height, to, readError_); },
                  size_t(p.height) * p.bytesPerLine);
    }
    if (!Send(Header(CMD_START_BAND, p.color))) return false;
    // the size of the bands to come, once a page
    APIHeader size = Header(CMD_NEXT_BAND_SIZE, p.color);
    size.dwHeight = std::min(opt_.bands, p.height);
    size.dwBytesPerLine = p.bytesPerLine;
    if (!Send(size)) return false;
    for (uint32_t y = 0; y < p.height; y += opt_.bands) {
      uint32_t rows = std::min(opt_.bands, p.height - y);
      APIHeader band = Header(CMD_NEXT_BAND, p.color);
      band.dwWidth = p.width;
      band.dwHeight = rows;
      band.dwBytesPerLine = p.bytesPerLine;
      if (!Send(band, [&, y, rows](uint8_t* to, size_t) { return pnm_CopyRows(p, y, rows, to, readError_); },
                size_t(rows) * p.bytesPerLine))
        return false;
    }
    return Send(Header(CMD_END_BAND, p.color));
  }

  // The page's text runs, one per line, when the server asks for text.
  bool Text(const std::vector<std::string>& lines) {
    for (size_t i = 0; i < lines.size(); ++i) {
      if (!needText_) return true;
      std::u16string t = str_FromUtf8(lines[i]);
      APIHeader h = Header(CMD_TEXT, false);
      h.nTextX = 0;
      h.nTextY = int32_t(i + 1) * 100;
      auto fill = [&t](uint8_t* to, size_t n) {
        std::memcpy(to, t.data(), n);
        return true;
      };
      if (!Send(h, fill, t.size() * 2)) return false;
    }
    return true;
  }

  bool failed_ = false, cancelled_ = false;
  bool taken_ = false;     // the server took START_DOC
  size_t pagesTaken_ = 0;  // and these pages whole
  std::string cancelReason_;  // what the server said with the reply that cancelled the job
  bool writeFailed_ = false;  // the server could not write a page or file: the job failed
  std::string writeFailure_;  // the file and why
  std::string failure_;  // why the first command that failed did
  std::string readError_;  // a page's file that could not be read as it was sent

 private:
  const Options& opt_;
  uint32_t session_;
  uint32_t needText_ = 0;
};

bool IsPdf(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char magic[5] = {};
  const bool pdf = std::fread(magic, 1, 5, f) == 5 && std::memcmp(magic, "%PDF-", 5) == 0;
  std::fclose(f);
  return pdf;
}

// Every page of the PDF files as one job, rendered and sent by the printing side's renderer.
int PrintPdfs(const Options& o, uint32_t session) {
  std::vector<MappedFile> files;
  std::vector<PdfDocPtr> docs;
  struct Unmap {
    std::vector<MappedFile>& f;
    ~Unmap() {
      for (MappedFile& m : f) fs_UnmapFile(&m);
    }
  } unmap{files};
  std::vector<const PdfDoc*> list;
  for (const std::string& path : o.images) {
    files.push_back(fs_MapFile(str_FromUtf8(path)));
    std::string why;
    docs.push_back(pdfr_Open(files.back().pData, files.back().cbSize, &why));
    if (!docs.back()) return Fail(path + ": " + why);
    list.push_back(docs.back().get());
  }
  PdfJobOptions j;
  j.printer = o.printer;
  j.session = session;
  j.docname = str_FromUtf8(o.docname);
  j.formName = str_FromUtf8(o.form);
  j.fitForm = o.formGiven ? pdfr_FindForm(o.form) : nullptr;
  j.xdpi = o.xdpi;
  j.ydpi = o.ydpi;
  j.colour = o.mono ? PDFR_MONO : PDFR_COLOUR;
  j.jobId = uint32_t(::getpid());
  j.waitMs = o.waitMs;
  const PdfJobResult r = pdfjob_Print(list, j);
  switch (r.status) {
    case PDFJOB_PRINTED:
      if (o.verbose) std::printf("printed %d page(s)\n", r.pagesSent);
      return 0;
    case PDFJOB_CANCELLED:
      std::fprintf(stderr, "trevnprint: %s\n", r.message.c_str());
      return 2;
    case PDFJOB_WRITE_FAILED:
      return Fail("the server could not write " + (r.message.empty() ? "the job's files" : r.message));
    case PDFJOB_BAD_PAGE:
      return Fail(r.message + (r.pagesSent ? " (the job was cancelled after the pages before it)" : ""));
    case PDFJOB_FAILED:
      break;
  }
  if (r.bTaken) return Fail(r.message);
  return Fail("the server did not take the job" + (r.message.empty() ? "" : ": " + r.message));
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i], v;
    auto next = [&]() {
      if (i + 1 >= argc) return false;
      v = argv[++i];
      return true;
    };
    if (a == "--printer" && next()) o.printer = str_FromUtf8(v);
    else if (a == "--session" && next()) {
      int64_t n = 0;
      // an empty value is session 0
      if (!v.empty() && !str_ParseWholeInt(str_FromUtf8(v), n, kNumberArg)) return Usage();
      o.session = uint32_t(n);
      o.sessionGiven = true;
    } else if (a == "--wait" && next()) {
      int64_t n = 0;
      if (!str_ParseWholeInt(str_FromUtf8(v), n, kNumberArg) || n < 0) return Usage();
      o.waitMs = n > INT64_MAX / 1000 ? INT64_MAX : n * 1000;
    } else if (a == "--docname" && next()) o.docname = v;
    else if (a == "--form" && next()) {
      o.form = v;
      o.formGiven = true;
    }
    else if (a == "--dpi" && next()) {
      // X, or X "x" Y; without a readable Y both are X
      const std::u16string t = str_FromUtf8(v);
      size_t at = 0;
      int64_t x, y;
      if (str_ParseInt(t, at, x, kNumberArg)) {
        o.xdpi = o.ydpi = int(x);
        if (at < t.size() && t[at] == u'x' && str_ParseInt(t, ++at, y, kNumberArg)) o.ydpi = int(y);
      }
      if (o.xdpi <= 0 || o.ydpi <= 0) return Usage();
    } else if (a == "--bands" && next()) {
      size_t at = 0;
      int64_t n;
      str_ParseInt(str_FromUtf8(v), at, n, kNumberArg);
      o.bands = uint32_t(n);
      if (!o.bands) return Usage();
    } else if (a == "--text" && next()) o.textFile = v;
    else if (a == "--mono") o.mono = true;
    else if (a == "--landscape") o.landscape = true;
    else if (a == "--sample") o.sample = true;
    else if (a == "-v") o.verbose = true;
    else if (!a.empty() && a[0] == '-') return Usage();
    else o.images.push_back(a);
  }
  if (o.images.empty() && !o.sample) return Usage();
  if (!cfg_IsPrinterName(o.printer)) return Fail("\"" + str_ToUtf8(o.printer) + "\" is not a printer name");
  size_t pdfCount = 0;
  for (const std::string& f : o.images) pdfCount += IsPdf(f);
  if (pdfCount && (pdfCount != o.images.size() || o.sample)) return Fail("PDF files and images cannot be mixed in one job");
  if (pdfCount) {
    if (o.docname.empty()) o.docname = o.images[0].substr(o.images[0].rfind('/') + 1);
    return PrintPdfs(o, o.sessionGiven ? o.session : sess_Own());
  }

  // Pages are opened one at a time, the next one while the current one is being sent. The
  // rows of a PBM or of a PPM with 8-bit samples stay in the file until they are sent; other
  // files are decoded meanwhile.
  const size_t pageCount = o.images.size() + (o.sample ? 3 : 0);
  auto load = [&o](size_t i, RasterPage* page, std::string* err) {
    try {
      if (i < o.images.size()) {
        if (!pnm_OpenImage(o.images[i], *page, *err)) return false;
      } else {
        uint32_t w = uint32_t(8.27 * o.xdpi), h = uint32_t(11.69 * o.ydpi);
        *page = pnm_SamplePage(w, h, !o.mono, int(i - o.images.size()) + 1);
      }
      if (o.mono) *page = pnm_ToMono(*page);
      if (page->height == 0) {
        *err = o.images[i] + ": cannot be read";
        return false;
      }
    } catch (const std::bad_alloc&) {
      *err = (i < o.images.size() ? o.images[i] : std::string("sample page")) + ": not enough memory for its pixels";
      return false;
    }
    return true;
  };
  RasterPage current;
  std::string err;
  if (!load(0, &current, &err)) return Fail(err);  // a bad first file never starts a job
  // the text: one run per line; a form feed starts the next page's text
  std::vector<std::vector<std::string>> text(pageCount);
  if (!o.textFile.empty()) {
    std::ifstream f(o.textFile);
    if (!f) return Fail(o.textFile + ": cannot be read");
    std::stringstream all;
    all << f.rdbuf();
    size_t page = 0;
    std::string line;
    while (std::getline(all, line)) {
      while (!line.empty() && line[0] == '\f') {
        ++page;
        line.erase(0, 1);
      }
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (page < text.size()) text[page].push_back(line);
    }
  }
  if (o.docname.empty()) {
    std::string first = o.images.empty() ? "sample document" : o.images[0];
    size_t slash = first.rfind('/');
    o.docname = slash == std::string::npos ? first : first.substr(slash + 1);
  }

  uint32_t session = o.sessionGiven ? o.session : sess_Own();
  // the printer's job before this one ends first; then a server is made sure of (the one
  // before may have ended meanwhile)
  std::u16string why;
  if (!printside_BeginJob(session, o.printer.c_str(), o.waitMs, &why)) return Fail(str_ToUtf8(why));
  struct JobEnd {
    const Options& o;
    uint32_t session;
    ~JobEnd() { printside_EndJob(session, o.printer.c_str()); }
  } jobEnd{o, session};
  uint32_t useSession = session;
  printside_EnsureServer(session, o.printer.c_str(), &useSession);
  if (!printside_Ping(o.printer.c_str(), useSession, 3000))
    return Fail("no server answers for \"" + str_ToUtf8(o.printer) + "\", session " + std::to_string(useSession));

  Job job(o, useSession);
  bool color = !o.mono;
  bool ok = job.Send(job.Header(CMD_START_DOC, color));
  job.taken_ = ok;
  std::string loadError;
  RasterPage next;  // read while the current page is sent; the two buffers take turns
  for (size_t i = 0; ok && i < pageCount; ++i) {
    std::string nextErr;
    bool nextOk = true;
    std::thread reader;
    if (i + 1 < pageCount) reader = std::thread([&] { nextOk = load(i + 1, &next, &nextErr); });
    ok = job.Text(text[i]) && job.Page(current);
    if (ok) ++job.pagesTaken_;
    if (reader.joinable()) reader.join();
    if (!nextOk) {
      loadError = nextErr;
      break;
    }
    std::swap(current, next);
  }
  if (!job.failed_ && !job.cancelled_) ok = job.Send(job.Header(CMD_END_DOC, color)) && ok;
  if (job.writeFailed_)
    return Fail("the server could not write " + (job.writeFailure_.empty() ? "the job's files" : job.writeFailure_));
  if (!job.readError_.empty()) return Fail(job.readError_ + " (the job ended after the pages before it)");
  if (!loadError.empty()) return Fail(loadError + " (the job ended after the pages before it)");
  const std::string reason = job.failure_.empty() ? "" : ": " + job.failure_;
  if (job.failed_ && !job.taken_) return Fail("the server did not take the job" + reason);
  if (job.failed_) return Fail("the job ended after the server took " + std::to_string(job.pagesTaken_) + " page(s)" + reason);
  if (job.cancelled_) {
    std::fprintf(stderr, "trevnprint: the job was cancelled%s%s\n", job.cancelReason_.empty() ? "" : ": ",
                 job.cancelReason_.c_str());
    return 2;
  }
  if (o.verbose) std::printf("printed %zu page(s)\n", pageCount);
  return 0;
}
