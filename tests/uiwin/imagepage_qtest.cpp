// The Image page, its format sub-pages, the fax options dialog and the Processing sub-page,
// against a private settings folder.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <set>

#include "output/formats.h"
#include "sheet.h"
#include "testenv.h"

namespace {

namespace fsys = std::filesystem;

const char* const kPrinter = "Lum Quillet Fax";

// Looks a control up by its object name, which is the decimal id, so Find(page, 1036) finds the
// child named "1036". A missing control records a non-fatal failure naming the id and returns
// nullptr, so the test goes on and reports every missing id instead of stopping at the first.
template <typename T = QWidget>
T* Find(const QWidget* root, int id) {
  // A null root gives nullptr without a search. Chained lookups, such as a sub-page that was not
  // found, then add failures instead of crashing here.
  T* w = root ? root->findChild<T*>(QString::number(id)) : nullptr;
  EXPECT_NE(w, nullptr) << "control " << id;
  return w;
}

// False when the control is missing or is not a QAbstractButton, because findChild with that type
// skips other widgets. A missing radio therefore fails both EXPECT_TRUE and a passing EXPECT_FALSE
// gets its own failure from Find.
bool Checked(const QWidget* root, int id) {
  auto* b = Find<QAbstractButton>(root, id);
  return b && b->isChecked();
}

// False for a missing control, so an id absent from the page cannot pass an EXPECT_FALSE silently,
// since Find has already recorded the failure.
bool Enabled(const QWidget* root, int id) {
  QWidget* w = Find(root, id);
  return w && w->isEnabled();
}

// click() fires the same signals as a user's click, so the page's handlers run and dependent
// controls update. Checkable radios become checked, and a missing control is skipped after Find
// reports it.
void Click(const QWidget* root, int id) {
  if (auto* b = Find<QAbstractButton>(root, id)) b->click();
}

// The keys of an INI file in file order, as "section.key=value".
std::vector<std::string> Keys(const std::string& path) {
  // Lines are collected in file order, so tests can check that existing keys keep their place and
  // new ones are appended.
  std::vector<std::string> out;
  std::string section;
  std::istringstream in(ReadUtf16(path));
  std::string line;
  while (std::getline(in, line)) {
    // The files are written with "\r\n" while getline splits on '\n' only, so the trailing '\r'
    // would otherwise end up in every value.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Takes the text between '[' and ']' as the section. For "[tiff-fax]", find gives 9, so the
    // length is 8 and the section is "tiff-fax". A line such as "; edited by hand" has no '=' and
    // is skipped, as is "[]" (size 2).
    if (line.size() > 2 && line[0] == '[') section = line.substr(1, line.find(']') - 1);
    else if (line.find('=') != std::string::npos) out.push_back(section + "." + line);
  }
  return out;
}

// Keeps only "section.key", each followed by a space, so "image.fileformat=1" becomes
// "image.fileformat ". An empty list gives "", and one expected string can check the names and
// their order while ignoring the values.
std::string KeyNames(const std::vector<std::string>& keys) {
  std::string s;
  for (const std::string& k : keys) s += k.substr(0, k.find('=')) + " ";
  return s;
}

// gtest builds a new fixture for each test, so each test gets its own TestEnv and settings folder.
class ImagePageTest : public ::testing::Test {
 protected:
  TestEnv env{""};

  std::string Dir() const { return env.SettingsDir(kPrinter); }
  std::string Path(const std::string& file) const { return Dir() + "/" + file; }
  // Creates the folder first, because the first Write of a test runs before anything exists. The
  // text goes through WriteUtf16, the same encoding ReadUtf16 reads back in Keys.
  void Write(const std::string& file, const std::string& text) {
    fsys::create_directories(Dir());
    WriteUtf16(Path(file), text);
  }
  // Every file of the settings folder with its bytes.
  std::map<std::string, std::vector<uint8_t>> Snapshot() const {
    // A folder that does not exist yet gives an empty map, so Changed works for tests that start
    // with no files.
    std::map<std::string, std::vector<uint8_t>> files;
    if (fsys::exists(Dir()))
      for (const auto& e : fsys::directory_iterator(Dir())) files[e.path().filename().string()] = ReadBytes(e.path().string());
    return files;
  }
  // A file counts as changed when it is new, when its bytes differ, or when it is gone. With
  // before {a, b} and after {a changed, c}, the result is {a, b, c}.
  std::set<std::string> Changed(const std::map<std::string, std::vector<uint8_t>>& before) const {
    std::set<std::string> changed;
    const auto after = Snapshot();
    for (const auto& [name, bytes] : after)
      if (!before.count(name) || before.at(name) != bytes) changed.insert(name);
    for (const auto& [name, bytes] : before)
      if (!after.count(name)) changed.insert(name);
    return changed;
  }

