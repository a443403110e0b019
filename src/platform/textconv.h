// Text in the character sets of files other programs read (the text file of a job): UTF-16
// converted by the system's converter (iconv).
#pragma once

#include <string>
#include <string_view>

class TextEncoder {
 public:
  TextEncoder() = default;
  ~TextEncoder();
  TextEncoder(const TextEncoder&) = delete;
  TextEncoder& operator=(const TextEncoder&) = delete;

  // Prepares conversion to the character set (an iconv name such as "UTF-8" or
  // "WINDOWS-1252"); a character it lacks, and a surrogate without its partner, become the
  // replacement bytes. False when the system does not know the character set.
  bool Open(const char* charset, std::string_view replacement);
  void Close();
  bool IsOpen() const { return cd_ != nullptr; }
  // Appends the converted text to out. False when the converter is not open.
  bool Convert(std::u16string_view text, std::string& out);

 private:
  void* cd_ = nullptr;  // iconv_t
  std::string replacement_;
};
