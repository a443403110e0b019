#include "common/str.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(Str, CopyAndAppendCutInsteadOfOverflowing) {
  char16_t buf[6];
  EXPECT_TRUE(str_Copy(buf, u"abc"));
  EXPECT_TRUE(str_Append(buf, u"de"));
  EXPECT_EQ(std::u16string(buf), u"abcde");
  EXPECT_FALSE(str_Append(buf, u"f"));
  EXPECT_EQ(std::u16string(buf), u"abcde");
  EXPECT_FALSE(str_Copy(buf, u"0123456789"));
  EXPECT_EQ(std::u16string(buf), u"01234");
  // a field without terminator is read only up to its capacity
  char16_t raw[3] = {u'x', u'y', u'z'};
  EXPECT_EQ(str_Len(raw, 3), 3u);
}

// A cut never leaves half of a surrogate pair: copies, appends, formats (the log's lines)
// and the UTF-8 measure of file names.
TEST(Str, CutsKeepSurrogatePairsWhole) {
  const std::u16string pairs = u"a\U0001F600\U0001F601";  // a, then two pairs: 5 units
  struct Case {
    size_t cap;
    std::u16string want;
  } copies[] = {{2, u"a"}, {3, u"a"}, {4, u"a\U0001F600"}, {5, u"a\U0001F600"}, {6, pairs}};
  for (const Case& c : copies) {
    char16_t buf[8];
    EXPECT_EQ(str_Copy(buf, c.cap, pairs), c.want == pairs) << c.cap;
    EXPECT_EQ(std::u16string(buf), c.want) << c.cap;
  }
  char16_t buf[4];
  str_Copy(buf, u"xy");
  EXPECT_FALSE(str_Append(buf, u"\U0001F600"));
  EXPECT_EQ(std::u16string(buf), u"xy");
  // a lone surrogate is no pair: it is cut like any unit
  EXPECT_EQ(str_CutPoint(u"a\xD800" u"b", 2), 2u);
  EXPECT_EQ(str_CutPoint(u"a\xDC00\xDC00", 2), 2u);
  EXPECT_EQ(str_CutPoint(pairs, 2), 1u);
  EXPECT_EQ(str_CutPoint(pairs, 9), 5u);
  // formatting cuts at its limit and at a precision
  std::u16string out;
  const FmtArg arg[] = {FmtArg(pairs)};
  EXPECT_FALSE(str_FormatArgs(out, 4, u"%s", arg, 1));
  EXPECT_EQ(out, u"a\U0001F600");
  EXPECT_FALSE(str_FormatArgs(out, 2, u"%s", arg, 1));
  EXPECT_EQ(out, u"a");
  EXPECT_EQ(str_Sprintf(u"%.2s|", pairs), u"a|");
  // bytes of UTF-8: 1, 2, 3 and 4 for a pair; a lone surrogate as U+FFFD takes 3
  const std::u16string mixed = u"a\u00E9\u4E2D\U0001F600\xD800" u"z";
  struct Fit {
    size_t bytes, units;
  } fits[] = {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {5, 2}, {6, 3}, {9, 3}, {10, 5}, {12, 5}, {13, 6}, {14, 7}, {99, 7}};
  for (const Fit& f : fits) {
    EXPECT_EQ(str_Utf8Prefix(mixed, f.bytes), f.units) << f.bytes;
    EXPECT_LE(str_ToUtf8(mixed.substr(0, f.units)).size(), f.bytes);
  }
}

TEST(Str, CompareNoCaseAndTrim) {
  EXPECT_EQ(str_CompareNoCase(u"Lum Quillet FAX", u"lum quillet fax"), 0);
  EXPECT_EQ(str_CompareNoCase(u"Ärger", u"ärger"), 0);
  EXPECT_LT(str_CompareNoCase(u"abc", u"ABD"), 0);
  EXPECT_GT(str_CompareNoCase(u"abcd", u"ABC"), 0);
  EXPECT_EQ(str_FindNoCase(u"x[%regexDOCNAME]y", u"[%RegexDocName]"), 1u);
  char16_t t[20];
  str_Copy(t, u" \t name  ");
  str_Trim(t);
  EXPECT_EQ(std::u16string(t), u"name");
  str_Copy(t, u"   ");
  str_Trim(t);
  EXPECT_EQ(std::u16string(t), u"");
}

