/*
 * Measures, copies and appends bounded UTF-16 text, folds case for case-blind comparison and
 * search, converts to and from UTF-8 and Windows-1252, parses numbers and formats printf-style.
 * Copies, appends and the formatter cut through str_CutPoint, so they never leave half a surrogate
 * pair. str_ParseFraction and the formatter's ReadCount read their integers through str_ParseInt.
 * str_FormatArgs writes character and text conversions itself, hands numbers and pointers to
 * snprintf, and widens that output unit by unit.
 */
#include "common/str.h"

// The numeric conversions hand a spec rebuilt from the caller's format to snprintf.
#pragma GCC diagnostic ignored "-Wformat-nonliteral"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

size_t str_Len(const char16_t* s, size_t cap) {
  // A null text has length 0; without a terminator within cap units, the result is cap.
  if (!s) return 0;
  size_t n = 0;
  while (n < cap && s[n]) ++n;
  return n;
}

static bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
static bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

size_t str_CutPoint(std::u16string_view s, size_t max) {
  if (max >= s.size()) return s.size();
  // Example: when units 2 and 3 form a surrogate pair, max 3 would split it, so 2 is returned; a
  // high surrogate not followed by a low one is cut at max.
  return max > 0 && IsHighSurrogate(s[max - 1]) && IsLowSurrogate(s[max]) ? max - 1 : max;
}

size_t str_Utf8Prefix(std::u16string_view s, size_t maxBytes) {
  size_t bytes = 0, i = 0;
  while (i < s.size()) {
    const char16_t c = s[i];
    size_t units = 1, need;
    if (IsHighSurrogate(c) && i + 1 < s.size() && IsLowSurrogate(s[i + 1])) {
      units = 2;
      need = 4;
    } else {
      need = c < 0x80 ? 1 : c < 0x800 ? 2 : 3;  // a lone surrogate is written as U+FFFD
    }
    // A pair is counted whole or not at all: for "a" followed by a pair, maxBytes 3 stops after
    // the "a".
    if (bytes + need > maxBytes) break;
    bytes += need;
    i += units;
  }
  return i;
}

bool str_Copy(char16_t* dst, size_t cap, std::u16string_view src) {
  // With no buffer to write to, the call succeeds only when there is nothing to copy.
  if (!dst || cap == 0) return src.empty();
  size_t n = src.size();
  bool whole = true;
  if (n > cap - 1) {
    // The cut leaves room for the terminator: cap 4 and a five-unit text copy three units, or two
    // if three would split a pair.
    n = str_CutPoint(src, cap - 1);
    whole = false;
  }
  // memmove: callers may copy a tail of the buffer onto itself.
  std::memmove(dst, src.data(), n * sizeof(char16_t));
  dst[n] = 0;
  return whole;
}

bool str_Copy(char16_t* dst, size_t cap, const char16_t* src) {
  return str_Copy(dst, cap, std::u16string_view(src ? src : u"", str_Len(src)));
}

bool str_Append(char16_t* dst, size_t cap, std::u16string_view src) {
  if (!dst || cap == 0) return src.empty();
  size_t have = str_Len(dst, cap);
  if (have >= cap) {  // unterminated: terminate at the end
    // Nothing of src is appended in this case; the old text is cut to cap - 1 units, and the call
    // reports a cut.
    dst[str_CutPoint(std::u16string_view(dst, cap), cap - 1)] = 0;
    return false;
  }
  return str_Copy(dst + have, cap - have, src);
}

bool str_Append(char16_t* dst, size_t cap, const char16_t* src) {
  return str_Append(dst, cap, std::u16string_view(src ? src : u"", str_Len(src)));
}

