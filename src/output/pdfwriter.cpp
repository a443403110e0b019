#include "output/pdfwriter.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <random>
#include <vector>

#include "common/pageimage.h"
#include "common/str.h"
#include "job/jobdata.h"
#include "output/deflate.h"
#include "output/g4codec.h"
#include "output/jpegcodec.h"
#include "output/naming.h"
#include "platform/clock.h"
#include "platform/filesink.h"
#include "platform/fs.h"
#include "settings/log.h"
#include "settings/printerconfig.h"

using ulong = unsigned long;

namespace {

PdfWriterState g_OnePDFOut;  // the multi-page output of the current job
FileSink g_onePdfFile;       // its file

// ---- writing and counting ------------------------------------------------------------------

// After the first failure nothing more is written (the file sink would refuse it anyway),
// and the failure is logged once.
void pdfw_Put(PdfWriterState& st, const void* data, size_t len) {
  if (len && !st.failed && !st.out->Write(data, len)) {
    st.failed = true;
    log_Srv(u"PDF: write failed at offset %d", uint32_t(st.offset));
  }
  st.offset += len;
}

void pdfw_Printf(PdfWriterState& st, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void pdfw_Printf(PdfWriterState& st, const char* fmt, ...) {
  char buf[512];
  va_list ap, again;
  va_start(ap, fmt);
  va_copy(again, ap);
  int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n > 0 && size_t(n) < sizeof buf) {
    pdfw_Put(st, buf, size_t(n));
  } else if (n > 0) {  // a long text (the escaped printer name): never cut
    std::string big(size_t(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), fmt, again);
    pdfw_Put(st, big.data(), size_t(n));
  }
  va_end(again);
}

void pdfw_Record(PdfWriterState& st, uint32_t obj) { st.objects.push_back({obj, st.offset}); }

// ---- encoders: each writes one stream at the current position and returns its length -----

// Deflate of the rows (libdeflate, output/deflate.h), no predictor; 0 when the memory for
// the stream cannot be had.
uint64_t pdfw_EncodeDeflate(PdfWriterState& st, const PageImage* page, uint32_t rowBytes) {
  std::vector<uint8_t> rows, out;
  const uint8_t* in = page->pPixels;
  const size_t n = size_t(rowBytes) * page->dwHeight;
  try {
    if (page->dwStride != rowBytes) {  // the rows without their padding, one after another
      rows.resize(n);
      for (uint32_t y = 0; y < page->dwHeight; ++y)
        std::memcpy(&rows[size_t(y) * rowBytes], page->pPixels + size_t(y) * page->dwStride, rowBytes);
      in = rows.data();
    }
  } catch (const std::bad_alloc&) {
    return 0;
  }
  if (!dfl_Zlib(in, n, out)) return 0;
  pdfw_Put(st, out.data(), out.size());
  return out.size();
}

// A complete baseline JPEG stream (tables included, no JFIF marker), RGB to YCbCr with the
// library's default 2 x 2 sampling. Coded in two bands at once, then written.
uint64_t pdfw_EncodeJpeg(PdfWriterState& st, const PageImage* page, uint32_t width, int quality) {
  JpegParams p;
  p.width = width;
  p.height = page->dwHeight;
  p.components = 3;
  p.quality = quality;
  p.bJfif = false;
  std::vector<uint8_t> coded;
  if (!jpg_Encode(page->pPixels, page->dwStride, p, coded)) return 0;
  pdfw_Put(st, coded.data(), coded.size());
  return coded.size();
}

// CCITT T.6 of the whole page as one strip (the page's 1 = white read as WhiteIsZero), most
// significant bit first, ending with the end-of-facsimile-block code. The page is coded in
// two bands at once, so the stream is held in memory until it is written.
uint64_t pdfw_EncodeG4(PdfWriterState& st, const PageImage* page, uint32_t width) {
  std::vector<uint8_t> coded;
  g4_Encode(page->pPixels, page->dwStride, width, page->dwHeight, true, coded);
  pdfw_Put(st, coded.data(), coded.size());
  return coded.size();
}

// 24-bit rows lose the padding at their ends, in place.
void pdfw_RemovePadding(PageImage* page) {
  const uint32_t rowBytes = page->dwWidth * 3;
  if (page->dwStride == rowBytes) return;
  log_Srv(u"pdf_remove_paddingbits_truecolor:");
  log_Srv(u"nBytesWidth=%d, lWidth*3=%d", page->dwStride, rowBytes);
  for (uint32_t y = 1; y < page->dwHeight; ++y)
    std::memmove(page->pPixels + size_t(y) * rowBytes, page->pPixels + size_t(y) * page->dwStride, rowBytes);
  page->dwStride = rowBytes;
}

// A page side in points, pixels x 72 / dpi, written as a real number of up to four decimals
// (trailing zeros dropped, so a whole size reads as before), cut rather than rounded at the
// fourth: a reader that renders the page at the image's resolution and rounds the page's
// pixels up gets back exactly the image's pixels, no column more. Never 0, which readers take
// for a missing size.
std::string pdfw_Points(uint32_t pixels, uint32_t dpi) {
  uint64_t t = uint64_t(pixels) * 720000 / dpi;  // 1/10000 points
  if (t == 0) t = 1;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lu.%04lu", ulong(t / 10000), ulong(t % 10000));
  std::string text = buf;
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text;
}

std::string pdfw_LocalDate() {
  LocalTime t = clk_Now();
  char buf[32];
  std::snprintf(buf, sizeof buf, "D:%.4d%.2d%.2d%.2d%.2d%.2d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  return buf;
}

// Writes a whole file of one page at path. An existing file of that name, a read-only one too,
// is replaced once the new one is whole.
bool pdfw_WriteOnePageFile(PrinterConfig* cfg, PageImage* page, const char16_t* path) {
  if (fs_FileExists(path)) fs_SetReadOnly(path, false);
  FileSink file;
  if (!file.OpenNew(path)) {
    log_Srv(u"PDF_SavePage: cannot create %s: %s", path, file.Reason());
    job_NoteWriteFailure(path, file.Reason());
    return false;
  }
  PdfWriterState st;
  st.out = &file;
  PDF_BeginFile(st, cfg);
  PDF_WriteHeader(st);
  PDF_WriteCatalog(st);
  PDF_WriteInfo(st);
  bool ok = PDF_AddPage(st, cfg, page);
  st.pagesOffset = st.offset;
  PDF_WritePagesTree(st);
  st.xrefOffset = st.offset;
  PDF_WriteXref(st);
  PDF_WriteTrailer(st);
  // a file of one page that did not come out whole would look like a finished document
  if (file.Finish(ok)) return true;
  const std::string why = file.Failed() ? file.Reason() : "the page could not be coded";
  if (file.RemoveError().empty())
    log_Srv(u"PDF_SavePage: %s not written, the partial file is removed: %s", path, why);
  else
    log_Srv(u"PDF_SavePage: %s not written: %s; the partial file cannot be removed: %s", path, why,
            file.RemoveError());
  job_NoteWriteFailure(path, why);
  return false;
}

// Why the job's file is not kept: its own failure, else a page that could not be coded.
std::string pdfw_Why() { return g_onePdfFile.Failed() ? g_onePdfFile.Reason() : "a page could not be written"; }

}  // namespace

std::string pdf_EscapeString(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '(' || c == ')') out += '\\';
    out += c;
  }
  return out;
}

