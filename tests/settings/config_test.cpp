/*
 * Checks how printer settings load, repair, save and log. Most tests write INI files into the
 * printer's settings folder in a fresh TestEnv, load them with cfg_LoadAll through Load, then
 * check PrinterConfig fields or the files. Other tests drive the INI reader and writers, password
 * encoding, a JobDriver's log, the size limit, folder modes and which printer names get a folder.
 * Steps within one test share its files, so their order matters: each load or save leaves files
 * that the next step reads.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>

#include "job/jobdata.h"
#include "jobdriver.h"
#include "platform/fs.h"
#include "settings/ini.h"
#include "settings/printerconfig.h"
#include "testenv.h"

namespace {

const char16_t* kPrinter = u"Lum Quillet Fax";

// With color -1 no SheetData is passed; any other value is set as the sheet's colour support.
// Load(0), for example, acts as a driver without colour.
PrinterConfig Load(int color = -1) {
  PrinterConfig cfg;
  SheetData sheet{};
  sheet.bCanSupportColor = uint32_t(color);
  cfg_LoadAll(kPrinter, &cfg, color < 0 ? nullptr : &sheet);
  return cfg;
}

// The UTF-8 form of kPrinter; the two must stay equal, or files are written where Load does not
// look.
std::string Dir(const TestEnv& env) { return env.SettingsDir("Lum Quillet Fax"); }

time_t MTime(const std::string& path) {
  struct stat st;
  // Seconds and nanoseconds joined into one count, so a rewrite in the same second still changes
  // the result; 0 when the file cannot be stat'ed.
  return ::stat(path.c_str(), &st) == 0 ? st.st_mtim.tv_sec * 1000000000L + st.st_mtim.tv_nsec : 0;
}

}  // namespace

TEST(Settings, LoadCases) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;  // UTF-16 files in the settings folder
    int color;                                  // -1: no SheetData
    std::function<void(const PrinterConfig&)> check;
  } cases[] = {
      {"defaults with no folder and no factory copies", {}, -1,
       [](const PrinterConfig& c) {
         EXPECT_EQ(c.CurPopupDialog, 2);
         // With no hideui key the flags load as 0xF0 and popupdialog loads as 2.
         EXPECT_EQ(c.dwHideUiFlags, 0xF0u);
         EXPECT_EQ(c.FileFormat, FF_TIFF);
         EXPECT_EQ(c.nCompressMethod, 2);
         EXPECT_EQ(c.nStatusOpacity, 40);
         EXPECT_EQ(c.dwCurFileIndex, 1u);
         EXPECT_EQ(c.TIFF_FX_FAX_Lines, 2200u);
         EXPECT_EQ(c.dwPrintJobid, 1);
         EXPECT_EQ(std::u16string(c.szHistBaseFileName), u"[%DocName]");
         EXPECT_EQ(std::u16string(c.szSentinelFile), u"sentinel.txt");
         EXPECT_EQ(c.fScaleX, 1.0f);
         EXPECT_EQ(c.bEnableEvent, 1);
       }},
      {"hideui present and empty shows every page",
       {{"save.ini", "[save]\r\npopupdialog=1\r\n"}, {"general.ini", "[general]\r\nhideui=\r\n"}}, -1,
       [](const PrinterConfig& c) {
         // A present but empty hideui gives 0, and only then does popupdialog=1 hold.
         EXPECT_EQ(c.dwHideUiFlags, 0u);
         EXPECT_EQ(c.CurPopupDialog, 1);
       }},
      {"hideui naming save and image",
       {{"save.ini", "[save]\r\npopupdialog=1\r\n"}, {"general.ini", "[general]\r\nhideui=SAVE,Image\r\n"}}, -1,
       [](const PrinterConfig& c) {
         // Names match whatever their case and may be separated by a comma: save and image
         // together give 0x30.
         EXPECT_EQ(c.dwHideUiFlags, 0x30u);
         EXPECT_EQ(c.CurPopupDialog, 1);
       }},
      {"hideui naming every page and proginfo",
       {{"save.ini", "[save]\r\npopupdialog=1\r\n"},
        {"general.ini", "[general]\r\nhideui=save image settings proginfo\r\n"}}, -1,
       [](const PrinterConfig& c) { EXPECT_EQ(c.CurPopupDialog, 2); }},
      {"fileformat 2 loads JPEG", {{"image.ini", "[image]\r\nfileformat=2\r\nimagecolor=3\r\n"}}, -1,
       [](const PrinterConfig& c) { EXPECT_EQ(c.FileFormat, FF_JPEG); }},
      {"fileformat 5 loads GIF", {{"image.ini", "[image]\r\nfileformat=5\r\n"}}, -1,
       [](const PrinterConfig& c) { EXPECT_EQ(c.FileFormat, FF_GIF); }},
      {"fileformat 9 loads TIFF", {{"image.ini", "[image]\r\nfileformat=9\r\n"}}, -1,
       [](const PrinterConfig& c) { EXPECT_EQ(c.FileFormat, FF_TIFF); }},
      {"Compression with a capital C is not compression",
       {{"image.ini", "[image]\r\nCompression=3\r\n"}}, -1,
       [](const PrinterConfig& c) { EXPECT_EQ(c.nCompressMethod, 2); }},
      {"pagenumber counts only in [tiff-fax]",
       {{"image.ini", "[image]\r\npagenumber=1\r\n[tiff-fax]\r\nlineheight=1100\r\n"}}, -1,
       [](const PrinterConfig& c) {
         // Under [image] pagenumber is not read and stays 0, while lineheight in [tiff-fax] loads
         // as 1100.
         EXPECT_EQ(c.PageNumber, 0u);
         EXPECT_EQ(c.TIFF_FX_FAX_Lines, 1100u);
       }},
      {"pagenumber inside [tiff-fax]", {{"image.ini", "[tiff-fax]\r\npagenumber=1\r\n"}}, -1,
       [](const PrinterConfig& c) { EXPECT_EQ(c.PageNumber, 1u); }},
      {"the later of two folder keys wins",
       {{"save.ini", "[save]\r\nfolder=/tmp/first\r\n[other]\r\nfolder=/tmp/second/\r\n"}}, -1,
       [](const PrinterConfig& c) { EXPECT_EQ(std::u16string(c.szHistFolder), u"/tmp/second/"); }},
      {"a folder gets its trailing slash, one character means the documents folder",
       {{"save.ini", "[save]\r\nfolder=x\r\nbasefilename=\r\n"}}, -1,
       [](const PrinterConfig& c) {
         // The one-character folder "x" is replaced by a folder under docs. Either way the folder
         // gets its trailing '/'. An empty basefilename falls back to [%DocName].
         EXPECT_EQ(str_ToUtf8(c.szHistFolder).back(), '/');
         EXPECT_NE(str_ToUtf8(c.szHistFolder).find("/docs"), std::string::npos);
         EXPECT_EQ(std::u16string(c.szHistBaseFileName), u"[%DocName]");
       }},
      {"opacity 10 loads as 30", {{"general.ini", "[general]\r\nopacity=10\r\n"}}, -1,
       [](const PrinterConfig& c) { EXPECT_EQ(c.nStatusOpacity, 30); }},
      {"opacity 300 keeps its low 8 bits", {{"general.ini", "[general]\r\nopacity=300\r\n"}}, -1,
       [](const PrinterConfig& c) { EXPECT_EQ(c.nStatusOpacity, 44); }},
      {"apptimeoutinterval 99999 loads as 3600",
       {{"app.ini", "[application]\r\napptimeoutinterval=99999\r\n"}}, -1,
       [](const PrinterConfig& c) { EXPECT_EQ(c.bAppWaitTimeout, 3600u); }},
      {"a text file folder gets document", {{"text.ini", "[text]\r\nfile=/srv/out/\r\n"}}, -1,
       [](const PrinterConfig& c) { EXPECT_EQ(std::u16string(c.szTextFileName), u"/srv/out/document"); }},
      {"JPEG with imagecolor 0 loads true colour",
       {{"image.ini", "[image]\r\nfileformat=2\r\nimagecolor=0\r\n"}}, -1,
       [](const PrinterConfig& c) {
         // With JPEG, imagecolor 0 is raised to 3.
         EXPECT_EQ(c.FileFormat, FF_JPEG);
         EXPECT_EQ(c.ImageColor, 3u);
       }},
      {"JPEG for a driver without colour ends as TIFF G4",
       {{"image.ini", "[image]\r\nfileformat=2\r\nimagecolor=0\r\npagetype=1\r\ncompression=5\r\n"}}, 0,
       [](const PrinterConfig& c) {
         // Load(0) turns JPEG into TIFF. The page type, compression and colour are then reset to
         // 0, 2 and 0, whatever image.ini says.
         EXPECT_EQ(c.FileFormat, FF_TIFF);
         EXPECT_EQ(c.nFilePageType, 0);
         EXPECT_EQ(c.nCompressMethod, 2);
         EXPECT_EQ(c.ImageColor, 0u);
       }},
      {"repair rules",
       {{"save.ini", "[save]\r\npopupdialog=7\r\nfilexistact=-1\r\nfilenameindex=4294967290\r\n"},
        {"image.ini", "[image]\r\npagetype=3\r\ncompression=7\r\nrowsperstrip=9\r\nqfactor=150\r\n"
                      "imagecolor=9\r\njpgsubsampling=3\r\n[tiff-fax]\r\nfillorder=0\r\nfaxmode=5\r\nfaxdpi=2\r\n"},
        {"general.ini", "[general]\r\nstartdlgindex=9\r\nstartsubdlgindex=9\r\nsentinelfile=  s.txt  \r\n"},
        {"text.ini", "[text]\r\nencoding=word\r\nlinebreaks=7\r\nfile= /x/\r\n"},
        {"advimage.ini", "[rotate]\r\nangle=45\r\n[flip]\r\ntype=5\r\n[scale]\r\ntype=1\r\nhorizontal=0.5\r\nvertical=7.25\r\n"},
        {"paper.ini", "[paper]\r\nunit=5\r\n"}},
       -1,
       [](const PrinterConfig& c) {
         EXPECT_EQ(c.CurPopupDialog, 2);  // hideui absent
         EXPECT_EQ(c.dwFileExistAction, 0);
         // 4294967290 is above the highest index allowed and comes back as 4294967280.
         EXPECT_EQ(c.dwCurFileIndex, 4294967280u);
         EXPECT_EQ(c.nFilePageType, 0);
         EXPECT_EQ(c.nCompressMethod, 0);
         EXPECT_EQ(c.nRowsPerStrip, 0);
         // Values outside their ranges are replaced. qfactor 150 gives 100, jpgsubsampling 3 gives
         // 1 and fillorder 0 gives 2.
         EXPECT_EQ(c.nQFactor, 100);
         EXPECT_EQ(c.ImageColor, 3u);
         EXPECT_EQ(c.dwJpgSubsampling, 1);
         EXPECT_EQ(c.TIFF_ReverseBitOrder, 2);
         EXPECT_EQ(c.dwFaxMode, 1);
         EXPECT_EQ(c.TIFF_FX_FAX_DPI, 0u);
         // startdlgindex 9 gives 3, and startsubdlgindex 9 gives 7.
         EXPECT_EQ(c.nStartDlgIndex, 3);
         EXPECT_EQ(c.dwCurSubDlgIndex, 7u);
         // Blanks around the sentinel file name are trimmed.
         EXPECT_EQ(std::u16string(c.szSentinelFile), u"s.txt");
         EXPECT_EQ(c.dwTextEncoding, 0u);  // a word reads as 0, which is valid
         EXPECT_EQ(c.dwLineBreaks, 0u);
         EXPECT_EQ(std::u16string(c.szTextFileName), u" /x/");  // begins with a blank: unchanged
         // The 45-degree angle gives 0, and flip type 5 gives 1.
         EXPECT_EQ(c.dwRotateAngle, 0);
         EXPECT_EQ(c.dwFlipType, 1u);
         // Scale type 1 keeps a factor between bounds: 0.5 becomes 1.0 and 7.25 becomes 3.0. Paper
         // unit 5 becomes 2.
         EXPECT_EQ(c.fScaleX, 1.0f);
         EXPECT_EQ(c.fScaleY, 3.0f);
         EXPECT_EQ(c.dwPaperUnit, 2);
       }},
      {"compression consistency",
       {{"image.ini", "[image]\r\nfileformat=1\r\nimagecolor=2\r\ncompression=2\r\n"}}, -1,
       [](const PrinterConfig& c) { EXPECT_EQ(c.nCompressMethod, 3); }},
      {"RLE8 for a 256-colour BMP",
       {{"image.ini", "[image]\r\nfileformat=0\r\nimagecolor=1\r\ncompression=4\r\n"}}, -1,
       [](const PrinterConfig& c) { EXPECT_EQ(c.nCompressMethod, 20); }},
      {"GIF at most greyscale", {{"image.ini", "[image]\r\nfileformat=5\r\nimagecolor=3\r\n"}}, -1,
       [](const PrinterConfig& c) { EXPECT_EQ(c.ImageColor, 2u); }},
      {"enable keys by the platform reader, event and message keys only in their sections",
       {{"watermark.ini", "[Watermark]\r\nENABLE = 1\r\n"},
        {"email.ini", "[other]\r\nenable=1\r\n"},
        {"event.ini", "[event]\r\nenable=0\r\nstartdoc=Global\\job\r\n[x]\r\nenddoc=nope\r\n"},
        {"message.ini", "[message]\r\nenable=1\r\nmsgname=TrevnDone\r\n"}},
       -1,
       [](const PrinterConfig& c) {
         // Section and key names match whatever their case, and blanks around '=' are skipped. An
         // enable key outside its section is not read.
         EXPECT_EQ(c.bEnableWatermark, 1u);
         EXPECT_EQ(c.bEnableEmail, 0u);
         EXPECT_EQ(c.bEnableEvent, 0);
         // Event keys count only in [event], so enddoc in [x] leaves szEventEndDoc empty.
         EXPECT_EQ(std::u16string(c.szEventStartDoc), u"Global\\job");
         EXPECT_EQ(std::u16string(c.szEventEndDoc), u"");
         EXPECT_EQ(c.bEnableMessagInterface, 1u);
         EXPECT_EQ(std::u16string(c.szMsgName), u"TrevnDone");
       }},
      {"fractions and u8 fields",
       {{"advimage.ini", "[scale]\r\ntype=0\r\nhorizontal= 0.2500\r\nvertical=-1.5e1\r\n[crop]\r\nunit=258\r\n"}}, -1,
       [](const PrinterConfig& c) {
         // A leading blank and an exponent are read: " 0.2500" is 0.25 and "-1.5e1" is -15.
         EXPECT_EQ(c.fScaleX, 0.25f);
         EXPECT_EQ(c.fScaleY, -15.0f);
         // The crop unit keeps its low 8 bits: 258 is 256 + 2, so 2 is loaded. opacity 300 gives
         // 44 the same way.
         EXPECT_EQ(c.nCropUnit, 2);
       }},
  };
  for (const Case& c : cases) {
    // A fresh TestEnv for each case, so no file from an earlier case is read.
    TestEnv env;
    for (const auto& [name, text] : c.files) WriteUtf16(Dir(env) + "/" + name, text);
    SCOPED_TRACE(c.name);
    c.check(Load(c.color));
  }
}

TEST(Settings, ServerReaderBuffersAndEncodings) {
  TestEnv env;
  // an ANSI file is read as well; a value past the section's 1024 characters is not seen
  std::string filler = "[save]\r\n";
  // Keys 0 to 9 take 20 characters and keys 10 to 59 take 21, 1250 in all. That pushes
  // filenameindex past the section's 1024 characters, so the index keeps its default of 1.
  for (int i = 0; i < 60; ++i) filler += "unknownkey" + std::to_string(i) + "=xxxxxx\r\n";
  filler += "filenameindex=77\r\n";
  // substr(8) drops the filler's own "[save]\r\n", so the file holds one section. The single byte
  // before "_" is read in the ANSI code page as é.
  WriteText(Dir(env) + "/save.ini", "[save]\r\nbasefilename=caf\xE9_[%Page]\r\n" + filler.substr(8));
  PrinterConfig c = Load();
  EXPECT_EQ(std::u16string(c.szHistBaseFileName), u"café_[%Page]");
  EXPECT_EQ(c.dwCurFileIndex, 1u);
  // section names beyond 260 characters are not seen
  std::string many;
  // Thirty headers of 16 or 17 characters each exceed 260 characters in all. A [general] after
  // them is not seen and opacity keeps 40; placed first, it loads as 77.
  for (int i = 0; i < 30; ++i) many += "[section_number_" + std::to_string(i) + "]\r\n";
  WriteUtf16(Dir(env) + "/general.ini", many + "[general]\r\nopacity=77\r\n");
  EXPECT_EQ(Load().nStatusOpacity, 40);
  WriteUtf16(Dir(env) + "/general.ini", "[general]\r\nopacity=77\r\n" + many);
  EXPECT_EQ(Load().nStatusOpacity, 77);
}

TEST(Settings, FactoryCopiesAndTheReadOnlyRule) {
  TestEnv env;
  // A factory copy in the installation's default folder, made read-only, is copied into the
  // settings folder on the first load. fileformat 4 there loads as FF_PDF.
  WriteText(env.InstallDir() + "/default/image.ini", "[image]\r\nfileformat=4\r\n");
  ::chmod((env.InstallDir() + "/default/image.ini").c_str(), 0444);
  PrinterConfig c = Load();
  EXPECT_EQ(c.FileFormat, FF_PDF);
  EXPECT_TRUE(fs_FileExists(str_FromUtf8(Dir(env) + "/image.ini")));
  EXPECT_FALSE(fs_IsReadOnly(str_FromUtf8(Dir(env) + "/image.ini")));  // attributes normal

  // a read-only save.ini becomes writable on the next load without readonly.ini
  const std::string save = Dir(env) + "/save.ini";
  // The save.ini written here is made writable by the next load while no readonly.ini exists.
  WriteUtf16(save, "[save]\r\nbasefilename=fixed\r\n");
  ::chmod(save.c_str(), 0444);
  Load();
  EXPECT_FALSE(fs_IsReadOnly(str_FromUtf8(save)));

  // with readonly.ini it stays read-only and saving does not change it
  WriteText(Dir(env) + "/readonly.ini", "");
  ::chmod(save.c_str(), 0444);
  // An empty readonly.ini is enough: save.ini stays read-only, the save fails and the stored name
  // stays "fixed".
  c = Load();
  EXPECT_TRUE(fs_IsReadOnly(str_FromUtf8(save)));
  str_Copy(c.szHistBaseFileName, u"changed");
  EXPECT_FALSE(cfg_SaveFile(kPrinter, &c, CFG_SAVE));
  EXPECT_EQ(std::u16string(Load().szHistBaseFileName), u"fixed");
}

TEST(Settings, SaveIfChangedAndTheWriters) {
  TestEnv env;
  PrinterConfig c = Load();
  c.FileFormat = FF_JPEG;
  c.ImageColor = 3;
  c.dwCurFileIndex = 4294967280u;
  c.fScaleX = 1.5f;
  ASSERT_TRUE(cfg_SaveFile(kPrinter, &c, CFG_IMAGE));
  ASSERT_TRUE(cfg_SaveFile(kPrinter, &c, CFG_SAVE));
  ASSERT_TRUE(cfg_SaveFile(kPrinter, &c, CFG_ADVIMAGE));
  const std::string image = Dir(env) + "/image.ini";
  std::vector<uint8_t> bytes = ReadBytes(image);
  // The writers begin each file with the UTF-16LE mark FF FE.
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes[1], 0xFE);
  std::string text = ReadUtf16(image);
  // JPEG is stored as 2; keys in the writer's order, fax keys in [tiff-fax]
  EXPECT_EQ(text.rfind("[image]\r\nfileformat=2\r\nimagecolor=3\r\ncompression=", 0), 0u);
  EXPECT_NE(text.find("[tiff-fax]\r\npagenumber=0\r\ndatetime=1\r\n"), std::string::npos);
  EXPECT_EQ(text.find("interleaved"), std::string::npos);  // never written
  // 4294967280 is written as its signed 32-bit value, 4294967280 − 4294967296 = −16, and loads
  // back as 4294967280.
  EXPECT_NE(ReadUtf16(Dir(env) + "/save.ini").find("filenameindex=-16"), std::string::npos);
  EXPECT_NE(ReadUtf16(Dir(env) + "/advimage.ini").find("[scale]\r\nenable=0\r\ntype=1\r\nhorizontal= 1.5000"),
            std::string::npos);
  PrinterConfig back = Load();
  EXPECT_EQ(back.FileFormat, FF_JPEG);
  EXPECT_EQ(back.dwCurFileIndex, 4294967280u);
  EXPECT_EQ(back.fScaleX, 1.5f);

  // saving values equal to the file's leaves it untouched
  const time_t before = MTime(image);
  // The pause makes a rewrite visible in the nanosecond mtime. The save with unchanged values
  // leaves the time as it was. A changed nQFactor rewrites the file.
  usleep(20000);
  EXPECT_TRUE(cfg_SaveFile(kPrinter, &back, CFG_IMAGE));
  EXPECT_EQ(MTime(image), before);
  back.nQFactor = 50;
  EXPECT_TRUE(cfg_SaveFile(kPrinter, &back, CFG_IMAGE));
  EXPECT_NE(MTime(image), before);

  // single-key writers create a missing file with the mark FF FE
  c.bMemResident = 1;
  // A single-key write creates the missing general.ini with the mark FF FE. bMemResident is stored
  // as trevnsrvresident under [general].
  ASSERT_TRUE(cfg_WriteField(kPrinter, &c, CFG_FIELD(bMemResident)));
  EXPECT_EQ(ReadBytes(Dir(env) + "/general.ini")[0], 0xFF);
  EXPECT_NE(ReadUtf16(Dir(env) + "/general.ini").find("[general]\r\ntrevnsrvresident=1"), std::string::npos);
  // cfg_StoreFileIndex writes filenameindex directly, and the next load reads 8.
  cfg_StoreFileIndex(kPrinter, 8);
  EXPECT_EQ(Load().dwCurFileIndex, 8u);
}

TEST(Settings, SecretFilesAreForTheirOwnerOnly) {
  TestEnv env;
  PrinterConfig c = Load();
  c.bEnableEmail = 1;
  ASSERT_TRUE(cfg_WriteField(kPrinter, &c, CFG_FIELD(bEnableEmail)));
  struct stat st;
  ASSERT_EQ(::stat((Dir(env) + "/email.ini").c_str(), &st), 0);
  // email.ini is created with mode 0600, and a rewrite after a chmod to 0644 sets 0600 again.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::chmod((Dir(env) + "/email.ini").c_str(), 0644);  // rewritten: owner-only again
  ASSERT_TRUE(cfg_WriteField(kPrinter, &c, CFG_FIELD(bEnableEmail)));
  ASSERT_EQ(::stat((Dir(env) + "/email.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Load().bEnableEmail, 1u);
}

TEST(Settings, PasswordStoredForm) {
  struct Case {
    std::u16string password;
  } cases[] = {{u"secret"}, {u"päss wörd €"}, {u"x"}, {std::u16string(200, u'z')}};
  for (const Case& c : cases) {
    std::u16string stored = cfg_EncodePassword(c.password);
    // Each stored form begins with eight asterisks and decodes back to its input, from one
    // character to 200.
    EXPECT_EQ(stored.substr(0, 8), u"********");
    EXPECT_EQ(cfg_DecodePassword(stored), c.password);
  }
  // "a" is 61 00: XOR with positions 0 and 1 gives 61 01, Base64 "YQE="
  EXPECT_EQ(cfg_EncodePassword(u"a"), u"********YQE=");
  // The empty password is stored empty. Text without the eight asterisks decodes to itself.
  EXPECT_EQ(cfg_EncodePassword(u""), u"");
  EXPECT_EQ(cfg_DecodePassword(u"plain text"), u"plain text");
}

TEST(Settings, IniWriterKeepsTheFile) {
  TestEnv env;
  const std::u16string path = str_FromUtf8(env.Root() + "/t.ini");
  WriteText(env.Root() + "/t.ini", "; comment\r\n[A]\r\nx=1\r\n\r\n[b]\r\ny=2\r\n");
  // Sections and keys match whatever their case: "a"/"X" replaces x=1 inside [A] and takes the
  // key's new spelling. z=3 goes to the end of that section, before its blank line. The new [c] is
  // appended after a blank line.
  ASSERT_TRUE(ini_WriteString(path, u"a", u"X", u"10"));
  ASSERT_TRUE(ini_WriteString(path, u"a", u"z", u"3"));
  ASSERT_TRUE(ini_WriteString(path, u"c", u"k", u"v"));
  std::vector<uint8_t> b = ReadBytes(env.Root() + "/t.ini");
  EXPECT_EQ(std::string(b.begin(), b.end()),
            "; comment\r\n[A]\r\nX=10\r\nz=3\r\n\r\n[b]\r\ny=2\r\n\r\n[c]\r\nk=v\r\n");  // stays ANSI
  // After this entry, reading y from [B] gives the default -5.
  ASSERT_TRUE(ini_WriteEntries(path, {IniEntry{u"b", u"y", u"", true}}));
  IniFile f = ini_Load(path);
  EXPECT_EQ(ini_GetInt(f, u"B", u"y", -5), -5);
  EXPECT_EQ(ini_GetInt(f, u"a", u"x", 0), 10);
  EXPECT_EQ(ini_GetInt(f, u"a", u"missing", 42), 42);
  WriteText(env.Root() + "/h.ini", "[s]\r\nhex=0x1F\r\nneg= -3x\r\nword=abc\r\n");
  IniFile h = ini_Load(str_FromUtf8(env.Root() + "/h.ini"));
  // "0x1F" is read as hex 31. " -3x" gives -3 despite the blank and trailing junk. "abc" gives 0,
  // not the default, so the default holds only for a missing key.
  EXPECT_EQ(ini_GetInt(h, u"s", u"hex", 0), 31);
  EXPECT_EQ(ini_GetInt(h, u"s", u"neg", 0), -3);
  EXPECT_EQ(ini_GetInt(h, u"s", u"word", 9), 0);
}

// Values written by hand that the settings do not take as written: each job's log names the
// file, section and key, the value written and the value used. Valid values and keys the
// files do not hold go without a word.
TEST(Settings, ValuesNotTakenAsWrittenAreLoggedForEveryJob) {
  // Valid values draw no line: fileformat=1, rowsperstrip=1, startdlgindex=" 2 " with blanks, the
  // index 4294967280, and vertical=2.5.
  TestEnv env;
  const std::string dir = Dir(env);
  WriteUtf16(dir + "/image.ini",
             "[image]\r\nfileformat=1\r\nqfactor=300\r\npagetype=7\r\nimagecolor=abc\r\nrowsperstrip=1\r\n");
  WriteUtf16(dir + "/general.ini", "[general]\r\nopacity=20\r\nstartdlgindex= 2 \r\n");
  WriteUtf16(dir + "/save.ini", "[save]\r\nfilenameindex=4294967280\r\nfilexistact=2x\r\nfolder=" + env.Root() + "/out\r\n");
  WriteUtf16(dir + "/advimage.ini", "[scale]\r\ntype=1\r\nhorizontal=5\r\nvertical=2.5\r\n[rotate]\r\nangle=45\r\n");
  // UTF-16 without its mark reads as nothing
  const std::u16string text = u"[text]\r\nenabletextout=1\r\n";
  // Written without the FF FE mark, so text.ini is not read, and bTextFileEnable keeps its default
  // of 0.
  WriteBytes(dir + "/text.ini", text.data(), text.size() * 2);
  // files not read as they are read; then the values, in the order of the files
  const std::vector<std::string> want = {
      "settings: " + dir + "/text.ini holds UTF-16 text without the byte-order mark FF FE: its keys are not read and "
      "keep their defaults",
      "settings: " + dir + "/save.ini [save] filexistact=2x is not a valid value: 2 is used",
      "settings: " + dir + "/image.ini [image] qfactor=300 is not a valid value: 44 is used",
      "settings: " + dir + "/image.ini [image] pagetype=7 is not a valid value: 0 is used",
      "settings: " + dir + "/image.ini [image] imagecolor=abc is not a valid value: 0 is used",
      "settings: " + dir + "/general.ini [general] opacity=20 is not a valid value: 30 is used",
      "settings: " + dir + "/advimage.ini [scale] horizontal=5 is not a valid value: 3.0000 is used",
      "settings: " + dir + "/advimage.ini [rotate] angle=45 is not a valid value: 0 is used",
  };
  JobDriver drv;
  // Two jobs show that the lines come with every job, not only the first.
  for (int job = 0; job < 2; ++job) {
    SCOPED_TRACE(job);
    env.ClearLog();
    ASSERT_EQ(drv.StartDoc(u"report").cancelled, 0u);
    std::vector<std::string> got;
    for (const std::string& line : env.LogLines())
      if (line.rfind("settings: ", 0) == 0) got.push_back(line);
    EXPECT_EQ(got, want);
    // qfactor 300 is used as 44, 300 − 256, and is not replaced by 100, as the log line says.
    EXPECT_EQ(g_printercfg.nQFactor, 44);
    EXPECT_EQ(g_printercfg.bTextFileEnable, 0u);
    ASSERT_EQ(drv.EndDoc().cancelled, 0u);
  }
  // settings the files do not hold, or hold as they should, give no line
  WriteUtf16(dir + "/image.ini", "[image]\r\nqfactor=100\r\n");
  // With image.ini holding only a valid qfactor and the other files gone, no settings line is
  // written.
  for (const char* file : {"general.ini", "save.ini", "advimage.ini", "text.ini"}) ::unlink((dir + "/" + file).c_str());
  env.ClearLog();
  ASSERT_EQ(drv.StartDoc(u"report").cancelled, 0u);
  EXPECT_FALSE(LogHasLineWith(env, {"settings: "}));
  drv.EndDoc();
}

// A settings file of more than 1 MiB is neither read nor rewritten: its keys keep their
// defaults, and the log says so.
TEST(Settings, FilesOverOneMebibyteAreRefused) {
  TestEnv env;
  const std::string save = Dir(env) + "/save.ini";
  // exactly the limit is read
  std::string head = "[save]\r\nbasefilename=big\r\n;";
  // The mark takes 2 bytes and each character 2 more. 27 characters of head plus INI_MAX_BYTES/2 −
  // 28 fillers come to INI_MAX_BYTES exactly.
  WriteUtf16(save, head + std::string(INI_MAX_BYTES / 2 - 1 - head.size(), 'x'));
  ASSERT_EQ(ReadBytes(save).size(), INI_MAX_BYTES);
  EXPECT_EQ(std::u16string(Load().szHistBaseFileName), u"big");
  // one byte more is not
  WriteUtf16(save, head + std::string(INI_MAX_BYTES / 2 - 1 - head.size(), 'x') + "\n");
  ASSERT_GT(ReadBytes(save).size(), INI_MAX_BYTES);
  EXPECT_EQ(std::u16string(Load().szHistBaseFileName), u"[%DocName]");
  // a file of 50 MB: refused at once, its defaults used, the server's log names it
  ASSERT_EQ(::truncate(save.c_str(), 50 << 20), 0);
  IniFile f = ini_Load(str_FromUtf8(save));
  EXPECT_TRUE(f.bExists);
  EXPECT_TRUE(f.bTooLarge);
  EXPECT_TRUE(f.sections.empty());
  cfg_LoadAll(kPrinter, &g_printercfg, nullptr);
  EXPECT_EQ(std::u16string(g_printercfg.szHistBaseFileName), u"[%DocName]");
  EXPECT_TRUE(env.LogHas("settings: " + save + " holds more than 1048576 bytes: it is not read, its keys keep their defaults"));
  // and the writers leave it as it is
  EXPECT_FALSE(cfg_WriteField(kPrinter, &g_printercfg, CFG_FIELD(dwCurFileIndex)));
  EXPECT_FALSE(ini_WriteString(str_FromUtf8(save), u"save", u"folder", u"/tmp"));
  struct stat st;
  ASSERT_EQ(::stat(save.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 50 << 20);
}

// The settings folders this system creates are for their owner only, whatever the umask;
// folders that exist keep their modes.
TEST(Settings, NewSettingsFoldersAreForTheirOwnerOnly) {
  auto modeOf = [](const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
  };
  // Two umasks: 022 and 0 both give new folders mode 0700, while the existing .config keeps its
  // 0755.
  for (mode_t mask : {mode_t(022), mode_t(0)}) {
    TestEnv env;
    const std::string config = env.Root() + "/home/.config";
    ::chmod(config.c_str(), 0755);
    const mode_t old = ::umask(mask);
    const std::u16string path = cfg_GetSettingsPath(kPrinter, u"save.ini");
    EXPECT_EQ(str_ToUtf8(path), Dir(env) + "/save.ini");
    EXPECT_EQ(modeOf(config + "/doredevezizuz50"), 0700u) << "umask " << mask;
    EXPECT_EQ(modeOf(Dir(env)), 0700u) << "umask " << mask;
    EXPECT_EQ(modeOf(config), 0755u);
    // a folder the administrator made keeps its mode
    ::chmod(Dir(env).c_str(), 0750);
    // A load and an index store, both after the folder's mode was set to 0750, leave it at 0750.
    cfg_LoadAll(kPrinter, &g_printercfg, nullptr);
    cfg_StoreFileIndex(kPrinter, 5);
    EXPECT_EQ(modeOf(Dir(env)), 0750u);
    ::umask(old);
  }
}

// A printer name is a name: one that would climb out of the settings folder, or reach into
// another, has no settings path, and nothing is created for it.
TEST(Settings, PrinterNamesThatArePathsHaveNoSettingsFolder) {
  struct Case {
    const char16_t* name;
    bool ok;
  } cases[] = {
      {u"Lum Quillet Fax", true}, {u"..fax", true},  {u"Fax (2)", true}, {u"", false},
      {u".", false},              {u"..", false},    {u"../../x", false}, {u"a/b", false},
      {u"a\\b", false},           {u"<b>x</b>", false}, {u"a\nb", false},
  };
  for (const Case& c : cases) {
    TestEnv env;
    const std::string name = str_ToUtf8(c.name);
    // "..fax" and "Fax (2)" are names. Empty, ".", "..", any slash or backslash, markup and a line
    // break are not, and those get an empty settings path.
    EXPECT_EQ(cfg_IsPrinterName(c.name), c.ok) << name;
    EXPECT_EQ(!cfg_GetSettingsPath(c.name, u"general.ini").empty(), c.ok) << name;
    if (!c.ok) {
      // only the settings root may exist, holding nothing
      const std::string root = env.Root() + "/home/.config/doredevezizuz50";
      // The settings root may have been created, but it must hold nothing for a rejected name.
      EXPECT_TRUE(!fs_DirExists(str_FromUtf8(root)) || std::filesystem::is_empty(root)) << name;
    }
  }
}
