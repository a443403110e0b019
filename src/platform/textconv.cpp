#include "platform/textconv.h"

#include <iconv.h>

#include <bit>
#include <cerrno>

// The converter reads the system's UTF-16 text as it lies in memory.
static_assert(std::endian::native == std::endian::little);

TextEncoder::~TextEncoder() { Close(); }

bool TextEncoder::Open(const char* charset, std::string_view replacement) {
  Close();
  iconv_t cd = ::iconv_open(charset, "UTF-16LE");
  if (cd == iconv_t(-1)) return false;
  cd_ = cd;
  replacement_.assign(replacement);
  return true;
}

void TextEncoder::Close() {
  if (cd_) ::iconv_close(iconv_t(cd_));
  cd_ = nullptr;
}

bool TextEncoder::Convert(std::u16string_view text, std::string& out) {
  if (!cd_) return false;
  iconv_t cd = iconv_t(cd_);
  ::iconv(cd, nullptr, nullptr, nullptr, nullptr);  // initial state
  const char16_t* at = text.data();
  const char16_t* const end = text.data() + text.size();
  char buf[4096];
  while (at < end) {
    char* in = const_cast<char*>(reinterpret_cast<const char*>(at));
    size_t inLeft = size_t(end - at) * 2;
    char* o = buf;
    size_t oLeft = sizeof buf;
    const size_t r = ::iconv(cd, &in, &inLeft, &o, &oLeft);
    const int err = errno;
    out.append(buf, size_t(o - buf));
    at = reinterpret_cast<const char16_t*>(in);
    if (r != size_t(-1) || err == E2BIG) continue;
    if (err != EILSEQ && err != EINVAL) return true;  // nothing else is expected of a converter
    // a character the set lacks (a whole surrogate pair is one), or a lone surrogate
    const bool pair = end - at >= 2 && at[0] >= 0xD800 && at[0] < 0xDC00 && at[1] >= 0xDC00 && at[1] < 0xE000;
    out += replacement_;
    at += pair ? 2 : 1;
  }
  char* o = buf;
  size_t oLeft = sizeof buf;
  ::iconv(cd, nullptr, nullptr, &o, &oLeft);  // a stateful set's closing bytes
  out.append(buf, size_t(o - buf));
  return true;
}
