// What the Save-As and file-exists prompts start with, and what their answers change.
#include <filesystem>

#include <gtest/gtest.h>

#include "job/jobdata.h"
#include "settings/printerconfig.h"
#include "testenv.h"
#include "ui/savedlg.h"

namespace {

// Builds a zero-initialised sheet whose source document is always named "report", so the expected
// names below derive from it.
SheetData Sheet(const char16_t* form, int32_t xdpi, int32_t ydpi, bool colour) {
  SheetData s{};
  str_Copy(s.strSrcDocName, u"report");
  str_Copy(s.strFormName, form);
  s.dwXDpi = xdpi;
  s.dwYDpi = ydpi;
  s.bCanSupportColor = colour ? 1 : 0;
  return s;
}

}  // namespace

// Each case changes only the colour mode of a default configuration. Heights are not rounded up:
// 297 mm at 200 dpi is 2338.6 and gives 2338. Letter at 300 dpi is 2550 wide, which rounds up to
// 2552, a multiple of 4. A Custom form gives 0 x 0 pixels.
TEST(SaveAsRules, SummaryLine) {
  struct Case {
    const char16_t* form;
    int32_t x, y;
    bool colour, textOnly;
    uint32_t mode;
    const char16_t* line;
  } cases[] = {
      // 210 mm at 200 dpi is 1653 pixels: up to a multiple of 4, or of 32 without colour
      {u"A4", 200, 200, true, false, IC_TRUECOLOR, u"A4, 200 x 200 DPI, 1656 x 2338 pixels, True color"},
      {u"A4", 200, 200, false, false, IC_MONO, u"A4, 200 x 200 DPI, 1664 x 2338 pixels, Monochrome"},
      {u"Letter", 200, 100, true, false, IC_GREY, u"Letter, 200 x 100 DPI, 1700 x 1100 pixels, Grayscale"},
      {u"Letter", 300, 300, true, false, IC_PALETTE, u"Letter, 300 x 300 DPI, 2552 x 3300 pixels, 256 color"},
      {u"Letter", 300, 300, true, true, IC_PALETTE, u"Letter, 300 x 300 DPI, 2552 x 3300 pixels, Text only"},
      {u"Custom", 300, 300, true, false, IC_MONO, u"Custom, 300 x 300 DPI, 0 x 0 pixels, Monochrome"},
  };
  for (const Case& c : cases) {
    PrinterConfig cfg;
    cfg_SetDefaults(&cfg);
    cfg.ImageColor = c.mode;
    const SheetData s = Sheet(c.form, c.x, c.y, c.colour);
    // With textOnly set, "Text only" stands in place of the colour mode's name.
    EXPECT_EQ(savedlg_Summary(&s, &cfg, c.textOnly), c.line);
  }
}

// With true as the first argument the list shrinks to the two entries "All" and "Text File". With
// false, the second argument decides between 7 and 5 entries.
TEST(SaveAsRules, FileTypes) {
  EXPECT_EQ(savedlg_FileTypes(false, true).size(), 7u);
  EXPECT_EQ(savedlg_FileTypes(false, false).size(), 5u);
  EXPECT_EQ(savedlg_FileTypes(false, true)[6], u"JPEG 2000 Image File [*.jp2] (*.jp2)");
  EXPECT_EQ(savedlg_FileTypes(true, true), (std::vector<std::u16string>{u"All (*)", u"Text File (*.txt)"}));
  PrinterConfig cfg;
  cfg_SetDefaults(&cfg);
  cfg.FileFormat = FF_PDF;
  // The same PDF format preselects 5 in the full list and 2 in the text-only one.
  EXPECT_EQ(savedlg_PreselectedType(&cfg, false), 5);
  EXPECT_EQ(savedlg_PreselectedType(&cfg, true), 2);
}