  // The printer name, form and resolution are set before load(), so the record loads with kPrinter
  // and A4 at 200 x 200 dpi in place. Passing colour = false gives the shorter format list.
  std::unique_ptr<SheetRecord> Record(bool colour = true) {
    auto rec = std::make_unique<SheetRecord>();
    str_Copy(rec->sheet.strPrinterName, str_FromUtf8(kPrinter).c_str());
    str_Copy(rec->sheet.strFormName, u"A4");
    rec->sheet.dwXDpi = 200;
    rec->sheet.dwYDpi = 200;
    rec->sheet.bCanSupportColor = colour;
    rec->load();
    return rec;
  }

  // What the server loads from the folder.
  PrinterConfig Loaded() const {
    // Returns a copy of a fresh load, so each call reads the folder as it is now. Tests call it
    // after apply() to see what was written.
    auto cfg = std::make_unique<PrinterConfig>();
    cfg_LoadAll(str_FromUtf8(kPrinter).c_str(), cfg.get(), nullptr);
    return *cfg;
  }
};

// The page has no parent, so the returned unique_ptr is its only owner and destroys it at the end
// of the test.
std::unique_ptr<SheetPage> ImagePage(SheetRecord& rec) { return std::unique_ptr<SheetPage>(MakeImagePage(rec, nullptr)); }

QComboBox* Formats(const SheetPage& page) { return Find<QComboBox>(&page, 1036); }

// A format's sub-page, after choosing it in the list.
QWidget* SubPageOf(const SheetPage& page, int format) {
  // Sub-page ids indexed by the list row. The test cases use the same FF_ constant as the row and
  // as the index here (FF_PDF gives 139, FF_TIFF 131), which fits the seven-entry list of a colour
  // printer. The index is set first so the page switches formats before the lookup.
  static const int kTemplates[] = {132, 131, 140, 141, 139, 133, 142};
  Formats(page)->setCurrentIndex(format);
  return Find(&page, kTemplates[format]);
}

TEST_F(ImagePageTest, LoadsTheChosenFormatFromTheFolder) {
  // Writes the stored code 4 for fileformat. The page turns it into the list row FF_PDF, which is
  // why the loop test converts with fmt_ToStored.
  Write("image.ini", "[image]\r\nfileformat=4\r\nimagecolor=3\r\npagetype=1\r\nqfactor=60\r\n");
  auto rec = Record();
  auto page = ImagePage(*rec);
  EXPECT_EQ(Formats(*page)->count(), 7);
  EXPECT_EQ(Formats(*page)->currentIndex(), FF_PDF);
  EXPECT_EQ(Formats(*page)->currentText(), "PDF");
  QWidget* pdf = Find(page.get(), 139);
  EXPECT_TRUE(Checked(pdf, 1189));
  EXPECT_EQ(Find<QComboBox>(pdf, 1200)->currentIndex(), 1);
  EXPECT_EQ(Find<QSpinBox>(pdf, 1230)->value(), 60);
  EXPECT_TRUE(Enabled(pdf, 1230));
  // A4 at 200 dpi: 1653 pixels rounded up to a multiple of 4
  EXPECT_EQ(Find<QLabel>(pdf, 1228)->text(), "A4, 200 x 200 DPI, 1656 x 2338 pixels");
  // The PDF sub-page shows the size in its own label, which is why the page's status label stays
  // empty here.
  EXPECT_EQ(Find<QLabel>(page.get(), 1149)->text(), "");
}

TEST_F(ImagePageTest, APrinterWithoutColourListsFiveFormatsAndShowsJpegAsBlackAndWhiteTiff) {
  Write("image.ini", "[image]\r\nfileformat=2\r\nimagecolor=3\r\n");
  // No colour support: two formats drop out of the list, and a stored JPEG choice opens on the
  // TIFF sub-page in black and white with G4.
  auto rec = Record(false);
  auto page = ImagePage(*rec);
  EXPECT_EQ(Formats(*page)->count(), 5);
  EXPECT_EQ(Formats(*page)->currentIndex(), FF_TIFF);
  QWidget* tiff = Find(page.get(), 131);
  EXPECT_TRUE(Checked(tiff, 1144));
  EXPECT_TRUE(Checked(tiff, 2028));  // G4
  // The other colour modes are disabled, since the printer cannot deliver colour.
  for (int id : {1145, 1146, 1147}) EXPECT_FALSE(Enabled(tiff, id)) << id;
  // 1-bit pages at 200 dpi: the width is a multiple of 32
  EXPECT_EQ(Find<QLabel>(page.get(), 1149)->text(), "A4, 200 x 200 DPI, 1664 x 2338 pixels");
}

// Colour modes and compressions: each case starts from image.ini's values, chooses a colour
// mode on the format's sub-page and checks which controls are on, and the compression.
struct EnableCase {
  // Also used as the list row and the index into SubPageOf's table.
  int format;
  // Written into image.ini raw, as stored codes rather than constants.
  int storedColour, storedCompression;
  int colourId;         // radio clicked (0: none)
  int checkedColourId;  // radio checked after it
  int checkedMethodId;  // TIFF: compression radio checked (0: not checked)
  std::vector<int> enabled, disabled;
};

TEST_F(ImagePageTest, EnablingFollowsFormatColourAndCompression) {
  const EnableCase cases[] = {
      // TIFF: the compression follows the colour; fax codings for 1 bit, JPEG for 24 bits
      {FF_TIFF, 3, 5, 1144, 1144, 2028, {2026, 2027, 2028, 2029, 2030, 2032, 1168}, {2031, 1148}},
      {FF_TIFF, 0, 2, 1146, 1146, 2029, {2026, 2029, 2030, 2032}, {2027, 2028, 2031, 1148, 1168}},
      {FF_TIFF, 0, 1, 1145, 1145, 2029, {2026, 2029, 2030, 2032}, {2027, 2028, 2031}},
      {FF_TIFF, 0, 1, 1147, 1147, 2029, {2026, 2029, 2030, 2031, 2032}, {2027, 2028, 1148, 1168}},
      {FF_TIFF, 3, 5, 0, 1147, 2031, {1148}, {1168, 2027, 2028}},
      {FF_TIFF, 3, 4, 1145, 1145, 2030, {}, {1148}},
      {FF_TIFF, 0, 6, 1147, 1147, 2032, {2031}, {1168}},
      // BMP: run-length coding for 8-bit pages only
      {FF_BMP, 0, 0, 0, 1180, 0, {1180, 1181, 1182, 1183}, {1098}},
      {FF_BMP, 0, 0, 1181, 1181, 0, {1098}, {}},
      {FF_BMP, 0, 0, 1182, 1182, 0, {1098}, {}},
      {FF_BMP, 0, 0, 1183, 1183, 0, {}, {1098}},
      // GIF takes no 24-bit pages
      {FF_GIF, 2, 0, 0, 1192, 0, {1190, 1191, 1192}, {}},
      {FF_PNG, 1, 0, 0, 1195, 0, {1194, 1195, 1196, 1197}, {}},
      // PDF: the JPEG quality serves 24-bit pages
      {FF_PDF, 3, 0, 1186, 1186, 0, {1200}, {1230, 1231}},
      {FF_PDF, 0, 0, 1188, 1188, 0, {}, {1230}},
      {FF_PDF, 0, 0, 1189, 1189, 0, {1230, 1231}, {}},
      {FF_JPEG, 3, 0, 1142, 1142, 0, {1116, 1143}, {}},
      {FF_JP2, 2, 0, 0, 1198, 0, {1198, 1199}, {}},
  };
  // Each case rewrites image.ini and builds a new record and page, so no case sees another's
  // clicks.
  for (const EnableCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format << " colour " << c.storedColour << " compression "
                                    << c.storedCompression << " click " << c.colourId);
    // fmt_ToStored turns the list constant into the code that image.ini holds. The colour and
    // compression are written as given.
    Write("image.ini", "[image]\r\nfileformat=" + std::to_string(fmt_ToStored(c.format)) + "\r\nimagecolor=" +
                           std::to_string(c.storedColour) + "\r\ncompression=" + std::to_string(c.storedCompression) + "\r\n");
    auto rec = Record();
    auto page = ImagePage(*rec);
    QWidget* sub = SubPageOf(*page, c.format);
    // A colourId of 0 checks the state as loaded, with no click.
    if (c.colourId) Click(sub, c.colourId);
    EXPECT_TRUE(Checked(sub, c.checkedColourId));
    // Non-TIFF cases use 0 here, because only TIFF has compression radios.
    if (c.checkedMethodId) {
      EXPECT_TRUE(Checked(sub, c.checkedMethodId));
    }
    for (int id : c.enabled) EXPECT_TRUE(Enabled(sub, id)) << id;
    for (int id : c.disabled) EXPECT_FALSE(Enabled(sub, id)) << id;
  }
}