char16_t str_FoldCase(char16_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? char16_t(c + 32) : c;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return char16_t(c + 32);
  // In these Latin Extended-A runs, even units are capitals and c | 1 gives the small letter
  // (0x100 to 0x101); odd units stay as they are.
  if (c >= 0x100 && c <= 0x137) return char16_t(c | 1);
  if (c >= 0x139 && c <= 0x148) return (c & 1) ? char16_t(c + 1) : c;
  if (c >= 0x14A && c <= 0x177) return char16_t(c | 1);
  if (c == 0x178) return 0xFF;
  if (c >= 0x179 && c <= 0x17E) return (c & 1) ? char16_t(c + 1) : c;
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return char16_t(c + 32);
  if (c >= 0x410 && c <= 0x42F) return char16_t(c + 32);
  if (c >= 0x400 && c <= 0x40F) return char16_t(c + 80);
  return c;
}

char16_t str_UpperCase(char16_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? char16_t(c - 32) : c;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return char16_t(c - 32);
  if (c == 0xFF) return 0x178;
  if (c >= 0x100 && c <= 0x17F) {
    // The partner is found by flipping parity and taken only when it folds back to c, differs from
    // c, and c folds to itself; 0x101 gives 0x100, which folds to 0x101, so 0x100 is returned.
    char16_t up = (c & 1) ? char16_t(c - 1) : char16_t(c + 1);
    if (str_FoldCase(up) == c && up != c && str_FoldCase(c) == c) return up;
    return c;
  }
  if (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) return char16_t(c - 32);
  if (c >= 0x430 && c <= 0x44F) return char16_t(c - 32);
  if (c >= 0x450 && c <= 0x45F) return char16_t(c - 80);
  return c;
}

