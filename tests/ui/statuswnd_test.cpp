/*
 * Checks three status-window functions against tables of cases: parsing a stored position text
 * into a place and coordinates, building the sheet line from the form name, the resolution and the
 * configured format, colour and compression, and listing the processing steps in their order. Each
 * failing expectation is tagged with the input text, so a broken case can be told apart from its
 * neighbours.
 */
#include "ui/statuswnd.h"

#include <gtest/gtest.h>

#include "common/str.h"
#include "job/jobdata.h"
#include "settings/printerconfig.h"
#include "ui/uiproto.h"

TEST(StatusPosition, StoredTextsGivePlaces) {
  // Blank text gives place 2, one number is taken as the place itself, and two numbers give place
  // 9 with those coordinates whether they are split by a comma, a space or written as x= and y=;
  // the minus of "-30" is not kept.
  struct Case {
    const char16_t* text;
    int32_t place, x, y;
  } cases[] = {
      {u"", 2, 0, 0},        {u"  ", 2, 0, 0},          {u"4", 4, 0, 0},      {u" 8 ", 8, 0, 0},
      {u"11", 11, 0, 0},     {u"100, 200", 9, 100, 200}, {u"100 200", 9, 100, 200},
      {u"x=7;y=9", 9, 7, 9}, {u"-30, 40", 9, 30, 40},
  };
  for (const Case& c : cases) {
    const StsPlace p = sts_ParsePosition(c.text);
    EXPECT_EQ(p.place, c.place) << str_ToUtf8(c.text);
    EXPECT_EQ(p.x, c.x) << str_ToUtf8(c.text);
    EXPECT_EQ(p.y, c.y) << str_ToUtf8(c.text);
  }
}

TEST(StatusLines, SheetLineByFormatAndColour) {
  SheetData sheet{};
  str_Copy(sheet.strFormName, u"A4");
  sheet.dwXDpi = 200;
  sheet.dwYDpi = 100;
  PrinterConfig cfg;
  // The defaults are loaded once, and each case then overwrites only format, colour and
  // compression, so the form name and the 200 x 100 resolution stay the same in every line.
  cfg_SetDefaults(&cfg);
  struct Case {
    int32_t format;
    uint32_t colour;
    uint8_t compression;
    const char16_t* line;
  } cases[] = {
      {FF_TIFF, IC_MONO, COMP_G4, u"A4, 200 x 100 DPI, Monochrome, CCITT G4 compression"},
      {FF_BMP, IC_GREY, COMP_NONE, u"A4, 200 x 100 DPI, Grayscale, No compression"},
      {FF_BMP, IC_PALETTE, 20, u"A4, 200 x 100 DPI, 256 color, RLE8 compression"},
      {FF_BMP, IC_TRUECOLOR, COMP_NONE, u"A4, 200 x 100 DPI, True color"},
      {FF_PDF, IC_MONO, COMP_G4, u"A4, 200 x 100 DPI, Monochrome"},
  };
  for (const Case& c : cases) {
    cfg.FileFormat = c.format;
    cfg.ImageColor = c.colour;
    cfg.nCompressMethod = c.compression;
    EXPECT_EQ(str_ToUtf8(sts_SheetLine(&cfg, &sheet)), str_ToUtf8(c.line));
  }
}

TEST(StatusLines, StepsInTheirOrder) {
  PrinterConfig cfg;
  cfg_SetDefaults(&cfg);
  cfg.bTranspose = 1;
  cfg.bEnableTrimming = 1;
  cfg.bRotate = 1;
  cfg.dwRotateAngle = 0;  // rotation without an angle is not listed
  cfg.FileFormat = FF_PDF;
  cfg.nFilePageType = 2;
  const std::vector<int32_t> steps = sts_Steps(&cfg);
  std::vector<int32_t> noLog;
  // The event-log step is filtered out, so the expectation holds whether or not the defaults add
  // it; what is left must be exactly trim, transpose, append in this order, although transpose is
  // switched on before trimming.
  for (int32_t s : steps)
    if (s != UIS_EVENTLOG) noLog.push_back(s);
  EXPECT_EQ(noLog, (std::vector<int32_t>{UIS_TRIM, UIS_TRANSPOSE, UIS_APPEND}));
}