TEST(Str, Conversions) {
  EXPECT_EQ(str_FromUtf8("K\xC3\xB6ln \xE2\x82\xAC"), u"Köln €");
  EXPECT_EQ(str_ToUtf8(u"Köln €"), "K\xC3\xB6ln \xE2\x82\xAC");
  EXPECT_EQ(str_FromAnsi("\x80\xE9"), u"€é");
  EXPECT_EQ(str_ToAnsi(u"€é\u4E2D"), "\x80\xE9?");
  EXPECT_EQ(str_FromNarrow("caf\xE9"), u"café");  // not UTF-8: read as ANSI
}

// One table for every reader of integers: the settings files and the server's command line
// (blanks, wrapping), the platform-style INI reader (also hex), the watermark texts and the
// tools' arguments (white space, saturating), and values that must be nothing but a number.
TEST(Str, IntegerTable) {
  constexpr unsigned kSettings = SI_BLANKS, kPlatform = SI_BLANKS | SI_HEX,
                     kClib = SI_SPACES | SI_SATURATE;
  struct Case {
    const char16_t* text;
    size_t pos;
    unsigned flags;
    bool digits;
    int64_t value;
    size_t end;  // pos afterwards
    bool whole;  // str_ParseWholeInt from the start
  } cases[] = {
      {u"  -42abc", 0, kSettings, true, -42, 5, false},
      {u"+7", 0, kSettings, true, 7, 2, true},
      {u"\t9", 0, kSettings, true, 9, 2, true},
      {u"x1", 0, kSettings, false, 0, 0, false},
      {u"", 0, kSettings, false, 0, 0, false},
      {u"-", 0, kSettings, false, 0, 0, false},
      {u"+-5", 0, kSettings, false, 0, 0, false},
      {u"\v9", 0, kSettings, false, 0, 0, false},  // only spaces and tabs are blanks
      {u"4294967280", 0, kSettings, true, -16, 10, true},
      {u"2147483648", 0, kSettings, true, INT32_MIN, 10, true},
      {u"-2147483649", 0, kSettings, true, INT32_MAX, 11, true},
      {u"99999999999", 0, kSettings, true, 1215752191, 11, true},
      {u"0x1F", 0, kSettings, true, 0, 1, false},  // no hex without the flag
      {u"0x1F", 0, kPlatform, true, 31, 4, true},
      {u" -0x10", 0, kPlatform, true, -16, 6, true},
      {u"0X7fffffff", 0, kPlatform, true, INT32_MAX, 10, true},
      {u"0xFFFFFFFF", 0, kPlatform, true, -1, 10, true},
      {u"0x1FFFFFFFF", 0, kPlatform, true, -1, 11, true},
      {u"0x", 0, kPlatform, true, 0, 1, false},
      {u"0xg", 0, kPlatform, true, 0, 1, false},
      {u"12", 0, kPlatform, true, 12, 2, true},
      {u"abc", 0, kPlatform, false, 0, 0, false},
      {u"\r\n\v\f 12", 0, kClib, true, 12, 7, true},
      {u"4294967296", 0, kClib, true, 4294967296, 10, true},
      {u"9223372036854775807", 0, kClib, true, INT64_MAX, 19, true},
      {u"99999999999999999999", 0, kClib, true, INT64_MAX, 20, true},
      {u"-9223372036854775808", 0, kClib, true, INT64_MIN, 20, true},
      {u"-99999999999999999999", 0, kClib, true, INT64_MIN, 21, true},
      {u"12, 34", 0, kClib, true, 12, 2, false},
      {u"12, 34", 3, kClib, true, 34, 6, false},
      {u"12, 34", 6, kClib, false, 0, 6, false},
      {u"5 ", 0, kClib, true, 5, 1, false},
      {u" 5", 0, 0, false, 0, 0, false},  // no blanks at all
      {u"-12", 0, 0, true, -12, 3, true},
  };
  for (const Case& c : cases) {
    const std::u16string_view text(c.text);
    SCOPED_TRACE(str_ToUtf8(text) + " flags " + std::to_string(c.flags));
    size_t pos = c.pos;
    int64_t value = 99;
    EXPECT_EQ(str_ParseInt(text, pos, value, c.flags), c.digits);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(pos, c.end);
    EXPECT_EQ(str_ParseWholeInt(text, value, c.flags), c.whole);
    if (c.flags == kSettings && c.pos == 0) {
      EXPECT_EQ(str_ToInt(text), c.value);
    }
  }
}

