// Small PDF documents for the printing side's tests: pages of a given size (and /Rotate)
// with lines of text in Helvetica and filled rectangles, written with a correct xref table.
#pragma once

#include <string>
#include <vector>

struct PdfText {
  double x, y;  // points from the top left corner of the unrotated page (baseline)
  double size;
  std::string text;  // ASCII without parentheses or backslashes
};
struct PdfRect {
  double x, y, w, h;  // points from the top left corner
  double r, g, b;     // 0 to 1
};
struct PdfPageSpec {
  double w = 595.2756, h = 841.8898;  // A4
  int rotate = 0;
  std::vector<PdfText> text;
  std::vector<PdfRect> rects;
  std::string rawContent;  // appended to the content stream as it stands
};

std::string PdfDocument(const std::vector<PdfPageSpec>& pages);
// A stream object: the dictionary's entries (without << >>) and the data; /Length is added.
std::string PdfStream(const std::string& dict, const std::string& data);
// A document of one A4 page whose content draws the XObjects its resources name (entries
// such as "/Im1 5 0 R"); the objects given follow the page's own and are numbered from 5.
std::string PdfXObjectPage(const std::string& content, const std::string& xobjects, const std::vector<std::string>& more);
// A document of the objects as given, numbered from 1 (the first is the catalog), with its
// xref table and trailer.
std::string PdfObjects(const std::vector<std::string>& objects);
// A page of lines of text: line i at 72 + i x 16 points from the top, 11-point type.
PdfPageSpec PdfTextPage(const std::vector<std::string>& lines, double w = 595.2756, double h = 841.8898);