TEST_F(ImagePageTest, ModesAFormatDoesNotTakeShowAsTheNearestOne) {
  struct Case {
    int format, colour, shown;
  } cases[] = {{FF_GIF, 3, 1192}, {FF_JPEG, 0, 1142}, {FF_JPEG, 1, 1142}, {FF_JP2, 0, 1198}};
  for (const Case& c : cases) {
    auto rec = Record();
    // the working copy as another sub-page may leave it; loading would repair it
    rec->cfg.FileFormat = c.format;
    rec->cfg.ImageColor = uint32_t(c.colour);
    auto page = ImagePage(*rec);
    // Picks the sub-page the same way as SubPageOf's table: 140 for GIF, 133 for JPEG and 142 for
    // JP2.
    EXPECT_TRUE(Checked(Find(page.get(), c.format == FF_GIF ? 140 : c.format == FF_JPEG ? 133 : 142), c.shown))
        << c.format << " " << c.colour;
  }
}

TEST_F(ImagePageTest, TiffStatusLineTellsWhatTheChoiceMeans) {
  auto rec = Record();
  rec->cfg.FileFormat = FF_TIFF;
  rec->cfg.ImageColor = IC_TRUECOLOR;
  rec->cfg.nCompressMethod = COMP_LZW;
  // Fax DPI mode with a fixed height of 2200 lines is set up now. It only shows at the last step,
  // when the page switches to fax sizes.
  rec->cfg.FAX_DPI_Mode_Enable = 1;
  rec->cfg.TIFF_FX_FAX_Height = 1;
  rec->cfg.TIFF_FX_FAX_Lines = 2200;
  auto page = ImagePage(*rec);
  QWidget* tiff = Find(page.get(), 131);
  QLabel* status = Find<QLabel>(page.get(), 1149);
  EXPECT_EQ(status->text(), "A4, 200 x 200 DPI, 1656 x 2338 pixels");
  Click(tiff, 2030);
  EXPECT_EQ(status->text(), "Deflate compression is not read by every TIFF reader.");
  Click(tiff, 2031);
  // 150 is above the 0 to 100 range, so the status warns that it is stored as 75. QualityRules
  // checks the stored value.
  Find<QSpinBox>(tiff, 1148)->setValue(150);
  EXPECT_EQ(status->text(), "The JPEG quality goes from 0 to 100; a larger value is stored as 75.");
  Find<QSpinBox>(tiff, 1148)->setValue(90);
  EXPECT_EQ(status->text(), "JPEG compression in TIFF is not read by every TIFF reader.");
  Click(tiff, 1144);  // black and white turns JPEG into G4
  EXPECT_EQ(status->text(), "Colour pages are reduced to black and white.");
  // Changed on the record after the page was built. The status is recomputed on the next combo
  // change below.
  rec->sheet.bCanSupportColor = 0;
  // Combo index 2 gives the strips warning, while index 1, one strip per page
  // (TheServerReadsWhatThePageWrote stores rowsperstrip=1), clears it.
  Find<QComboBox>(tiff, 1097)->setCurrentIndex(2);
  EXPECT_EQ(status->text(), "Fax programs expect one strip per page: choose it under Strips.");
  Find<QComboBox>(tiff, 1097)->setCurrentIndex(1);
  // the fax resolution, the fax width nearest 1656 at 200 dpi and the fax lines
  EXPECT_EQ(status->text(), "A4, 204 x 196 DPI, 1728 x 2200 pixels");
}