int str_CompareNoCase(std::u16string_view a, std::u16string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  // Units are ordered by their folded values; when one text is a prefix of the other, the shorter
  // one sorts first.
  for (size_t i = 0; i < n; ++i) {
    char16_t x = str_FoldCase(a[i]), y = str_FoldCase(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

int str_CompareNoCase(const char16_t* a, const char16_t* b) {
  return str_CompareNoCase(std::u16string_view(a ? a : u""), std::u16string_view(b ? b : u""));
}

size_t str_FindNoCase(std::u16string_view hay, std::u16string_view needle) {
  // An empty needle matches at 0, even in an empty hay; otherwise every start position is tried in
  // turn.
  if (needle.empty()) return 0;
  if (needle.size() > hay.size()) return std::u16string_view::npos;
  for (size_t i = 0; i + needle.size() <= hay.size(); ++i) {
    size_t k = 0;
    while (k < needle.size() && str_FoldCase(hay[i + k]) == str_FoldCase(needle[k])) ++k;
    if (k == needle.size()) return i;
  }
  return std::u16string_view::npos;
}

void str_ToLower(char16_t* s) {
  for (; s && *s; ++s) *s = str_FoldCase(*s);
}

static bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

std::u16string_view str_TrimView(std::u16string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  // Only spaces and tabs count as blanks, so line breaks stay; an all-blank text gives an empty
  // view.
  return s.substr(b, e - b);
}

void str_Trim(char16_t* s) {
  if (!s) return;
  std::u16string_view v = str_TrimView(s);
  size_t n = v.size();
  // The trimmed text may start later in the same buffer, so the move has to allow overlap.
  std::memmove(s, v.data(), n * sizeof(char16_t));
  s[n] = 0;
}

// ---------------------------------------------------------------------------------------
// Conversions

std::string str_ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] <= 0xDFFF) {
      // A valid pair combines into one code point: 0xD800 0xDC00 gives 0x10000, which is written
      // as F0 90 80 80.
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;  // lone surrogate
    }
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | (c >> 18));
      out += char(0x80 | ((c >> 12) & 0x3F));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Decodes UTF-8; returns false on the first malformed sequence (out then holds U+FFFD for it
// and decoding goes on).
static bool DecodeUtf8(std::string_view s, std::u16string& out) {
  bool valid = true;
  out.clear();
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    uint32_t c;
    size_t n;
    // The lead byte fixes the length and the payload bits; a continuation byte or a byte above
    // 0xF7 in lead position becomes one U+FFFD, and decoding moves on one byte.
    if (b < 0x80) {
      c = b;
      n = 1;
    } else if ((b & 0xE0) == 0xC0) {
      c = b & 0x1F;
      n = 2;
    } else if ((b & 0xF0) == 0xE0) {
      c = b & 0x0F;
      n = 3;
    } else if ((b & 0xF8) == 0xF0) {
      c = b & 0x07;
      n = 4;
    } else {
      out += u'\xFFFD';
      valid = false;
      ++i;
      continue;
    }
    // A sequence cut off by the end of the text yields one U+FFFD and ends decoding.
    if (i + n > s.size()) {
      out += u'\xFFFD';
      valid = false;
      break;
    }
    bool ok = true;
    for (size_t k = 1; k < n; ++k) {
      unsigned char t = static_cast<unsigned char>(s[i + k]);
      if ((t & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      c = (c << 6) | (t & 0x3F);
    }
    static const uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    // Overlong forms, values past 0x10FFFF and encoded surrogates are refused by skipping only the
    // lead byte: C0 80 decodes to 0, which is under the minimum 0x80, so the lone 80 then gives a
    // second U+FFFD.
    if (!ok || c < kMin[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      out += u'\xFFFD';
      valid = false;
      ++i;
      continue;
    }
    // Code points above 0xFFFF are split into a surrogate pair.
    if (c >= 0x10000) {
      c -= 0x10000;
      out += char16_t(0xD800 + (c >> 10));
      out += char16_t(0xDC00 + (c & 0x3FF));
    } else {
      out += char16_t(c);
    }
    i += n;
  }
  return valid;
}

std::u16string str_FromUtf8(std::string_view s) {
  std::u16string out;
  DecodeUtf8(s, out);
  return out;
}

// Windows-1252 bytes 0x80 to 0x9F; the five undefined ones map to the C1 controls, as the
// system's own conversion does.
static const char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::u16string str_FromAnsi(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (char ch : s) {
    unsigned char b = static_cast<unsigned char>(ch);
    out += (b >= 0x80 && b < 0xA0) ? kCp1252High[b - 0x80] : char16_t(b);
  }
  return out;
}

std::string str_ToAnsi(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char16_t c : s) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
      out += char(c);
      continue;
    }
    char r = '?';
    // Other units are looked up in the table: a match gives byte 0x80 plus its index, and anything
    // else gives a question mark.
    for (int k = 0; k < 32; ++k)
      if (kCp1252High[k] == c) r = char(0x80 + k);
    out += r;
  }
  return out;
}

std::u16string str_FromNarrow(std::string_view s) {
  std::u16string out;
  // Any malformed sequence makes the whole text read as ANSI, so one stray byte changes how every
  // byte is read; pure ASCII comes out the same either way.
  if (DecodeUtf8(s, out)) return out;
  return str_FromAnsi(s);
}

// ---------------------------------------------------------------------------------------
// Numbers

