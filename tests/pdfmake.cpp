/*
 * Builds small PDF files as strings. PdfDocument gives objects a fixed numbering (1 catalog, 2
 * page tree, 3 a shared Helvetica font, then a page and its content stream for each spec) and
 * passes their bodies to PdfObjects. PdfObjects numbers any list of bodies from 1, notes each
 * one's byte offset, and writes the xref table and trailer from those offsets. Specs measure from
 * the top left, so y values are flipped against the page height before they are written.
 */
#include "pdfmake.h"

#include <cstdio>

namespace {

std::string Num(double v) {
  char b[32];
  // "%.4f" never uses an exponent, so every number is a plain PDF real, e.g. 0.5 becomes "0.5000".
  std::snprintf(b, sizeof b, "%.4f", v);
  return b;
}

}  // namespace

std::string PdfDocument(const std::vector<PdfPageSpec>& pages) {
  // objects: 1 catalog, 2 pages, 3 font, then a page and its content per page
  std::vector<std::string> objs;
  std::string kids;
  // Page i is object 4 + 2i and its content is 5 + 2i; two pages give "4 0 R 6 0 R ", matching the
  // push order below.
  for (size_t i = 0; i < pages.size(); ++i) kids += std::to_string(4 + 2 * i) + " 0 R ";
  objs.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objs.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
  objs.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  for (size_t i = 0; i < pages.size(); ++i) {
    const PdfPageSpec& p = pages[i];
    std::string c;
    // The PDF origin is bottom left, so a rect's lower edge is p.h - r.y - r.h (h 842, y 100,
    // height 50 gives 692); q/Q keeps each fill colour from reaching later drawing.
    for (const PdfRect& r : p.rects)
      c += "q " + Num(r.r) + " " + Num(r.g) + " " + Num(r.b) + " rg " + Num(r.x) + " " + Num(p.h - r.y - r.h) + " " +
           Num(r.w) + " " + Num(r.h) + " re f Q\n";
    for (const PdfText& t : p.text)
      c += "BT /F1 " + Num(t.size) + " Tf " + Num(t.x) + " " + Num(p.h - t.y) + " Td (" + t.text + ") Tj ET\n";
    c += p.rawContent;
    objs.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + Num(p.w) + " " + Num(p.h) + "] /Rotate " +
                   std::to_string(p.rotate) + " /Resources << /Font << /F1 3 0 R >> >> /Contents " +
                   std::to_string(5 + 2 * i) + " 0 R >>");
    // /Length is exactly c.size(), the bytes between "stream\n" and "endstream".
    objs.push_back("<< /Length " + std::to_string(c.size()) + " >>\nstream\n" + c + "endstream");
  }
  return PdfObjects(objs);
}

std::string PdfObjects(const std::vector<std::string>& objs) {
  std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objs.size(); ++i) {
    // The offset is taken before "N 0 obj" is written, which is where the xref entry must point.
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
  }
  const size_t xref = out.size();
  // Entry 0 is the head of the free list, so /Size is the object count plus one.
  out += "xref\n0 " + std::to_string(objs.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t off : offsets) {
    char line[24];
    // Each entry comes to exactly 20 bytes (10-digit offset, 5-digit generation, "n", two spaces
    // and " \n"), which fits line[24].
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objs.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

PdfPageSpec PdfTextPage(const std::vector<std::string>& lines, double w, double h) {
  PdfPageSpec p;
  p.w = w;
  p.h = h;
  // Line i sits 72 + 16i points from the top; i = 2 gives 104.
  for (size_t i = 0; i < lines.size(); ++i) p.text.push_back({72, 72 + 16.0 * double(i), 11, lines[i]});
  return p;
}

std::string PdfStream(const std::string& dict, const std::string& data) {
  // A newline after the data falls outside /Length.
  return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

std::string PdfXObjectPage(const std::string& content, const std::string& xobjects, const std::vector<std::string>& more) {
  // Catalog, page tree, page and content take objects 1 to 4, so the first of more is object 5.
  std::vector<std::string> objs = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /XObject << " +
                                       xobjects + " >> >> /Contents 4 0 R >>",
                                   PdfStream("", content)};
  objs.insert(objs.end(), more.begin(), more.end());
  return PdfObjects(objs);
}