void PDF_BeginFile(PdfWriterState& st, const PrinterConfig* cfg) {
  ByteSink* out = st.out;
  PdfAppendInfo append = std::move(st.append);
  bool bAppend = st.bAppend;
  st = PdfWriterState{};
  st.out = out;
  st.append = std::move(append);
  st.bAppend = bAppend;
  st.versionMinor = (cfg->ImageColor == IC_PALETTE || cfg->ImageColor == IC_GREY) ? 2 : 1;
  st.kids.reserve(50);
  st.objects.reserve(200);
  st.producer = pdf_EscapeString(str_ToAnsi(g_sheetdata.strPrinterName));
  if (st.out) st.out->Seek(0);
}

void PDF_WriteHeader(PdfWriterState& st) {
  pdfw_Printf(st, "%%PDF-%u.%u \r", 1u, st.versionMinor);
  static const unsigned char kBinary[] = {0x25, 0xC3, 0xBE, 0xD5, 0xD6, 0xF0, 0xF1, 0x0D, 0x0A};
  pdfw_Put(st, kBinary, sizeof kBinary);
}

void PDF_WriteCatalog(PdfWriterState& st) {
  st.catalogOffset = st.offset;
  pdfw_Printf(st, "%lu 0 obj\r", 1ul);
  pdfw_Printf(st, "<<\r");
  pdfw_Printf(st, "/Type /Catalog \r");
  pdfw_Printf(st, "/Pages %lu 0 R\r", 3ul);
  pdfw_Printf(st, ">>\r");
  pdfw_Printf(st, "endobj\r");
}

