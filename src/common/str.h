// Bounded UTF-16 text: the system's texts live in fixed buffers (260 code units with the
// terminator unless a field says otherwise). Every copy, append and format goes through the
// helpers here, which cut instead of overflowing; nothing else truncates by hand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

constexpr size_t TEXT_MAX = 260;  // default capacity of a text field, terminator included

using Text260 = char16_t[TEXT_MAX];

// Length of a terminated text, never looking past cap units.
size_t str_Len(const char16_t* s, size_t cap = SIZE_MAX);

// Where a text is cut to at most max units: max, or one unit less when max would split a
// surrogate pair. Every cut of UTF-16 text goes through this.
size_t str_CutPoint(std::u16string_view s, size_t max);
// Units of the longest start of s whose UTF-8 form (as str_ToUtf8 writes it) takes at most
// maxBytes bytes; it ends at a character boundary.
size_t str_Utf8Prefix(std::u16string_view s, size_t maxBytes);

// Copies src (or its first n units) into dst of capacity cap, always terminating.
// Returns false when the text had to be cut (never inside a surrogate pair).
bool str_Copy(char16_t* dst, size_t cap, const char16_t* src);
bool str_Copy(char16_t* dst, size_t cap, std::u16string_view src);
bool str_Append(char16_t* dst, size_t cap, const char16_t* src);
bool str_Append(char16_t* dst, size_t cap, std::u16string_view src);

template <size_t N>
bool str_Copy(char16_t (&dst)[N], const char16_t* src) { return str_Copy(dst, N, src); }
template <size_t N>
bool str_Copy(char16_t (&dst)[N], std::u16string_view src) { return str_Copy(dst, N, src); }
template <size_t N>
bool str_Append(char16_t (&dst)[N], const char16_t* src) { return str_Append(dst, N, src); }
template <size_t N>
bool str_Append(char16_t (&dst)[N], std::u16string_view src) { return str_Append(dst, N, src); }

// Simple case folding (ASCII, Latin-1, Latin Extended-A, Greek, Cyrillic).
char16_t str_FoldCase(char16_t c);
// The upper-case counterpart of str_FoldCase.
char16_t str_UpperCase(char16_t c);
int str_CompareNoCase(const char16_t* a, const char16_t* b);
int str_CompareNoCase(std::u16string_view a, std::u16string_view b);
// Position of needle in hay without regard to case, or npos.
size_t str_FindNoCase(std::u16string_view hay, std::u16string_view needle);
void str_ToLower(char16_t* s);

// Removes blanks (space and tab) at both ends, in place.
void str_Trim(char16_t* s);
std::u16string_view str_TrimView(std::u16string_view s);

// Conversions. UTF-8 is used only at OS calls; the ANSI code page is Windows-1252
// (characters it lacks become '?').
std::string str_ToUtf8(std::u16string_view s);
std::u16string str_FromUtf8(std::string_view s);
std::string str_ToAnsi(std::u16string_view s);
std::u16string str_FromAnsi(std::string_view s);
// Narrow text from a library or the system: UTF-8 when it is valid UTF-8, else ANSI.
std::u16string str_FromNarrow(std::string_view s);

// Integer text: the one reader of whole numbers. Reading starts at pos: blanks as the flags
// allow, one sign, decimal digits (with SI_HEX also "0x" and hexadecimal digits), and stops
// at the first character that does not fit. Returns whether there were digits; then value
// is the number and pos the place after its last digit. Without digits value is 0 and pos
// stays where it was.
enum StrIntFlags : unsigned {
  SI_BLANKS = 1,    // spaces and tabs before the sign are skipped
  SI_SPACES = 2,    // spaces, tabs, CR, LF, VT and FF are skipped (the C library's rule)
  SI_HEX = 4,       // "0x" or "0X" after the sign starts hexadecimal digits
  SI_SATURATE = 8,  // too large a number stays at the 64-bit limit; without this flag the
                    // number wraps like a 32-bit signed integer
};
bool str_ParseInt(std::u16string_view s, size_t& pos, int64_t& value, unsigned flags);
// The whole text is one integer: nothing but skipped blanks before it, nothing after it.
bool str_ParseWholeInt(std::u16string_view s, int64_t& value, unsigned flags);
// Decimal integer as the settings files and the server's command line hold it: blanks and
// one sign allowed, reading stops at the first non-digit, no digits give 0. Wraps like a
// 32-bit signed integer.
int32_t str_ToInt(std::u16string_view s);