TEST_F(ImagePageTest, OkWritesImageIniAndTheStartPageOnlyAndKeepsOtherKeys) {
  // A hand-written comment line and an unknown key, mykey, which apply must both keep.
  Write("image.ini", "; edited by hand\r\n[image]\r\nfileformat=1\r\nimagecolor=0\r\ncompression=2\r\nmykey=7\r\n");
  Write("general.ini", "[general]\r\nstartdlgindex=0\r\nopacity=55\r\n");
  Write("save.ini", "[save]\r\nbasefilename=x\r\n");
  auto rec = Record();
  auto page = ImagePage(*rec);
  // Activating the page before apply makes it the start page, so general.ini gets startdlgindex=1
  // while opacity keeps 55.
  page->activated();
  Click(Find(page.get(), 131), 2032);  // LZW
  // Taken after the click and before apply, so only what apply writes counts. save.ini must stay
  // untouched.
  const auto before = Snapshot();
  page->apply();
  EXPECT_EQ(Changed(before), (std::set<std::string>{"general.ini", "image.ini"}));
  const std::vector<std::string> keys = Keys(Path("image.ini"));
  // Existing keys keep their order, and missing keys follow in the image section and then the new
  // tiff-fax section.
  EXPECT_EQ(KeyNames(keys),
            "image.fileformat image.imagecolor image.compression image.mykey image.pagetype image.rowsperstrip "
            "image.qfactor image.color2bwthreshold tiff-fax.pagenumber tiff-fax.datetime tiff-fax.forcefaxdpi "
            "tiff-fax.faxdpi tiff-fax.fillorder tiff-fax.adjustwidth tiff-fax.t4options tiff-fax.software "
            "tiff-fax.adjustheight tiff-fax.lineheight ");
  EXPECT_NE(ReadUtf16(Path("image.ini")).find("; edited by hand"), std::string::npos);
  EXPECT_EQ(Keys(Path("general.ini")), (std::vector<std::string>{"general.startdlgindex=1", "general.opacity=55"}));
  EXPECT_EQ(Loaded().nCompressMethod, COMP_LZW);

  // nothing changed: nothing written
  const auto again = Snapshot();
  auto rec2 = Record();
  auto page2 = ImagePage(*rec2);
  page2->activated();
  page2->apply();
  EXPECT_EQ(Changed(again), std::set<std::string>{});
}

