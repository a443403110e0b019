#include "common/str.h"

#include <gtest/gtest.h>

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
  EXPECT_EQ(str_ToInt(u"  -42abc"), -42);
  EXPECT_EQ(str_ToInt(u"x1"), 0);
  EXPECT_EQ(str_ToInt(u"4294967280"), -16);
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