namespace {

int DigitValue(char16_t c, unsigned base) {
  int d = (c >= u'0' && c <= u'9') ? c - u'0'
          : (c >= u'a' && c <= u'f') ? c - u'a' + 10
          : (c >= u'A' && c <= u'F') ? c - u'A' + 10
                                     : -1;
  // Letters are read for every base and then refused unless they are below it, so 'a' is a digit
  // only in base 16.
  return d < int(base) ? d : -1;
}

bool IsSkipped(char16_t c, unsigned flags) {
  if (c == u' ' || c == u'\t') return (flags & (SI_BLANKS | SI_SPACES)) != 0;
  return (flags & SI_SPACES) && (c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f');
}

}  // namespace

bool str_ParseInt(std::u16string_view s, size_t& pos, int64_t& value, unsigned flags) {
  value = 0;
  size_t i = pos;
  while (i < s.size() && IsSkipped(s[i], flags)) ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == u'-' || s[i] == u'+')) neg = s[i++] == u'-';
  unsigned base = 10;
  // "0x" starts hex digits only when one follows; else the "0" is the number
  if ((flags & SI_HEX) && i + 2 < s.size() && s[i] == u'0' && (s[i + 1] == u'x' || s[i + 1] == u'X') &&
      DigitValue(s[i + 2], 16) >= 0) {
    // Example: "0x1F" switches to base 16 with i past the prefix, while "0xg" stays decimal and
    // reads just the 0.
    base = 16;
    i += 2;
  }
  // The negative limit is one higher so that INT64_MIN is reached exactly; 0 - held then wraps to
  // it.
  const uint64_t limit = neg ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
  uint64_t held = 0;     // saturating
  uint32_t wrapped = 0;  // modulo 2^32
  const size_t first = i;
  for (int d; i < s.size() && (d = DigitValue(s[i], base)) >= 0; ++i) {
    wrapped = wrapped * base + uint32_t(d);
    // held stops at the limit once another digit would pass it, while wrapped keeps the low 32
    // bits, so "4294967297" wraps to 1.
    held = held > (limit - uint64_t(d)) / base ? limit : held * base + uint64_t(d);
  }
  // A sign without digits also fails here, leaving pos unchanged and value at 0.
  if (i == first) return false;
  pos = i;
  // For "-9999999999", this gives -9999999999 with SI_SATURATE and -1410065407 without it.
  if (flags & SI_SATURATE) value = neg ? int64_t(0 - held) : int64_t(held);
  else value = int32_t(neg ? 0u - wrapped : wrapped);
  return true;
}

bool str_ParseWholeInt(std::u16string_view s, int64_t& value, unsigned flags) {
  size_t pos = 0;
  return str_ParseInt(s, pos, value, flags) && pos == s.size();
}

int32_t str_ToInt(std::u16string_view s) {
  size_t pos = 0;
  int64_t v;
  str_ParseInt(s, pos, v, SI_BLANKS);
  return int32_t(v);
}

bool str_ParseFraction(std::u16string_view s, size_t& pos, double& value) {
  value = 0;
  size_t i = pos;
  while (i < s.size() && IsSkipped(s[i], SI_BLANKS)) ++i;
  double sign = 1;
  if (i < s.size() && (s[i] == u'-' || s[i] == u'+')) sign = s[i++] == u'-' ? -1 : 1;
  // the digits add up in a double: a fraction's digits need not fit an integer
  double v = 0;
  bool digits = false;
  for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i, digits = true) v = v * 10 + (s[i] - u'0');
  // Example: "1.5e2" gives 1, then 0.5 after the point, then the exponent makes 150, with pos
  // after the 2.
  if (i < s.size() && s[i] == u'.') {
    double scale = 0.1;
    for (++i; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i, scale /= 10, digits = true)
      v += (s[i] - u'0') * scale;
  }
  int64_t e;
  size_t at = i + 1;
  // The exponent is read from just after the e with no blanks skipped; when it has no digits, the
  // e is not taken and reading stops at it.
  if (i < s.size() && (s[i] == u'e' || s[i] == u'E') && str_ParseInt(s, at, e, SI_SATURATE)) {
    v *= std::pow(10.0, double(e));
    i = at;
  }
  value = sign * v;
  if (digits) pos = i;
  return digits;
}

// ---------------------------------------------------------------------------------------
// Formatting