TEST_F(ImagePageTest, TheServerLogTellsTheSteps) {
  // Enables the server log. The page then logs its dialog init and apply steps in the expected
  // order.
  env.WriteConfigure("logfile=@LOG@\r\ntrevnsrv=1\r\n");
  auto rec = Record();
  ImagePage(*rec)->apply();
  EXPECT_EQ(env.LogLines(), (std::vector<std::string>{"WM_INITDIALOG in DlgImageProc", "InitDlgImageProc(1)",
                                                     "InitDlgImageProc(done)", "WM_INITDIALOG done in DlgImageProc",
                                                     "PSN_APPLY in DlgImageProc", "PSN_APPLY in DlgImageProc done"}));
}

TEST_F(ImagePageTest, CancelWritesNothing) {
  Write("image.ini", "[image]\r\nfileformat=1\r\n");
  // An empty hideui value makes the sheet show every page, so the Image page, named "126", is
  // there to find.
  Write("general.ini", "[general]\r\nhideui=\r\n");  // every page shown
  auto rec = Record();
  const auto before = Snapshot();
  {
    SettingsSheet sheet(*rec);
    auto* page = sheet.findChild<SheetPage*>("126");
    ASSERT_NE(page, nullptr);
    sheet.tabs()->setCurrentWidget(page);
    Formats(*page)->setCurrentIndex(FF_PNG);
    // Clicks 1197 on the PNG sub-page (141), an edit that reject must throw away.
    Click(Find(page, 141), 1197);
    sheet.reject();
  }
  EXPECT_TRUE(rec->cancelled);
  EXPECT_EQ(Changed(before), std::set<std::string>{});
}

TEST_F(ImagePageTest, SwitchingFormatsKeepsEditsAndTheChosenFormatIsSaved) {
  auto rec = Record();
  auto page = ImagePage(*rec);
  QWidget* tiff = SubPageOf(*page, FF_TIFF);
  // 1147 with 2032 picks a colour mode and LZW, as in the enable table. The checkbox 1169 is saved
  // as TIFF_ReverseBitOrder.
  Click(tiff, 1147);
  Click(tiff, 2032);
  Find<QCheckBox>(tiff, 1169)->setChecked(false);
  QWidget* pdf = SubPageOf(*page, FF_PDF);
  Click(pdf, 1189);
  Find<QSpinBox>(pdf, 1230)->setValue(40);
  // Switching back must show the TIFF edits again. Each sub-page keeps its own controls, and only
  // the format current at apply time is saved.
  tiff = SubPageOf(*page, FF_TIFF);
  EXPECT_TRUE(Checked(tiff, 1147));
  EXPECT_TRUE(Checked(tiff, 2032));
  EXPECT_FALSE(Checked(tiff, 1169));
  page->apply();
  const PrinterConfig c = Loaded();
  EXPECT_EQ(c.FileFormat, FF_TIFF);
  EXPECT_EQ(c.ImageColor, IC_TRUECOLOR);
  EXPECT_EQ(c.nCompressMethod, COMP_LZW);
  EXPECT_EQ(c.TIFF_ReverseBitOrder, 1);
  EXPECT_EQ(c.nQFactor, 75);  // the PDF sub-page's quality was not the chosen format's

  // Making PDF current and applying again saves PDF together with the quality of 40 that its
  // sub-page held.
  SubPageOf(*page, FF_PDF);
  page->apply();
  EXPECT_EQ(Loaded().FileFormat, FF_PDF);
  EXPECT_EQ(Loaded().nQFactor, 40);
}