void PDF_WriteInfo(PdfWriterState& st) {
  st.infoOffset = st.offset;
  const std::string date = pdfw_LocalDate();
  pdfw_Printf(st, "%lu 0 obj\r", 2ul);
  pdfw_Printf(st, "<<\r");
  pdfw_Printf(st, "/CreationDate (%s)\r", date.c_str());
  pdfw_Printf(st, "/ModDate (%s)\r", date.c_str());
  pdfw_Printf(st, "/Producer (%s)\r", st.producer.c_str());
  // creator, author, title, subject and keywords are always empty and so not written
  pdfw_Printf(st, ">>\r");
  pdfw_Printf(st, "endobj\r");
}

bool PDF_AddPage(PdfWriterState& st, const PrinterConfig* cfg, PageImage* page) {
  if (page->nKind == PAGE_RGB) pdfw_RemovePadding(page);
  PdfPageRecord& r = st.page;
  r = PdfPageRecord{};
  r.kind = page->nKind;
  r.imageWidth = page->dwWidth;  // the page's own width: row padding is not part of the image
  r.imageHeight = page->dwHeight;
  // a resolution from the sender that is not positive would divide by zero: take 72
  const uint32_t xdpi = page->nXDpi > 0 ? uint32_t(page->nXDpi) : 72, ydpi = page->nYDpi > 0 ? uint32_t(page->nYDpi) : 72;
  r.mediaWidth = pdfw_Points(r.imageWidth, xdpi);
  r.mediaHeight = pdfw_Points(r.imageHeight, ydpi);
  r.quality = cfg->nQFactor;
  const uint32_t n = st.nextObject;
  r.pageObj = n;
  r.contentsObj = n + 1;
  r.imageObj = n + 2;
  r.lengthObj = n + 3;
  r.paletteObj = page->nKind == PAGE_PALETTE ? n + 4 : 0;
  const uint32_t k = uint32_t(st.kids.size()) + 1 + (st.bAppend ? st.append.pageCount : 0);

  // page
  pdfw_Record(st, n);
  pdfw_Printf(st, "%lu 0 obj\r", ulong(n));
  pdfw_Printf(st, "<<\r");
  pdfw_Printf(st, "/Type /Page\r");
  pdfw_Printf(st, "/Parent %lu 0 R\r", 3ul);
  pdfw_Printf(st, "/MediaBox [0 0 %s %s]\r", r.mediaWidth.c_str(), r.mediaHeight.c_str());
  pdfw_Printf(st, "/Contents %lu 0 R\r", ulong(n + 1));
  pdfw_Printf(st, "/Resources <<\r");
  pdfw_Printf(st, "/XObject <<\r");
  pdfw_Printf(st, "/Im%lu %lu 0 R >>\r", ulong(k), ulong(n + 2));
  pdfw_Printf(st, "/ProcSet [ ");
  if (page->nKind == PAGE_BW || page->nKind == PAGE_GREY) pdfw_Printf(st, "/ImageB ");
  else if (page->nKind == PAGE_PALETTE) pdfw_Printf(st, "/ImageC /ImageI ");
  else pdfw_Printf(st, "/ImageC ");
  pdfw_Printf(st, "]\r>>\r>>\r");
  pdfw_Printf(st, "endobj\r");

  // contents
  char draw[128];
  int drawLen = std::snprintf(draw, sizeof draw, "q %s 0 0 %s 0 0 cm /Im%d Do Q\r", r.mediaWidth.c_str(),
                              r.mediaHeight.c_str(), int(k));
  pdfw_Record(st, n + 1);
  pdfw_Printf(st, "%lu 0 obj\r", ulong(n + 1));
  pdfw_Printf(st, "<<\r");
  pdfw_Printf(st, "/Length %lu\r", ulong(drawLen));
  pdfw_Printf(st, ">>\r");
  pdfw_Printf(st, "stream\r\n");
  pdfw_Put(st, draw, size_t(drawLen));
  pdfw_Printf(st, "\r\nendstream\r");
  pdfw_Printf(st, "endobj\r");

  // image
  pdfw_Record(st, n + 2);
  pdfw_Printf(st, "%lu 0 obj\r", ulong(n + 2));
  pdfw_Printf(st, "<<\r");
  pdfw_Printf(st, "/Length %lu 0 R\r", ulong(n + 3));
  pdfw_Printf(st, "/Type /XObject \r/Subtype /Image \r/Name /Im%lu\r", ulong(k));
  pdfw_Printf(st, "/Width %lu\r", ulong(r.imageWidth));
  pdfw_Printf(st, "/Height %lu\r", ulong(r.imageHeight));
  switch (page->nKind) {
    case PAGE_BW:
      pdfw_Printf(st, "/BitsPerComponent 1\r");
      pdfw_Printf(st, "/ColorSpace /DeviceGray\r");
      pdfw_Printf(st, "/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns %lu /Rows %lu>>\r", ulong(r.imageWidth),
             ulong(r.imageHeight));
      break;
    case PAGE_PALETTE:
      pdfw_Printf(st, "/BitsPerComponent 8\r");
      pdfw_Printf(st, "/ColorSpace [/Indexed /DeviceRGB 255 %lu 0 R ]\r", ulong(n + 4));
      pdfw_Printf(st, "/Filter /FlateDecode \r");
      break;
    case PAGE_GREY:
      pdfw_Printf(st, "/BitsPerComponent 8\r");
      pdfw_Printf(st, "/ColorSpace /DeviceGray\r");
      pdfw_Printf(st, "/Filter /FlateDecode \r");
      break;
    default:
      pdfw_Printf(st, "/BitsPerComponent 8\r");
      pdfw_Printf(st, "/ColorSpace /DeviceRGB\r");
      pdfw_Printf(st, "/Filter /DCTDecode \r");
  }
  pdfw_Printf(st, ">>\r");
  pdfw_Printf(st, "stream\r\n");
  if (page->nKind == PAGE_BW) r.streamLength = pdfw_EncodeG4(st, page, r.imageWidth);
  else if (page->nKind == PAGE_RGB) r.streamLength = pdfw_EncodeJpeg(st, page, r.imageWidth, r.quality > 100 ? 100 : int(r.quality));
  else r.streamLength = pdfw_EncodeDeflate(st, page, r.imageWidth);
  pdfw_Printf(st, "\r\nendstream\r");
  pdfw_Printf(st, "endobj\r");

  // length
  pdfw_Record(st, n + 3);
  pdfw_Printf(st, "%lu 0 obj\r", ulong(n + 3));
  pdfw_Printf(st, "%lu\r", ulong(r.streamLength));
  pdfw_Printf(st, "endobj\r");

  if (page->nKind == PAGE_PALETTE) {
    pdfw_Record(st, n + 4);
    pdfw_Printf(st, "%lu 0 obj\r", ulong(n + 4));
    pdfw_Printf(st, "<<\r");
    pdfw_Printf(st, "/Length 768\r");
    pdfw_Printf(st, ">>\r");
    pdfw_Printf(st, "stream\r\n");
    uint8_t pal[768];
    for (int i = 0; i < 256; ++i) {
      pal[i * 3] = page->red[i];
      pal[i * 3 + 1] = page->green[i];
      pal[i * 3 + 2] = page->blue[i];
    }
    pdfw_Put(st, pal, sizeof pal);
    pdfw_Printf(st, "\r\nendstream\r");
    pdfw_Printf(st, "endobj\r");
  }
  st.kids.push_back(n);
  st.nextObject = n + (page->nKind == PAGE_PALETTE ? 5 : 4);
  return r.streamLength > 0 && !st.failed;
}