namespace {

struct Spec {
  bool left = false, zero = false, plus = false, space = false, alt = false;
  int width = -1, prec = -1;
  char conv = 0;
};

void Pad(std::u16string& out, std::u16string_view body, const Spec& sp, bool numeric) {
  size_t w = sp.width > 0 ? size_t(sp.width) : 0;
  if (body.size() >= w) {
    out.append(body);
    return;
  }
  size_t pad = w - body.size();
  if (sp.left) {
    out.append(body);
    out.append(pad, u' ');
  } else if (sp.zero && numeric) {
    // zeros go after a sign or 0x prefix
    size_t pre = 0;
    if (!body.empty() && (body[0] == u'-' || body[0] == u'+' || body[0] == u' ')) pre = 1;
    if (body.size() >= pre + 2 && body[pre] == u'0' && (body[pre + 1] == u'x' || body[pre + 1] == u'X'))
      pre += 2;
    out.append(body.substr(0, pre));
    out.append(pad, u'0');
    out.append(body.substr(pre));
  } else {
    out.append(pad, u' ');
    out.append(body);
  }
}

// A width or precision of a format (p at its first digit); p moves past it.
int ReadCount(const char16_t*& p) {
  size_t at = 0;
  int64_t v;
  str_ParseInt(std::u16string_view(p, str_Len(p)), at, v, SI_SATURATE);
  p += at;
  return int(std::min<int64_t>(v, INT32_MAX));
}

std::u16string Ascii(const char* s) {
  std::u16string r;
  for (; *s; ++s) r += char16_t(static_cast<unsigned char>(*s));
  return r;
}

}  // namespace