// Decimal fraction as the settings files hold it: blanks, a sign, digits, a point, digits,
// an exponent; reading stops at the first character that does not fit. Returns whether the
// number had digits; pos then moves past what was read. Without digits pos stays where it
// was and value is zero with the sign and any exponent applied (-0 for "-"), as the
// settings files have always read such text.
bool str_ParseFraction(std::u16string_view s, size_t& pos, double& value);

// ---------------------------------------------------------------------------------------
// printf-style formatting into a bounded UTF-16 buffer, type-checked at run time.
// Supported: %d %i %u %x %X %o %c %s %f %e %g %p %% with flags "-0+ #", width and
// precision; length modifiers (h, l, ll, I64, z) are accepted and ignored.
// %s takes UTF-16 text (char16_t* or u16string) or narrow text (const char*, treated by
// str_FromNarrow). A mismatched or missing argument makes the call return false.

struct FmtArg {
  enum Kind { kInt, kUInt, kDouble, kText16, kText8, kPtr } kind;
  union {
    int64_t i;
    uint64_t u;
    double d;
    const char16_t* s16;
    const char* s8;
    const void* p;
  };
  size_t len = SIZE_MAX;  // length of s16/s8 when known

  FmtArg(int v) : kind(kInt), i(v) {}
  FmtArg(long v) : kind(kInt), i(v) {}
  FmtArg(long long v) : kind(kInt), i(v) {}
  FmtArg(unsigned v) : kind(kUInt), u(v) {}
  FmtArg(unsigned long v) : kind(kUInt), u(v) {}
  FmtArg(unsigned long long v) : kind(kUInt), u(v) {}
  FmtArg(short v) : kind(kInt), i(v) {}
  FmtArg(unsigned short v) : kind(kUInt), u(v) {}
  FmtArg(unsigned char v) : kind(kUInt), u(v) {}
  FmtArg(signed char v) : kind(kInt), i(v) {}
  FmtArg(char16_t v) : kind(kUInt), u(v) {}
  FmtArg(bool v) : kind(kInt), i(v ? 1 : 0) {}
  FmtArg(double v) : kind(kDouble), d(v) {}
  FmtArg(float v) : kind(kDouble), d(v) {}
  FmtArg(const char16_t* v) : kind(kText16), s16(v) {}
  FmtArg(char16_t* v) : kind(kText16), s16(v) {}
  FmtArg(const std::u16string& v) : kind(kText16), s16(v.c_str()), len(v.size()) {}
  FmtArg(std::u16string_view v) : kind(kText16), s16(v.data()), len(v.size()) {}
  FmtArg(const char* v) : kind(kText8), s8(v) {}
  FmtArg(char* v) : kind(kText8), s8(v) {}
  FmtArg(const std::string& v) : kind(kText8), s8(v.c_str()), len(v.size()) {}
  FmtArg(const void* v) : kind(kPtr), p(v) {}
};

// Formats into out (appending nothing else). Returns false when the format is bad, an
// argument does not match, or the result had to be cut at maxUnits.
bool str_FormatArgs(std::u16string& out, size_t maxUnits, const char16_t* fmt,
                    const FmtArg* args, size_t nargs);

template <typename... A>
bool str_Format(char16_t* dst, size_t cap, const char16_t* fmt, const A&... a) {
  const FmtArg args[] = {FmtArg(a)..., FmtArg(0)};
  std::u16string s;
  bool ok = str_FormatArgs(s, cap ? cap - 1 : 0, fmt, args, sizeof...(A));
  if (cap) ok = str_Copy(dst, cap, std::u16string_view(s)) && ok;
  return ok;
}
template <size_t N, typename... A>
bool str_Format(char16_t (&dst)[N], const char16_t* fmt, const A&... a) {
  return str_Format(dst, N, fmt, a...);
}
template <typename... A>
std::u16string str_Sprintf(const char16_t* fmt, const A&... a) {
  const FmtArg args[] = {FmtArg(a)..., FmtArg(0)};
  std::u16string s;
  str_FormatArgs(s, SIZE_MAX, fmt, args, sizeof...(A));
  return s;
}