void PDF_WritePagesTree(PdfWriterState& st) {
  pdfw_Printf(st, "%lu 0 obj\r", 3ul);
  pdfw_Printf(st, "<< \r/Type /Pages \r");
  pdfw_Printf(st, "/Kids [ ");
  size_t count = 0;
  if (st.bAppend)
    for (const auto& kid : st.append.kids) {
      pdfw_Printf(st, "%lu 0 R ", ulong(kid.first));
      ++count;
    }
  for (uint32_t kid : st.kids) {
    pdfw_Printf(st, "%lu 0 R ", ulong(kid));
    ++count;
  }
  pdfw_Printf(st, "] \r");
  pdfw_Printf(st, "/Count %lu\r", ulong(count));
  pdfw_Printf(st, ">>\r");
  pdfw_Printf(st, "endobj\r");
}

static unsigned long pdfw_EntryCount(const PdfWriterState& st) {
  return (st.bAppend ? st.append.objectCount : 4) + st.objects.size();
}

void PDF_WriteXref(PdfWriterState& st) {
  pdfw_Printf(st, "xref\r");
  pdfw_Printf(st, "0 %lu\r", pdfw_EntryCount(st));
  pdfw_Printf(st, "0000000000 65535 f\r\n");
  for (uint64_t off : {st.catalogOffset, st.infoOffset, st.pagesOffset}) pdfw_Printf(st, "%.10lu 00000 n\r\n", ulong(off));
  if (st.bAppend)
    for (const auto& [num, off] : st.append.objects)
      if (num >= 4) pdfw_Printf(st, "%.10lu 00000 n\r\n", ulong(off));
  for (const auto& [num, off] : st.objects) pdfw_Printf(st, "%.10lu 00000 n\r\n", ulong(off));
}