TEST_F(ImagePageTest, QualityRules) {
  struct Case {
    int format;
    int value;
    int stored;
  } cases[] = {{FF_TIFF, 150, 75}, {FF_TIFF, 100, 100}, {FF_TIFF, 0, 0}, {FF_JPEG, 100, 100}, {FF_JPEG, 35, 35}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.format << " " << c.value);
    auto rec = Record();
    // Truecolour lets TIFF select JPEG compression (2031), which the enable table turns on only
    // with colour 1147.
    rec->cfg.ImageColor = IC_TRUECOLOR;
    auto page = ImagePage(*rec);
    QWidget* sub = SubPageOf(*page, c.format);
    if (c.format == FF_TIFF) {
      Click(sub, 1147);
      Click(sub, 2031);
      Find<QSpinBox>(sub, 1148)->setValue(c.value);
    } else {
      auto* slider = Find<QSlider>(sub, 1116);
      slider->setValue(c.value);
      // The label 1225 follows the slider, showing its number as text.
      EXPECT_EQ(Find<QLabel>(sub, 1225)->text(), QString::number(c.value));
    }
    page->apply();
    EXPECT_EQ(Loaded().nQFactor, c.stored);
  }
}

TEST_F(ImagePageTest, BmpRunLengthCodingIsStoredAsItsCode) {
  auto rec = Record();
  auto page = ImagePage(*rec);
  QWidget* bmp = SubPageOf(*page, FF_BMP);
  // 1182 is a BMP mode that enables 1098 in the enable table. Checking 1098 then stores COMP_RLE8
  // with IC_GREY.
  Click(bmp, 1182);
  Find<QCheckBox>(bmp, 1098)->setChecked(true);
  page->apply();
  EXPECT_EQ(Loaded().nCompressMethod, COMP_RLE8);
  EXPECT_EQ(Loaded().ImageColor, IC_GREY);
  Find<QCheckBox>(bmp, 1098)->setChecked(false);
  page->apply();
  EXPECT_EQ(Loaded().nCompressMethod, COMP_NONE);
}

TEST_F(ImagePageTest, FaxOptionsEditACopyThatOkKeeps) {
  // Compression 1 enables the fax options button 1168, and t4options=4 is the value the dialog
  // starts from.
  Write("image.ini", "[image]\r\nfileformat=1\r\ncompression=1\r\n[tiff-fax]\r\nt4options=4\r\n");
  auto rec = Record();
  auto page = ImagePage(*rec);
  QWidget* tiff = Find(page.get(), 131);
  ASSERT_TRUE(Enabled(tiff, 1168));

  // cancel keeps the settings
  Click(tiff, 1168);
  // The dialog is a child of the TIFF sub-page named "123", looked up after each click because
  // each opening is checked anew.
  auto* dlg = tiff->findChild<QDialog*>("123");
  ASSERT_NE(dlg, nullptr);
  Click(dlg, 1184);
  Click(dlg, 1169);
  // Leaving the dialog with 1169 after the 1184 click must leave the record's fax width at its
  // loaded 0.
  EXPECT_EQ(rec->cfg.TIFF_FX_FAX_Width, 0u);

  Click(tiff, 1168);
  dlg = tiff->findChild<QDialog*>("123");
  ASSERT_NE(dlg, nullptr);
  EXPECT_TRUE(Enabled(dlg, 1181));
  EXPECT_TRUE(Checked(dlg, 1180));
  EXPECT_TRUE(Checked(dlg, 1176));
  EXPECT_FALSE(Enabled(dlg, 1178));
  Click(dlg, 1184);
  // The existing comment says page numbers follow the fax width: clicking 1184 also checks 1174.
  EXPECT_TRUE(Checked(dlg, 1174));  // page numbers follow the fax width
  Click(dlg, 1186);
  EXPECT_TRUE(Enabled(dlg, 1178));
  Find<QSpinBox>(dlg, 1178)->setValue(2000);
  // 1728 is the fax width and 2000 the line count just entered. The sheet's 200 dpi stays in the
  // text.
  EXPECT_EQ(Find<QLabel>(dlg, 1183)->text(), "A4, 200 x 200 DPI, 1728 x 2000 pixels");
  Click(dlg, 1175);
  Find<QLineEdit>(dlg, 1177)->setText("Fax Tool 2");
  Click(dlg, 1181);
  Click(dlg, 1176);
  // Closing with 1182 keeps the edits in the record. apply then writes them, and Loaded checks
  // each one, including dwT4Options, which changes from 4 to 1.
  Click(dlg, 1182);
  page->apply();
  const PrinterConfig c = Loaded();
  EXPECT_EQ(c.TIFF_FX_FAX_Width, 1u);
  EXPECT_EQ(c.PageNumber, 1u);
  EXPECT_EQ(c.TIFF_FX_FAX_Height, 1u);
  EXPECT_EQ(c.TIFF_FX_FAX_Lines, 2000u);
  EXPECT_EQ(c.DateTime, 0);
  EXPECT_EQ(str_ToUtf8(c.szSoftware), "Fax Tool 2");
  EXPECT_EQ(c.dwT4Options, 1);
}

