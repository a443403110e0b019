#include "settings/history.h"

#include <gtest/gtest.h>

#include "testenv.h"

namespace {
const char16_t* kPrinter = u"Lum Quillet Fax";
std::u16string N(int i) { return u"value" + str_FromUtf8(std::to_string(i)); }
}  // namespace

TEST(History, RememberMovesToTopAndDropsTheOldest) {
  TestEnv env;
  const std::u16string path = hist_Path(kPrinter, u"histdb_folder.ini");
  for (int i = 10; i >= 1; --i) hist_Remember(kPrinter, u"histdb_folder.ini", N(i));
  ASSERT_EQ(hist_Count(path), 10);
  EXPECT_EQ(hist_Read(path, 1), N(1));
  EXPECT_EQ(hist_Read(path, 7), N(7));
  // the value of key 7, in other letters, moves to key 1 with its new spelling
  hist_Remember(kPrinter, u"histdb_folder.ini", u"VALUE7");
  EXPECT_EQ(hist_Read(path, 1), u"VALUE7");
  for (int k = 2; k <= 7; ++k) EXPECT_EQ(hist_Read(path, k), N(k - 1)) << k;
  EXPECT_EQ(hist_Read(path, 8), N(8));
  EXPECT_EQ(hist_Count(path), 10);
  // an empty value changes nothing
  hist_Remember(kPrinter, u"histdb_folder.ini", u"  ");
  EXPECT_EQ(hist_Count(path), 10);
  EXPECT_EQ(hist_Read(path, 0), u"");
  EXPECT_EQ(hist_Read(path, 61), u"");
}

TEST(History, FullListLosesKey60) {
  TestEnv env;
  const std::u16string path = hist_Path(kPrinter, u"histdb_appname.ini");
  for (int i = 60; i >= 1; --i) hist_Write(path, i, N(i));
  hist_Remember(kPrinter, u"histdb_appname.ini", u"newest");
  EXPECT_EQ(hist_Count(path), 60);
  EXPECT_EQ(hist_Read(path, 1), u"newest");
  EXPECT_EQ(hist_Read(path, 60), N(59));
  auto list = hist_BuildList(kPrinter, u"histdb_appname.ini", u"");
  EXPECT_EQ(list.size(), 61u);  // the given value first, then the 60 stored
}

TEST(History, LongValuesAndHandEditedFiles) {
  TestEnv env;
  const std::u16string path = hist_Path(kPrinter, u"histdb_filename.ini");
  hist_Remember(kPrinter, u"histdb_filename.ini", std::u16string(300, u'w'));
  EXPECT_EQ(hist_Read(path, 1), std::u16string(259, u'w'));
  // a cut never keeps half of a surrogate pair
  std::u16string pairs;  // units 258 and 259 are one pair
  while (pairs.size() < 300) pairs += u"\U0001F600";
  hist_Remember(kPrinter, u"histdb_filename.ini", pairs);
  EXPECT_EQ(hist_Read(path, 1), pairs.substr(0, 258));
  // keys beyond the written ones stay
  WriteUtf16(str_ToUtf8(path), "[history]\r\n1=one\r\n9=nine\r\n");
  hist_Remember(kPrinter, u"histdb_filename.ini", u"new");
  EXPECT_EQ(hist_Read(path, 1), u"new");
  EXPECT_EQ(hist_Read(path, 2), u"one");
  EXPECT_EQ(hist_Read(path, 3), u"nine");
  EXPECT_EQ(hist_Read(path, 9), u"nine");
  EXPECT_EQ(ReadBytes(str_ToUtf8(path))[0], 0xFF);
  // a name with a folder is used as it is
  EXPECT_EQ(hist_Path(kPrinter, u"/tmp/x/h.ini"), u"/tmp/x/h.ini");
}