void PDF_WriteTrailer(PdfWriterState& st) {
  // the file identifier: four random values of 0 to 32767, 32-bit little-endian each
  std::random_device rd;
  uint8_t id[16];
  for (int i = 0; i < 4; ++i) {
    uint32_t v = rd() % 32768u;
    for (int b = 0; b < 4; ++b) id[i * 4 + b] = uint8_t(v >> (8 * b));
  }
  char hex[33];
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%.2hhX", id[i]);
  pdfw_Printf(st, "trailer\r");
  pdfw_Printf(st, "<<\r");
  pdfw_Printf(st, "/Size %lu\r", pdfw_EntryCount(st));
  pdfw_Printf(st, "/Root %lu 0 R\r", 1ul);
  pdfw_Printf(st, "/Info %lu 0 R\r", 2ul);
  pdfw_Printf(st, "/ID[<%s><%s>]\r", hex, hex);
  pdfw_Printf(st, ">>\r");
  pdfw_Printf(st, "startxref\r");
  pdfw_Printf(st, "%lu\r", ulong(st.xrefOffset));
  pdfw_Put(st, "%%EOF\r", 6);
}

bool PDF_StartDoc(PrinterConfig* cfg, const char16_t* path) {
  PdfWriterState& st = g_OnePDFOut;
  if (st.out) PDF_EndDoc(cfg);  // a file left open by an earlier job is finished first
  st = PdfWriterState{};
  if (cfg->nFilePageType == 1) return true;

  std::u16string target(path ? path : u"");
  bool append = false;
  if (cfg->nFilePageType == 2 && fs_FileExists(target)) {
    std::string why;
    if (PDF_ReadAppendInfo(&st.append, target.c_str(), &why)) {
      append = true;
    } else {
      // never write into a file that is not of this writer's layout: the pages go to a new one
      Text260 fresh;
      fname_MakeUniqueName(target.c_str(), fresh);
      log_Srv(u"PDF_StartDoc: cannot append to %s (%s); the pages go to %s", target, why, fresh);
      target = fresh;
      fname_SwitchCurrentFile(fresh);
      st.append = PdfAppendInfo{};
    }
  }
  // pages added to a file go into a replacement of it from where the pages tree starts: the
  // file stays as it was until the job ends with every page in it, also when the disk fills
  // or the server dies
  const bool opened = append ? g_onePdfFile.OpenReplacement(target, st.append.resumeOffset)
                             : g_onePdfFile.OpenNew(target);
  if (!opened) {
    log_Srv(u"PDF_StartDoc: g_OnePDFOut == NULL");
    log_Srv(u"PDF_StartDoc: cannot %s %s: %s", append ? u"open" : u"create", target, g_onePdfFile.Reason());
    job_NoteWriteFailure(target, g_onePdfFile.Reason());
    st = PdfWriterState{};
    return false;
  }
  st.out = &g_onePdfFile;
  st.bAppend = append;
  PDF_BeginFile(st, cfg);
  if (!append) {
    PDF_WriteHeader(st);
    PDF_WriteCatalog(st);
    PDF_WriteInfo(st);
  } else {
    st.out->Seek(st.append.resumeOffset);
    st.offset = st.append.resumeOffset;
    st.nextObject = st.append.objectCount;
    st.catalogOffset = st.append.objects[1].second;
    st.infoOffset = st.append.objects[2].second;
  }
  return true;
}

