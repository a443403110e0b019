// Random bytes as a sentinel template and as app.ini command lines: the template's decoding by
// its mark, its lines and their encoding again, and each line split into a program's
// arguments.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "delivery/sentinel.h"
#include "platform/spawn.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  const Template tpl = tpl_Decode(bytes);
  const std::vector<std::u16string> lines = tpl_Lines(tpl.strText);
  if (lines.size() > tpl.strText.size()) __builtin_trap();
  std::string out = tpl_Create(TPL_UTF16LE);
  for (const std::u16string& line : lines) {
    if (line.find_first_of(u"\r\n") != std::u16string::npos) __builtin_trap();
    tpl_WriteLine(out, line, TPL_UTF16LE);
    const std::vector<std::u16string> args = spawn_SplitCommandLine(line);
    size_t units = 0;
    for (const std::u16string& a : args) units += a.size();
    if (units > line.size()) __builtin_trap();
  }
  // what is written in UTF-16LE reads back as the same lines
  const Template again = tpl_Decode(std::vector<uint8_t>(out.begin(), out.end()));
  if (again.encoding != TPL_UTF16LE || tpl_Lines(again.strText) != lines) __builtin_trap();
  return 0;
}