// A folder that exists is kept, and a missing one falls back to the documents folder. An empty
// template gives "document", and [%Page] stays unexpanded. In text-only mode the stem gets ".txt".
// A text file name with a leading blank is ignored. A text file with a folder moves the start
// folder there, without its trailing slash. A bare text file name keeps the history folder.
TEST(SaveAsRules, StartFolderAndName) {
  TestEnv env;
  const std::u16string root = str_FromUtf8(env.Root()), docs = str_FromUtf8(env.DocumentsDir());
  std::filesystem::create_directories(env.Root() + "/out");
  std::filesystem::create_directories(env.Root() + "/texts");
  struct Case {
    std::u16string folder, tmpl, textFile;
    bool textOnly;
    std::u16string startFolder, name;
  } cases[] = {
      {root + u"/out/", u"[%DocName]_[%Page]", u"", false, root + u"/out/", u"report_[%Page]"},
      {root + u"/missing/", u"[%DocName]", u"", false, docs, u"report"},
      {root + u"/out/", u"", u"", false, root + u"/out/", u"document"},
      {root + u"/out/", u"[%DocName]", u"", true, root + u"/out/", u"report.txt"},
      {root + u"/out/", u"[%DocName]", u" notes", true, root + u"/out/", u"report.txt"},
      {root + u"/out/", u"[%DocName]", root + u"/texts/notes.log", true, root + u"/texts", u"notes.txt"},
      {root + u"/out/", u"[%DocName]", root + u"/gone/notes", true, docs, u"notes.txt"},
      {root + u"/out/", u"[%DocName]", u"notes.log", true, root + u"/out/", u"notes.txt"},
  };
  for (const Case& c : cases) {
    PrinterConfig cfg;
    cfg_SetDefaults(&cfg);
    str_Copy(cfg.szHistFolder, c.folder);
    str_Copy(cfg.szHistBaseFileName, c.tmpl);
    str_Copy(cfg.szTextFileName, c.textFile);
    const SheetData s = Sheet(u"A4", 200, 200, true);
    const SaveAsStart st = savedlg_Start(&cfg, &s, c.textOnly);
    EXPECT_EQ(st.folder, c.startFolder) << str_ToUtf8(c.textFile);
    EXPECT_EQ(st.name, c.name) << str_ToUtf8(c.textFile);
  }
}

// The return value says whether the path held a folder. A path with a folder replaces the history
// folder, keeping its trailing slash. ".tif" is stripped from the name, but ".tiff" is kept. A
// bare text-only name leaves "/old/" and sets both the template and the text file name.
TEST(SaveAsRules, ChosenPath) {
  struct Case {
    std::u16string path;
    bool textOnly, hasFolder;
    std::u16string folder, tmpl, textFile;
  } cases[] = {
      {u"/srv/new/fax.tif", false, true, u"/srv/new/", u"fax", u""},
      {u"/srv/new/fax.tiff", false, true, u"/srv/new/", u"fax.tiff", u""},
      {u"fax.txt", true, false, u"/old/", u"fax", u"fax"},
  };
  for (const Case& c : cases) {
    PrinterConfig cfg;
    cfg_SetDefaults(&cfg);
    str_Copy(cfg.szHistFolder, u"/old/");
    // Each case starts with no text file name, so any value seen afterwards came from
    // savedlg_ApplyPath.
    cfg.szTextFileName[0] = 0;
    EXPECT_EQ(savedlg_ApplyPath(&cfg, c.path, c.textOnly), c.hasFolder);
    EXPECT_EQ(std::u16string(cfg.szHistFolder), c.folder);
    EXPECT_EQ(std::u16string(cfg.szHistBaseFileName), c.tmpl);
    EXPECT_EQ(std::u16string(cfg.szTextFileName), c.textFile);
  }
}

TEST(FileExistRules, NewNamePath) {
  // The name is trimmed and joined to the folder, adding a slash if needed. ".pdf" is replaced by
  // the given extension, while ".tiff" is kept and ".tif" appended.
  EXPECT_EQ(fexist_NewPath(u"/out/", u"a (1).tif", u".tif"), u"/out/a (1).tif");
  EXPECT_EQ(fexist_NewPath(u"/out", u" b.pdf ", u".tif"), u"/out/b.tif");
  EXPECT_EQ(fexist_NewPath(u"/out/", u"b.tiff", u".tif"), u"/out/b.tiff.tif");
}
