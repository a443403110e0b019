/*
 * Reads back a PDF this writer made, so that pages can be added to it. pdfread_Parse walks the
 * last 100 bytes backwards for "%%EOF", the table's offset and "startxref", then walks forward
 * from that offset through a table of one subsection starting at object 0. It then checks that
 * objects 1 to 3 start where the table says and that object 3, the pages tree, comes after every
 * other object. Last, it reads the tree's /Count and that many "num gen R" kids.
 * PDF_ReadAppendInfo maps the file and runs the same parse over its bytes.
 */
#include "output/pdfappend.h"

#include <cstdio>
#include <cstring>

#include "common/str.h"
#include "platform/fs.h"
#include "settings/log.h"

namespace {

bool IsBreak(uint8_t c) { return c == '\r' || c == '\n'; }

bool AllDigits(const std::string& s) {
  // At most 19 digits, so the later strtoull cannot overflow: every 19-digit number is below 2^64.
  if (s.empty() || s.size() > 19) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool StartsWith(const uint8_t* data, size_t size, size_t at, const char* text) {
  size_t n = std::strlen(text);
  // at <= size is tested first, so size - at cannot wrap around.
  return at <= size && size - at >= n && std::memcmp(data + at, text, n) == 0;
}

bool Fail(std::string* why, const std::string& reason) {
  if (why) *why = reason;
  return false;
}

}  // namespace

bool pdfread_NextLine(PdfScan* s, std::string* line) {
  if (s->pos >= s->size) return false;
  size_t b = s->pos;
  while (s->pos < s->size && !IsBreak(s->data[s->pos])) ++s->pos;
  line->assign(reinterpret_cast<const char*>(s->data) + b, s->pos - b);
  if (s->pos < s->size) {
    uint8_t c = s->data[s->pos++];
    // A CR LF or LF CR pair counts as one break, but two equal breaks are two: "a\r\rb" gives "a",
    // then "", then "b".
    if (s->pos < s->size && IsBreak(s->data[s->pos]) && s->data[s->pos] != c) ++s->pos;  // a pair
  }
  return true;
}

bool pdfread_PrevLine(PdfScan* s, std::string* line) {
  size_t p = s->pos > s->size ? s->size : s->pos;
  while (p > 0 && IsBreak(s->data[p - 1])) --p;
  if (p == 0) return false;
  size_t e = p;
  while (p > 0 && !IsBreak(s->data[p - 1])) --p;
  line->assign(reinterpret_cast<const char*>(s->data) + p, e - p);
  s->pos = p;  // on the break before the line (or the start)
  return true;
}

size_t pdfread_Find(const PdfScan* s, const char* text) {
  size_t n = std::strlen(text);
  // An empty text never matches.
  if (n == 0 || s->size < n) return SIZE_MAX;
  for (size_t i = s->pos; i + n <= s->size; ++i)
    if (std::memcmp(s->data + i, text, n) == 0) return i;
  return SIZE_MAX;
}

uint64_t pdfread_NumberAfter(const PdfScan* s, const char* key) {
  PdfScan from{s->data, s->size, 0};
  size_t at = pdfread_Find(&from, key);
  if (at == SIZE_MAX) return 0;
  uint64_t v = 0;
  // Non-digits on the line are skipped, so "/Count 1 2" reads as 12. Once v reaches the cap, later
  // digits are dropped rather than overflowing.
  for (size_t i = at + std::strlen(key); i < s->size && !IsBreak(s->data[i]); ++i)
    if (s->data[i] >= '0' && s->data[i] <= '9' && v < (UINT64_MAX - 9) / 10) v = v * 10 + (s->data[i] - '0');
  return v;
}

bool pdfread_Parse(const uint8_t* data, size_t size, PdfAppendInfo* info, std::string* why) {
  *info = PdfAppendInfo{};
  // The backward scan of the tail needs 100 whole bytes.
  if (size < 100) return Fail(why, "the file is shorter than 100 bytes");

  // the last lines: startxref, its number, %%EOF
  PdfScan tail{data + size - 100, 100, 100};
  std::string eof, number, startxref;
  if (!pdfread_PrevLine(&tail, &eof) || eof != "%%EOF" || !pdfread_PrevLine(&tail, &number) ||
      !pdfread_PrevLine(&tail, &startxref) || startxref != "startxref" || !AllDigits(number))
    return Fail(why, "the file does not end with startxref, its offset and %%EOF");
  const uint64_t xref = std::strtoull(number.c_str(), nullptr, 10);
  if (xref >= size) return Fail(why, "the cross-reference offset lies outside the file");
  info->xrefOffset = xref;

  // the cross-reference table: one subsection from object 0 ("0 N"; files of earlier
  // versions have two blanks, which the scan takes as well)
  PdfScan x{data + xref, size - size_t(xref), 0};
  std::string line;
  if (!pdfread_NextLine(&x, &line) || line != "xref") return Fail(why, "no cross-reference table at its offset");
  unsigned long first = 1, count = 0;
  // Each entry this writer makes is 20 bytes, so count is bounded by the bytes left, which also
  // bounds the reserve. Fewer than 4 entries would leave out objects 0 to 3.
  if (!pdfread_NextLine(&x, &line) || std::sscanf(line.c_str(), "%lu %lu", &first, &count) != 2 || first != 0 ||
      count < 4 || count > (x.size - x.pos) / 20)
    return Fail(why, "the cross-reference subsection is not of this writer's layout");
  info->objectCount = uint32_t(count);
  info->objects.reserve(count + 1);
  for (unsigned long i = 0; i < count; ++i) {
    unsigned long long offset = 0;
    int gen = 0;
    char kind = 0;
    if (!pdfread_NextLine(&x, &line) || std::sscanf(line.c_str(), "%llu %d %c", &offset, &gen, &kind) != 3 ||
        (i == 0 ? kind != 'f' : (kind != 'n' || offset >= xref)))
      return Fail(why, "a cross-reference entry is not of this writer's layout");
    info->objects.push_back({uint32_t(i), offset});
  }
  // After exactly count entries the next line must be "trailer"; any other line means a further
  // subsection.
  if (!pdfread_NextLine(&x, &line) || line != "trailer")
    return Fail(why, "the file has more than one cross-reference subsection");

  // objects 1 and 2 where the table says; the pages tree, object 3, after every other object,
  // since writing resumes there
  const uint64_t obj3 = info->objects[3].second;
  // objects holds entry i at index i, so the index is the object number.
  if (!StartsWith(data, size, size_t(info->objects[1].second), "1 0 obj") ||
      !StartsWith(data, size, size_t(info->objects[2].second), "2 0 obj") ||
      !StartsWith(data, size, size_t(obj3), "3 0 obj"))
    return Fail(why, "objects 1 to 3 are not where the cross-reference table puts them");
  // Appending overwrites everything from object 3 on, so any other object there would be lost.
  for (const auto& [num, off] : info->objects)
    if (num != 0 && num != 3 && off >= obj3) return Fail(why, "the pages tree is not the file's last object");

  // Object 3's text runs up to the table and is cut at its first "endobj".
  PdfScan pages{data + obj3, size_t(xref - obj3), 0};
  size_t end = pdfread_Find(&pages, "endobj");
  if (end == SIZE_MAX) return Fail(why, "the pages tree has no end");
  pages.size = end;
  if (pdfread_Find(&pages, "/Type /Pages") == SIZE_MAX) return Fail(why, "object 3 is not a pages tree");
  const uint64_t pageCount = pdfread_NumberAfter(&pages, "/Count");
  // This bounds the reserve and the kid loop by the table's size.
  if (pageCount > count) return Fail(why, "the pages tree counts more pages than the file has objects");
  info->pageCount = uint32_t(pageCount);
  if (pageCount) {
    pages.pos = 0;
    size_t at = pdfread_Find(&pages, "[");
    if (at == SIZE_MAX) return Fail(why, "the pages tree has no kids");
    // Each kid runs up to the next 'R': "[ 4 0 R 8 0 R ]" gives (4,0) and (8,0).
    size_t p = at + 1;
    info->kids.reserve(pageCount + 1);
    for (uint64_t k = 0; k < pageCount; ++k) {
      size_t r = p;
      while (r < pages.size && pages.data[r] != 'R') ++r;
      if (r >= pages.size) return Fail(why, "the pages tree lists fewer kids than it counts");
      std::string ref(reinterpret_cast<const char*>(pages.data) + p, r - p);
      unsigned long num = 0, gen = 0;
      // Objects 0 to 3 cannot be pages.
      if (std::sscanf(ref.c_str(), "%lu %lu", &num, &gen) != 2 || num < 4 || num >= count)
        return Fail(why, "a kid of the pages tree is not one of the file's objects");
      info->kids.push_back({uint32_t(num), uint32_t(gen)});
      p = r + 1;
    }
  }
  info->resumeOffset = obj3;
  info->bValid = true;
  return true;
}

bool PDF_ReadAppendInfo(PdfAppendInfo* info, const char16_t* path, std::string* why) {
  *info = PdfAppendInfo{};
  if (!fs_FileExists(path)) return Fail(why, "the file cannot be read");
  // mapped, so only the tail, the table and the pages tree are read from disk
  MappedFile m = fs_MapFile(path);
  // An unmappable file is parsed as 0 bytes and fails with the "shorter than 100 bytes" reason.
  if (!m.pData) return pdfread_Parse(nullptr, 0, info, why);  // an empty file
  bool ok = pdfread_Parse(m.pData, m.cbSize, info, why);
  // info holds only values copied out of the bytes, so unmapping leaves it whole.
  fs_UnmapFile(&m);
  return ok;
}