bool PDF_SavePage(PrinterConfig* cfg, PageImage* page, const char16_t* path) {
  PdfWriterState& st = g_OnePDFOut;
  if (!st.out) return pdfw_WriteOnePageFile(cfg, page, path);
  if (st.failed) return false;  // the job's file is not kept: no later page goes in
  if (PDF_AddPage(st, cfg, page)) return true;
  st.failed = true;
  const std::u16string name = str_FromUtf8(g_onePdfFile.Name());
  log_Srv(u"PDF_SavePage: a page could not be written to %s: %s", name, pdfw_Why());
  job_NoteWriteFailure(name, pdfw_Why());
  return false;
}

// The job's file is kept when it came out whole with every page (pages added to a file take
// its place); else it is removed, so that no file that looks finished lacks pages, and a file
// pages were added to stays as it was.
bool PDF_EndDoc(PrinterConfig*, bool keep) {
  PdfWriterState& st = g_OnePDFOut;
  bool kept = true;
  if (st.out && !st.failed && (!keep || (st.kids.empty() && !g_onePdfFile.IsReplacement()))) {
    fname_DropJobFile(u"PDF_EndDoc", &g_onePdfFile, !keep);
  } else if (st.out) {
    if (!st.failed) {
      st.pagesOffset = st.offset;
      PDF_WritePagesTree(st);
      st.xrefOffset = st.offset;
      PDF_WriteXref(st);
      PDF_WriteTrailer(st);
    }
    kept = g_onePdfFile.Finish(!st.failed);
    if (!kept) {
      const std::u16string name = str_FromUtf8(g_onePdfFile.Name());
      if (g_onePdfFile.Failed()) log_Srv(u"PDF_EndDoc: the file could not be written whole");
      if (g_onePdfFile.IsReplacement())
        log_Srv(u"PDF_EndDoc: the pages could not be added to %s: %s; the file is left as it was", name,
                pdfw_Why());
      else if (g_onePdfFile.RemoveError().empty())
        log_Srv(u"PDF_EndDoc: %s not written, the partial file is removed: %s", name, pdfw_Why());
      else
        log_Srv(u"PDF_EndDoc: %s not written: %s; the partial file cannot be removed: %s", name, pdfw_Why(),
                g_onePdfFile.RemoveError());
      job_NoteWriteFailure(name, pdfw_Why());
    }
  }
  st = PdfWriterState{};
  return kept;
}