TEST_F(ImagePageTest, FaxCodingOptionsServeGroup3Only) {
  auto rec = Record();
  rec->cfg.FileFormat = FF_TIFF;
  rec->cfg.ImageColor = IC_MONO;
  rec->cfg.nCompressMethod = COMP_G4;
  auto page = ImagePage(*rec);
  QWidget* tiff = Find(page.get(), 131);
  Click(tiff, 1168);
  auto* dlg = tiff->findChild<QDialog*>("123");
  ASSERT_NE(dlg, nullptr);
  // With G4, the coding options 1180, 1181 and 1176 are disabled, while the width, page, height
  // and software controls stay usable.
  for (int id : {1180, 1181, 1176}) EXPECT_FALSE(Enabled(dlg, id)) << id;
  for (int id : {1184, 1186, 1174, 1175, 1177}) EXPECT_TRUE(Enabled(dlg, id)) << id;
  Click(dlg, 1182);
  // OK with no coding edits leaves dwT4Options at the 4 it had when loaded.
  EXPECT_EQ(rec->cfg.dwT4Options, 4);
}

// The Processing sub-page, as the Settings page shows it for the first time.
std::unique_ptr<SubPage> Processing(SheetRecord& rec) {
  // init() and then refresh(), in the order the Settings page uses when it first shows the
  // sub-page, so the controls hold the loaded values.
  std::unique_ptr<SubPage> p(MakeProcessingSubPage(rec, nullptr));
  p->init();
  p->refresh();
  return p;
}

TEST_F(ImagePageTest, ProcessingLoadsEditsAndSavesAdvimageAndOrientation) {
  Write("advimage.ini",
        "[trim]\r\nenable=1\r\nleft=1\r\ntop=1\r\n[scale]\r\nenable=1\r\ntype=1\r\nhorizontal=2.0\r\nvertical=1.5\r\n"
        "[rotate]\r\nenable=1\r\nangle=180\r\n[flip]\r\nenable=0\r\ntype=1\r\n[crop]\r\nenable=1\r\ndimx=99\r\n");
  Write("orientation.ini", "[landscape]\r\nautorotate=0\r\nangle=270\r\n");
  auto rec = Record();
  auto page = Processing(*rec);
  QWidget* p = page.get();
  EXPECT_TRUE(Checked(p, 1080) && Checked(p, 1081) && !Checked(p, 1082) && Checked(p, 1083));
  EXPECT_TRUE(Checked(p, 1100));
  EXPECT_FALSE(Checked(p, 1103));
  // Scale factors are shown with four decimals: horizontal=2.0 appears as "2.0000".
  EXPECT_EQ(Find<QLineEdit>(p, 1101)->text(), "2.0000");
  EXPECT_EQ(Find<QLineEdit>(p, 1102)->text(), "1.5000");
  EXPECT_EQ(Find<QLabel>(p, 1128)->text(), "Pages are scaled down by the factors (1 to 3).");
  EXPECT_TRUE(Checked(p, 1092) && Checked(p, 1203));
  // landscape rotation shows off and is disabled while rotation is on
  EXPECT_FALSE(Checked(p, 1091));
  EXPECT_FALSE(Enabled(p, 1091));
  EXPECT_FALSE(Enabled(p, 1205));
  EXPECT_TRUE(Checked(p, 1206));

  // factors of 2 and 1.5 are no sizes: the page's size replaces them
  Click(p, 1103);
  EXPECT_EQ(Find<QLineEdit>(p, 1101)->text(), "1656");
  EXPECT_EQ(Find<QLineEdit>(p, 1102)->text(), "2338");
  Find<QLineEdit>(p, 1102)->setText("1000");
  Click(p, 1081);
  Click(p, 1084);
  Click(p, 1090);
  Click(p, 1092);  // rotation off: the landscape box counts again
  EXPECT_TRUE(Enabled(p, 1091));
  Click(p, 1091);
  Click(p, 1093);
  Click(p, 1205);
  const auto before = Snapshot();
  page->apply();
  // Only the two Processing files are written. Keys the page does not show, such as crop dimx,
  // keep their values.
  EXPECT_EQ(Changed(before), (std::set<std::string>{"advimage.ini", "orientation.ini"}));
  const PrinterConfig c = Loaded();
  EXPECT_EQ(c.nTrimLeft, 0u);
  EXPECT_EQ(c.nTrimTop, 1u);
  EXPECT_EQ(c.nTrimBottom, 1u);
  EXPECT_EQ(c.dwScaleType, 0);
  EXPECT_EQ(c.fScaleX, 1656.0f);
  EXPECT_EQ(c.fScaleY, 1000.0f);
  EXPECT_EQ(c.bInvertColor, 1u);
  EXPECT_EQ(c.bRotate, 0u);
  EXPECT_EQ(c.dwRotateAngle, 180);
  EXPECT_EQ(c.b_LandscapeRotate, 1u);
  EXPECT_EQ(c.dwLandscapeAngle, 270u);
  EXPECT_EQ(c.bFlip, 1u);
  EXPECT_EQ(c.dwFlipType, 0u);
  EXPECT_EQ(c.nCropDimX, 99u);  // not on the page: kept
  EXPECT_EQ(Keys(Path("orientation.ini")), (std::vector<std::string>{"landscape.autorotate=1", "landscape.angle=270"}));

  // back to factors: sizes outside 1 to 3 become 1
  Click(p, 1103);
  EXPECT_EQ(Find<QLineEdit>(p, 1101)->text(), "1.0000");
  page->apply();
  EXPECT_EQ(Loaded().dwScaleType, 1);
  EXPECT_EQ(Loaded().fScaleX, 1.0f);
}

