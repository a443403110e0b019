// Random bytes as an existing PDF that a job appends to: the reader either refuses them with
// a reason or returns a description that the writer can resume from safely (every offset in
// the file, object 3 where writing resumes and after every other object, the kids among the
// file's objects). The line scanners run over the same bytes from both ends.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "output/pdfappend.h"

// A broken promise names itself before the fuzzer stops.
#define Check(cond)                                                    \
  do {                                                                 \
    if (!(cond)) {                                                     \
      std::fprintf(stderr, "pdfappend_fuzz:%d: %s\n", __LINE__, #cond); \
      __builtin_trap();                                                \
    }                                                                  \
  } while (0)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PdfAppendInfo info;
  std::string why;
  if (pdfread_Parse(data, size, &info, &why)) {
    Check(info.bValid && why.empty());
    Check(info.objectCount >= 4 && info.objects.size() == info.objectCount);
    Check(info.kids.size() == info.pageCount);
    Check(info.xrefOffset < size && info.resumeOffset < info.xrefOffset);
    Check(info.resumeOffset == info.objects[3].second);
    Check(std::memcmp(data + info.resumeOffset, "3 0 obj", 7) == 0);
    for (uint32_t i = 0; i < info.objectCount; ++i) {
      Check(info.objects[i].first == i);
      // the free head's offset is never used; every object lies before the table
      if (i != 0) Check(info.objects[i].second < info.xrefOffset);
      if (i != 0 && i != 3) Check(info.objects[i].second < info.resumeOffset);
    }
    for (const auto& kid : info.kids) Check(kid.first >= 4 && kid.first < info.objectCount);
  } else {
    Check(!info.bValid && !why.empty());
  }

  // forwards: every call moves on, and a line never holds a break
  PdfScan s{data, size, 0};
  std::string line;
  size_t last = 0;
  while (pdfread_NextLine(&s, &line)) {
    Check(s.pos > last && s.pos <= size);
    Check(line.find_first_of("\r\n") == std::string::npos);
    last = s.pos;
  }
  Check(s.pos == size);
  // backwards from the end: every call moves back
  s.pos = size;
  while (pdfread_PrevLine(&s, &line)) {
    Check(s.pos < last && !line.empty() && line.find_first_of("\r\n") == std::string::npos);
    last = s.pos;
  }
  s.pos = size / 2;
  const size_t at = pdfread_Find(&s, "obj");
  Check(at == SIZE_MAX || (at >= size / 2 && at + 3 <= size && std::memcmp(data + at, "obj", 3) == 0));
  (void)pdfread_NumberAfter(&s, "/Count");
  return 0;
}