bool str_FormatArgs(std::u16string& out, size_t maxUnits, const char16_t* fmt,
                    const FmtArg* args, size_t nargs) {
  bool ok = true;
  size_t ai = 0;
  out.clear();
  if (!fmt) return false;
  // Text outside conversions is copied unit by unit; each conversion takes the next argument, and
  // a failure stops the walk, leaving what was already written in out.
  for (const char16_t* p = fmt; *p; ++p) {
    if (*p != u'%') {
      out += *p;
      continue;
    }
    ++p;
    if (*p == u'%') {
      out += u'%';
      continue;
    }
    Spec sp;
    for (;; ++p) {
      if (*p == u'-') sp.left = true;
      else if (*p == u'0') sp.zero = true;
      else if (*p == u'+') sp.plus = true;
      else if (*p == u' ') sp.space = true;
      else if (*p == u'#') sp.alt = true;
      else break;
    }
    // A width starts with 1 to 9 because a leading 0 was already taken as a flag; '*' is not read,
    // so it reaches the switch as the conversion and fails.
    if (*p >= u'1' && *p <= u'9') sp.width = ReadCount(p);
    if (*p == u'.') {
      ++p;
      sp.prec = (*p >= u'0' && *p <= u'9') ? ReadCount(p) : 0;
    }
    // length modifiers carry no information here: arguments know their own width
    while (*p == u'h' || *p == u'l' || *p == u'z' || *p == u'j' || *p == u't' || *p == u'L' ||
           *p == u'q')
      ++p;
    if (p[0] == u'I' && p[1] == u'6' && p[2] == u'4') p += 3;
    if (!*p) {
      ok = false;
      break;
    }
    sp.conv = char(*p);
    if (ai >= nargs) {
      ok = false;
      break;
    }
    const FmtArg& a = args[ai++];
    char buf[512];
    char f[32];
    // rebuild a narrow spec for the numeric conversions
    if (sp.width > 400) sp.width = 400;
    // Together with the width clamp above, this bounds what one conversion asks snprintf to write,
    // which snprintf cuts at the size of buf anyway.
    if (sp.prec > 100) sp.prec = 100;
    auto narrowSpec = [&](const char* len, char conv) {
      // The longest spec, such as "%-0+ #400.100lld", takes 17 characters including its
      // terminator.
      std::string s = "%";
      if (sp.left) s += '-';
      if (sp.zero) s += '0';
      if (sp.plus) s += '+';
      if (sp.space) s += ' ';
      if (sp.alt) s += '#';
      if (sp.width > 0) s += std::to_string(sp.width);
      if (sp.prec >= 0) s += "." + std::to_string(sp.prec);
      s += len;
      s += conv;
      std::snprintf(f, sizeof f, "%s", s.c_str());
    };
    switch (sp.conv) {
      case 'd':
      case 'i': {
        int64_t v;
        if (a.kind == FmtArg::kInt) v = a.i;
        else if (a.kind == FmtArg::kUInt) v = static_cast<int64_t>(a.u);
        else { ok = false; break; }
        // Integers of every width print through one "ll" spec, so the format's length modifiers
        // never matter.
        narrowSpec("ll", 'd');
        std::snprintf(buf, sizeof buf, f, static_cast<long long>(v));
        out += Ascii(buf);
        break;
      }
      case 'u':
      case 'x':
      case 'X':
      case 'o': {
        uint64_t v;
        if (a.kind == FmtArg::kUInt) v = a.u;
        // a signed argument prints as its 32-bit two's complement, as on the original platform
        else if (a.kind == FmtArg::kInt) v = (a.i < 0 && a.i >= INT32_MIN) ? uint32_t(a.i) : uint64_t(a.i);
        else { ok = false; break; }
        // Example: -1 with %u or %x prints as "4294967295" or "ffffffff"; below INT32_MIN, the
        // 64-bit pattern is used instead.
        narrowSpec("ll", sp.conv);
        std::snprintf(buf, sizeof buf, f, static_cast<unsigned long long>(v));
        out += Ascii(buf);
        break;
      }
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G': {
        double v;
        if (a.kind == FmtArg::kDouble) v = a.d;
        else if (a.kind == FmtArg::kInt) v = double(a.i);
        else if (a.kind == FmtArg::kUInt) v = double(a.u);
        else { ok = false; break; }
        narrowSpec("", sp.conv);
        std::snprintf(buf, sizeof buf, f, v);
        out += Ascii(buf);
        break;
      }
      case 'c': {
        char16_t c;
        // The integer's low 16 bits become the character, and width pads it with spaces only.
        if (a.kind == FmtArg::kInt || a.kind == FmtArg::kUInt) c = char16_t(a.u);
        else { ok = false; break; }
        Pad(out, std::u16string_view(&c, 1), sp, false);
        break;
      }
      case 's':
      case 'S': {
        std::u16string tmp;
        std::u16string_view body;
        if (a.kind == FmtArg::kText16) {
          // A null text prints as "(null)"; a len of SIZE_MAX means the text is measured up to its
          // terminator.
          const char16_t* s = a.s16 ? a.s16 : u"(null)";
          body = std::u16string_view(s, a.s16 && a.len != SIZE_MAX ? a.len : str_Len(s));
        } else if (a.kind == FmtArg::kText8) {
          const char* s = a.s8 ? a.s8 : "(null)";
          tmp = str_FromNarrow(a.s8 && a.len != SIZE_MAX ? std::string_view(s, a.len) : std::string_view(s));
          body = tmp;
        } else {
          ok = false;
          break;
        }
        // Precision counts UTF-16 units of the converted text without splitting a pair: %.3s on a
        // text whose third and fourth units form a pair keeps two units.
        if (sp.prec >= 0 && body.size() > size_t(sp.prec)) body = body.substr(0, str_CutPoint(body, size_t(sp.prec)));
        Pad(out, body, sp, false);
        break;
      }
      case 'p': {
        if (a.kind != FmtArg::kPtr) { ok = false; break; }
        std::snprintf(buf, sizeof buf, "%p", a.p);
        Pad(out, Ascii(buf), sp, false);
        break;
      }
      default:
        ok = false;
    }
    if (!ok) break;
    if (out.size() > maxUnits) break;
  }
  if (out.size() > maxUnits) {
    // The cut is surrogate-safe and fails the call: with maxUnits 5, a result of eight units keeps
    // five.
    out.resize(str_CutPoint(out, maxUnits));
    ok = false;
  }
  return ok;
}