TEST_F(ImagePageTest, ProcessingWithoutChangesLeavesTheFilesAlone) {
  Write("advimage.ini", "[rotate]\r\nenable=0\r\nangle=90\r\n");
  Write("orientation.ini", "[landscape]\r\nautorotate=0\r\nangle=90\r\n");
  auto rec = Record();
  // The first apply completes advimage.ini with every key. The snapshot comes after it, so only
  // the second, unchanged apply is checked.
  Processing(*rec)->apply();  // writes advimage.ini once: the file did not hold every key
  const auto before = Snapshot();
  auto rec2 = Record();
  Processing(*rec2)->apply();
  EXPECT_EQ(Changed(before), std::set<std::string>{});
}

// Every key the Image page writes reads back into the server's settings as the page had it.
TEST_F(ImagePageTest, TheServerReadsWhatThePageWrote) {
  auto rec = Record();
  auto page = ImagePage(*rec);
  QWidget* tiff = SubPageOf(*page, FF_TIFF);
  Click(tiff, 1145);
  Click(tiff, 2030);
  Find<QComboBox>(tiff, 1095)->setCurrentIndex(2);
  Find<QComboBox>(tiff, 1097)->setCurrentIndex(1);
  page->apply();
  const PrinterConfig c = Loaded();
  // Only fields stored in image.ini are compared. cfg_ValueText turns each field into text so that
  // every type compares the same way.
  const CfgFile files[] = {CFG_IMAGE};
  for (size_t i = 0; i < g_cfgFieldCount; ++i) {
    const CfgField& f = g_cfgFields[i];
    if (f.file != files[0]) continue;
    // The loaded value must match the working copy's value for every image.ini field. A failure
    // names the key.
    EXPECT_EQ(str_ToUtf8(cfg_ValueText(&c, f)), str_ToUtf8(cfg_ValueText(&rec->cfg, f))) << str_ToUtf8(f.key);
  }
  EXPECT_EQ(c.ImageColor, IC_PALETTE);
  EXPECT_EQ(c.nCompressMethod, COMP_DEFLATE);
  EXPECT_EQ(c.nFilePageType, 2);
  EXPECT_EQ(c.nRowsPerStrip, 1);
  EXPECT_EQ(Loaded().nStartDlgIndex, rec->cfg.nStartDlgIndex);

  // and the settings tool shows them so
  const CommandResult show = RunCommand(std::string(TREVN_INSTALLDIR_BUILD) + "/trevncfg show '" + kPrinter + "'");
  ASSERT_EQ(show.status, 0) << show.output;
  // The stored codes of the values checked above: TIFF, IC_PALETTE, COMP_DEFLATE, page type 2 and
  // one row per strip.
  for (const char* line : {"image.ini [image] fileformat=1\n", "image.ini [image] imagecolor=1\n",
                           "image.ini [image] compression=4\n", "image.ini [image] pagetype=2\n",
                           "image.ini [image] rowsperstrip=1\n"})
    EXPECT_NE(show.output.find(line), std::string::npos) << line;
}

}  // namespace