TEST(Str, FractionTable) {
  struct Case {
    const char16_t* text;
    bool digits;
    double value;
    size_t end;
  } cases[] = {
      {u" 0.2500", true, 0.25, 7},  {u"-1.5e1", true, -15, 6}, {u"5.", true, 5, 2},
      {u".5", true, 0.5, 2},        {u"1e", true, 1, 1},       {u"2E-2x", true, 0.02, 4},
      {u"1.5x", true, 1.5, 3},      {u"1e400", true, HUGE_VAL, 5},
      {u"abc", false, 0, 0},        {u".", false, 0, 0},
  };
  for (const Case& c : cases) {
    size_t pos = 0;
    double value = 99;
    EXPECT_EQ(str_ParseFraction(c.text, pos, value), c.digits) << str_ToUtf8(c.text);
    EXPECT_DOUBLE_EQ(value, c.value) << str_ToUtf8(c.text);
    EXPECT_EQ(pos, c.end) << str_ToUtf8(c.text);
  }
  size_t pos = 0;
  double value = 0;
  EXPECT_FALSE(str_ParseFraction(u"-", pos, value));
  EXPECT_TRUE(std::signbit(value));  // a lone minus reads as -0
}

TEST(Str, FormatTable) {
  struct Case {
    std::u16string got, want;
  } cases[] = {
      {str_Sprintf(u"%d:%02d:%02d---", 9, 5, 7), u"9:05:07---"},
      {str_Sprintf(u"%d:%02d:%02d---", 21, 5, 7), u"21:05:07---"},
      {str_Sprintf(u"%s=(%s)", u"a", std::string("b")), u"a=(b)"},
      {str_Sprintf(u"type=%d(%4.2f x %4.2f)", 1, 1.0f, 2.5), u"type=1(1.00 x 2.50)"},
      {str_Sprintf(u"%5s|%-4d|%x|%X", u"ab", 7, 255u, 255), u"   ab|7   |ff|FF"},
      {str_Sprintf(u"%d", 4294967280u), u"4294967280"},
      {str_Sprintf(u"%u", -16), u"4294967280"},
      {str_Sprintf(u"%c%%", char16_t(u'Z')), u"Z%"},
      {str_Sprintf(u"%.3s", u"abcdef"), u"abc"},
      {str_Sprintf(u"%ld %I64d", 3L, 4LL), u"3 4"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Str, FormatReportsMismatchAndCut) {
  std::u16string out;
  const FmtArg one[] = {FmtArg(5)};
  EXPECT_FALSE(str_FormatArgs(out, 100, u"%s", one, 1));  // number for %s
  EXPECT_FALSE(str_FormatArgs(out, 100, u"%d %d", one, 1));  // missing argument
  EXPECT_TRUE(str_FormatArgs(out, 100, u"%d", one, 1));
  EXPECT_FALSE(str_FormatArgs(out, 3, u"abcdef", one, 0));
  EXPECT_EQ(out, u"abc");
  char16_t small[4];
  EXPECT_FALSE(str_Format(small, u"%d", 123456));
  EXPECT_EQ(std::u16string(small), u"123");
}
