// The Watermark sub-page and its editor: the list loaded from watermark.ini, edited through
// the dialogs, written back, and drawn by the server on a printed page.
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <memory>

#include "common/str.h"
#include "jobfiles.h"
#include "pages/watermarkeditor.h"
#include "platform/fs.h"
#include "settings/history.h"
#include "sheettest.h"

namespace {

const std::string kPrinter = "wm printer";

// A 24-bit BMP, white with a black square of side s at (at, at).
std::vector<uint8_t> SquareBmp(uint32_t side, uint32_t at, uint32_t s) {
  // Rows are padded to a multiple of 4 bytes: side 40 gives 120 bytes, and side 41 gives 123
  // rounded up to 124.
  const uint32_t stride = (side * 3 + 3) / 4 * 4;
  // 54 bytes of headers (14 file, 40 info) come before the pixels, all zero to start.
  std::vector<uint8_t> b(54 + size_t(stride) * side, 0);
  const auto put32 = [&b](size_t o, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[o + size_t(i)] = uint8_t(v >> (8 * i));
  };
  b[0] = 'B', b[1] = 'M';
  put32(2, uint32_t(b.size()));
  put32(10, 54);
  put32(14, 40);
  // A positive height marks a bottom-up bitmap, which is why row r holds image row side-1-r.
  put32(18, side);
  put32(22, side);
  // One plane and 24 bits per pixel; the compression field stays zero.
  b[26] = 1, b[28] = 24;
  for (uint32_t r = 0; r < side; ++r)
    for (uint32_t x = 0; x < side; ++x) {
      const uint32_t y = side - 1 - r;  // bottom row first
      // SquareBmp(40, 10, 20) blackens x and y in [10, 30), a 20 x 20 = 400-pixel square.
      const bool black = x >= at && x < at + s && y >= at && y < at + s;
      for (int c = 0; c < 3; ++c) b[54 + size_t(r) * stride + 3 * x + size_t(c)] = black ? 0 : 0xFF;
    }
  return b;
}

void Write(const std::string& path, const std::vector<uint8_t>& bytes) { WriteBytes(path, bytes.data(), bytes.size()); }

// Each row becomes "name|type|on" or "...|off" from column 0's check state, so whole lists compare
// as strings.
std::vector<std::string> Rows(const QTreeWidget* list) {
  std::vector<std::string> rows;
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* it = list->topLevelItem(i);
    rows.push_back(it->text(0).toStdString() + "|" + it->text(1).toStdString() + "|" +
                   (it->checkState(0) == Qt::Checked ? "on" : "off"));
  }
  return rows;
}

QMessageBox* Box(QWidget* w) { return qobject_cast<QMessageBox*>(w); }

// Steps of the type chooser and of a message box.
Modals::Step ChooseType(int radio) {
  // Matches the window whose object name is "128", checks the given radio button and confirms.
  return {"128", [radio](QWidget* d) {
    Ctl<QRadioButton>(d, radio)->setChecked(true);
    Press(d, "IDOK");
  }};
}
Modals::Step Answer(QMessageBox::StandardButton b, std::string* text = nullptr) {
  return {"QMessageBox", [b, text](QWidget* w) {
    QMessageBox* box = Box(w);
    ASSERT_NE(box, nullptr);
    if (text) *text = box->text().toStdString();
    // The click is queued so the step returns before the box closes and the next window can come
    // on top.
    QTimer::singleShot(0, box->button(b), &QAbstractButton::click);
  }};
}
// The file dialog of the browse button: the file chosen.
Modals::Step PickFile(const std::string& path, std::string* title = nullptr) {
  return {"QFileDialog", [path, title](QWidget* w) {
    auto* fd = qobject_cast<QFileDialog*>(w);
    ASSERT_NE(fd, nullptr);
    if (title) *title = fd->windowTitle().toStdString();
    // the path typed into the name field
    auto* name = fd->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    // The typed path takes the place of browsing; accept is queued so the step returns first.
    name->setText(QString::fromStdString(path));
    QTimer::singleShot(0, fd, &QDialog::accept);
  }};
}

class WatermarkPage : public SubPageTest {
 protected:
  WatermarkPage() : SubPageTest(kPrinter) {}
  QTreeWidget* list = nullptr;

  // Each call reloads the record from the folder, so an Ini() written before it is what the page
  // shows; a second call replaces the page.
  void Open() {
    OpenPage(MakeWatermarkSubPage);
    list = Ctl<QTreeWidget>(page.get(), 1506);
    ASSERT_NE(list, nullptr);
  }
  void Click(int id) { Ctl<QPushButton>(page.get(), id)->click(); }
  void Focus(int row) { list->setCurrentItem(list->topLevelItem(row)); }
  WatermarkList Saved() {
    WatermarkList l;
    // Reads back what apply() wrote, through watermark_LoadAll.
    watermark_LoadAll(str_FromUtf8(dir), &l);
    return l;
  }
  void Ini(const std::string& text) { WriteUtf16(dir + "/watermark.ini", text); }
  static std::string Three() {
    // Four records. watermark_2 has no displayname and is not listed, so the page shows three
    // rows, with beta off from enable=0.
    return "[watermark]\r\nenable=1\r\n"
           "[watermark_1]\r\nenable=1\r\ndisplayname=alpha\r\ntype=0\r\nwatermark=A\r\n"
           "[watermark_2]\r\nenable=1\r\ntype=0\r\nwatermark=unnamed\r\n"
           "[watermark_3]\r\nenable=0\r\ndisplayname=beta\r\ntype=1\r\nwatermark=/x.bmp\r\n"
           "[watermark_4]\r\nenable=1\r\ndisplayname=gamma\r\ntype=0\r\nwatermark=C\r\n";
  }
};

TEST_F(WatermarkPage, ListComesFromTheSettingsFolder) {
  Ini(Three());
  Open();
  EXPECT_TRUE(Ctl<QCheckBox>(page.get(), 1500)->isChecked());
  EXPECT_EQ(Rows(list), (std::vector<std::string>{"alpha|Text|on", "beta|Image|off", "gamma|Text|on"}));
  EXPECT_EQ(list->currentItem(), list->topLevelItem(0));
  EXPECT_EQ(list->columnWidth(0), 150);
  EXPECT_EQ(list->columnWidth(1), 54);

  // the move buttons follow the focused row; unchecking 1500 disables list and buttons
  struct Case {
    int row;
    bool on, up, down;
  } cases[] = {{0, true, false, true}, {1, true, true, true}, {2, true, true, false}, {1, false, false, false}};
  // Up is off on the first row and down on the last. With 1500 unchecked, the list and every
  // button are off whatever row has focus.
  for (const Case& c : cases) {
    Ctl<QCheckBox>(page.get(), 1500)->setChecked(c.on);
    Focus(c.row);
    EXPECT_EQ(Ctl<QPushButton>(page.get(), 1501)->isEnabled(), c.up) << c.row << c.on;
    EXPECT_EQ(Ctl<QPushButton>(page.get(), 1502)->isEnabled(), c.down) << c.row << c.on;
    EXPECT_EQ(list->isEnabled(), c.on);
    for (int id : {1503, 1504, 1505}) EXPECT_EQ(Ctl<QPushButton>(page.get(), id)->isEnabled(), c.on) << id;
  }
}

TEST_F(WatermarkPage, MoveDeleteAndApplyKeepTheOrder) {
  Ini(Three());
  Open();
  Focus(2);
  Click(1501);  // gamma up
  EXPECT_EQ(Rows(list), (std::vector<std::string>{"alpha|Text|on", "gamma|Text|on", "beta|Image|off"}));
  // Focus follows the moved row to index 1.
  EXPECT_EQ(list->currentItem(), list->topLevelItem(1));
  list->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
  Focus(1);
  {
    std::string asked;
    // Answering No keeps all three rows; the question quotes the focused mark's name.
    Modals m({Answer(QMessageBox::No, &asked)});
    Click(1503);
    EXPECT_EQ(asked, "Delete the watermark \"gamma\"?");
    EXPECT_EQ(list->topLevelItemCount(), 3);
  }
  {
    Modals m({Answer(QMessageBox::Yes)});
    Click(1503);
    // Done() confirms the box appeared and was answered.
    EXPECT_TRUE(m.Done());
  }
  EXPECT_EQ(Rows(list), (std::vector<std::string>{"alpha|Text|off", "beta|Image|off"}));
  page->apply();
  // the cleared record first, disabled and nameless; the two marks; the unused records
  const WatermarkList l = Saved();
  // Deleted gamma leaves a cleared slot at index 0. alpha keeps the unchecked state set above, and
  // the nameless record is kept at index 3.
  EXPECT_EQ(std::u16string(l.items[0].displayname), u"");
  EXPECT_EQ(l.items[0].bEnabled, 0u);
  EXPECT_EQ(std::u16string(l.items[1].displayname), u"alpha");
  EXPECT_EQ(l.items[1].bEnabled, 0u);
  EXPECT_EQ(std::u16string(l.items[2].displayname), u"beta");
  EXPECT_EQ(std::u16string(l.items[3].textorimgfile), u"unnamed");
}

TEST_F(WatermarkPage, NewNamesAndTheLimitOfTen) {
  Open();
  std::string name1, name2;
  const auto takeName = [](std::string* name) {
    return Modals::Step{"129", [name](QWidget* d) {
      *name = Ctl<QComboBox>(d, 1240)->currentText().toStdString();
      Press(d, "IDOK");
    }};
  };
  {
    Ctl<QCheckBox>(page.get(), 1500)->setChecked(true);
    // Two adds, each taking two steps. Radio 1238 gives a Text row, and each properties dialog
    // "129" reports its suggested name.
    Modals m({ChooseType(1238), takeName(&name1), ChooseType(1238), takeName(&name2)});
    Click(1504);
    Click(1504);
    EXPECT_TRUE(m.Done());
  }
  EXPECT_EQ(name1, "New Watermark");
  // A second default name gets " (1)" to stay unique.
  EXPECT_EQ(name2, "New Watermark (1)");
  EXPECT_EQ(Rows(list), (std::vector<std::string>{"New Watermark|Text|on", "New Watermark (1)|Text|on"}));

  // a cancelled properties dialog adds nothing
  {
    // Radio 1239 leads to dialog "146" rather than "129"; cancelling it adds no row.
    Modals m({ChooseType(1239), {"146", [](QWidget* d) { Press(d, "IDCANCEL"); }}});
    Click(1504);
  }
  EXPECT_EQ(list->topLevelItemCount(), 2);

  std::string ini = "[watermark]\r\nenable=1\r\n";
  for (int i = 1; i <= 10; ++i)
    ini += "[watermark_" + std::to_string(i) + "]\r\ndisplayname=m" + std::to_string(i) + "\r\n";
  // Ten records fill the list. After reopening, adding is refused with a message box.
  Ini(ini);
  Open();
  Ctl<QCheckBox>(page.get(), 1500)->setChecked(true);
  std::string refused;
  Modals m({Answer(QMessageBox::Ok, &refused)});
  Click(1504);
  EXPECT_EQ(m.Ran(), 1u) << "no type chooser";
  EXPECT_NE(refused.find("at most 10 watermarks"), std::string::npos) << refused;
}

// The list edited through the dialogs, saved, and drawn by the server on a printed page.
TEST(WatermarkPageJob, EditedListIsWhatThePrinterDraws) {
  JobEnv j;
  j.Settings("");
  const std::string bmp = j.se.Env().Root() + "/logo.bmp", notBmp = j.se.Env().Root() + "/logo.txt";
  // A 40 x 40 white bitmap with a 20 x 20 black square at 10,10, and a text file for the refusal.
  Write(bmp, SquareBmp(40, 10, 20));
  WriteText(notBmp, "this is no picture\n");

  SheetRecord rec = LoadRecord(j.se.Printer());
  std::unique_ptr<SubPage> page(MakeWatermarkSubPage(rec, nullptr));
  page->init();
  auto* list = Ctl<QTreeWidget>(page.get(), 1506);
  const auto click = [&page](int id) { Ctl<QPushButton>(page.get(), id)->click(); };
  Ctl<QCheckBox>(page.get(), 1500)->setChecked(true);

  // a text mark at the top left
  const auto textMark = [](QString name, QString text, int position) {
    return Modals::Step{"129", [=](QWidget* d) {
      Ctl<QComboBox>(d, 1240)->setEditText(name);
      Ctl<QComboBox>(d, 1241)->setEditText(text);
      Ctl<QSpinBox>(d, 1247)->setValue(20);
      Ctl<QComboBox>(d, 1255)->setCurrentIndex(position);
      // Spin boxes 1250-1252, which the enabling test groups with 1249 as colour controls, go to 0
      // so the stamp's pixels count as black below.
      for (int id : {1250, 1251, 1252}) Ctl<QSpinBox>(d, id)->setValue(0);
      Press(d, "IDOK");
    }};
  };
  {
    Modals m({ChooseType(1238), textMark("Stamp", "CONFIDENTIAL", 2)});
    click(1504);
    ASSERT_TRUE(m.Done());
  }
  // an image mark: a file that is no BMP is refused, the BMP is taken
  std::string title, refusal, afterRefusal;
  {
    // Chooser, then the properties dialog pressing browse (1262), the file dialog given the text
    // file, and the refusal box. Then the same dialog back on top (it counts again since last_ now
    // holds the box), the BMP, and the dialog a third time for name and position.
    Modals m({ChooseType(1239),
              {"146", [](QWidget* d) { QTimer::singleShot(0, Ctl<QPushButton>(d, 1262), &QAbstractButton::click); }},
              PickFile(notBmp, &title), Answer(QMessageBox::Ok, &refusal),
              {"146", [&](QWidget* d) {
                afterRefusal = Ctl<QComboBox>(d, 1241)->currentText().toStdString();
                QTimer::singleShot(0, Ctl<QPushButton>(d, 1262), &QAbstractButton::click);
              }},
              PickFile(bmp),
              {"146", [](QWidget* d) {
                Ctl<QComboBox>(d, 1240)->setEditText("Logo");
                EXPECT_TRUE(Ctl<QCheckBox>(d, 1269)->isChecked()) << "transparent";
                EXPECT_TRUE(Ctl<QCheckBox>(d, 1270)->isChecked()) << "by the top-left pixel";
                // Index 10 puts the logo at the bottom right, as the printed page checks.
                Ctl<QComboBox>(d, 1255)->setCurrentIndex(10);
                Press(d, "IDOK");
              }}});
    click(1504);
    ASSERT_TRUE(m.Done());
  }
  EXPECT_EQ(title, "Choose a BMP file");
  EXPECT_NE(refusal.find("not a BMP image"), std::string::npos) << refusal;
  EXPECT_EQ(afterRefusal, "CONFIDENTIAL") << "the field keeps what it had (carried over from the last mark)";
  // a third mark, deleted again
  {
    // Draft is added and deleted with Yes; its cleared record is the one found at index 0.
    Modals m({ChooseType(1238), textMark("Draft", "DRAFT", 6), Answer(QMessageBox::Yes)});
    click(1504);
    click(1503);
    ASSERT_TRUE(m.Done());
  }
  // the stamp edited: renamed and moved to the top right
  list->setCurrentItem(list->topLevelItem(0));
  {
    Modals m({{"129", [](QWidget* d) {
      EXPECT_EQ(Ctl<QComboBox>(d, 1241)->currentText(), "CONFIDENTIAL");
      // Surrounding spaces are trimmed, as the Rows check below shows.
      Ctl<QComboBox>(d, 1240)->setEditText("  Stamp right ");
      // Index 4 is stored as position 4, the top right on the printed page.
      Ctl<QComboBox>(d, 1255)->setCurrentIndex(4);
      Press(d, "IDOK");
    }}});
    click(1505);
    ASSERT_TRUE(m.Done());
  }
  EXPECT_EQ(Rows(list), (std::vector<std::string>{"Stamp right|Text|on", "Logo|Image|on"}));
  page->apply();
  page->release();

  // the file as the server reads it
  WatermarkList l;
  ASSERT_TRUE(watermark_LoadAll(str_FromUtf8(j.se.SettingsDir()), &l));
  EXPECT_EQ(std::u16string(l.items[0].displayname), u"") << "the deleted record";
  EXPECT_EQ(std::u16string(l.items[1].displayname), u"Stamp right");
  EXPECT_EQ(l.items[1].position, 4u);
  EXPECT_EQ(l.items[1].fontpointsize, 20);
  EXPECT_EQ(std::u16string(l.items[2].textorimgfile), str_FromUtf8(bmp));
  // Auto colour and transparent were left checked. So no colour is stored and bwritethru is 0, as
  // in the enabling test's second case.
  EXPECT_EQ(l.items[2].color, WATERMARK_NOCOLOR);
  EXPECT_EQ(l.items[2].bwritethru, 0u);
  const IniText ini = ReadIniText(j.se.SettingsDir() + "/watermark.ini");
  EXPECT_EQ(ValueOf(ini, "watermark", "enable"), "1");
  const std::vector<std::string> keys = {"enable", "displayname", "type",     "watermark", "pagerange",
                                         "font",   "size",        "opacity",  "position",  "style",
                                         "color",  "offsetx",     "offsety",  "angle"};
  // All ten slots are written with these 14 keys in this order, used or not. The 11 sections are
  // [watermark] plus the ten.
  for (int i = 1; i <= 10; ++i) EXPECT_EQ(KeysOf(ini, "watermark_" + std::to_string(i)), keys) << i;
  EXPECT_EQ(ini.size(), 11u);
  // the names typed are remembered
  EXPECT_EQ(hist_Read(hist_Path(rec.printer(), u"histdb_watermarkname.ini"), 1), u"Stamp right");
  EXPECT_EQ(hist_Read(hist_Path(rec.printer(), u"histdb_bmpfile.ini"), 1), str_FromUtf8(bmp));

  // a white page printed: the stamp at the top right, the logo's square at the bottom right
  const uint32_t W = 800, H = 1000;
  const auto files = j.Pages({Image{W, H, false, std::vector<uint8_t>(size_t(W) * H, 0)}});
  ASSERT_EQ(j.Print(files), 0);
  const auto pages = ReadTiff(j.out + "/report.tif");
  ASSERT_EQ(pages.size(), 1u);
  const Image& p = pages[0];
  ASSERT_EQ(p.w, W);
  ASSERT_EQ(p.h, H);
  // Counts pixels whose first channel byte is 0 in [x0,x1) x [y0,y1).
  const auto blackIn = [&p](uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
    size_t n = 0;
    for (uint32_t y = y0; y < y1; ++y)
      for (uint32_t x = x0; x < x1; ++x) n += p.px[(size_t(y) * p.w + x) * 3] == 0;
    return n;
  };
  // The stamp is sought in the right half of the top 60 rows, and the logo in the 40 x 40
  // bottom-right corner.
  const size_t stamp = blackIn(W / 2, 0, W, 60), logo = blackIn(W - 40, H - 40, W, H);
  EXPECT_GT(stamp, 200u);
  // 400 black pixels in this inner block and 400 in the whole corner place the square exactly 10
  // pixels in from each edge.
  EXPECT_EQ(blackIn(W - 30, H - 30, W - 10, H - 10), 400u) << "the square, its white left out";
  EXPECT_EQ(logo, 400u);
  EXPECT_EQ(blackIn(0, 0, W, H), stamp + logo) << "nothing at the top left, nothing of the deleted mark";
}

// The editor's preview is the server's drawing of the fields as they stand.
TEST(WatermarkEditor, PreviewFollowsTheFields) {
  TestEnv env;
  SheetRecord rec = LoadRecord(kPrinter);
  rec.cfg.ImageColor = IC_TRUECOLOR;
  WatermarkItem it;
  watermark_SetBlank(&it);
  str_Copy(it.displayname, WATERMARK_TEXT, u"m");
  str_Copy(it.textorimgfile, WATERMARK_TEXT, u"PREVIEW");
  it.fontpointsize = 40;
  it.color = 0x0000FF;  // red
  it.position = 2;
  WatermarkProps d(rec, &it, nullptr);
  auto* preview = d.findChild<WatermarkPreview*>("preview");
  ASSERT_NE(preview, nullptr);
  const auto redIn = [preview](double x0, double y0, double x1, double y1) {
    const QImage& im = preview->page();
    int n = 0;
    for (int y = int(y0 * im.height()); y < int(y1 * im.height()); ++y)
      for (int x = int(x0 * im.width()); x < int(x1 * im.width()); ++x) n += im.pixel(x, y) == qRgb(255, 0, 0);
    return n;
  };
  EXPECT_GT(redIn(0, 0, 0.5, 0.1), 100);
  Ctl<QComboBox>(&d, 1255)->setCurrentIndex(10);
  // qWaitFor gives the preview up to 2000 ms to redraw after the field change.
  EXPECT_TRUE(QTest::qWaitFor([&] { return redIn(0, 0, 0.5, 0.1) == 0; }, 2000));
  // Index 10 moves the text from the top-left area into the bottom-right tenth.
  EXPECT_GT(redIn(0.5, 0.9, 1, 1), 100);
  // half opacity: no pure red any more
  Ctl<QSpinBox>(&d, 1258)->setValue(50);
  EXPECT_TRUE(QTest::qWaitFor([&] { return redIn(0, 0, 1, 1) == 0; }, 2000));
  // the dialog's record stays as it was until OK
  EXPECT_EQ(it.position, 2u);
}

TEST(WatermarkEditor, EnablingAndStoredFields) {
  TestEnv env;
  SheetRecord rec = LoadRecord(kPrinter);
  WatermarkItem it;
  watermark_SetBlank(&it);
  str_Copy(it.displayname, WATERMARK_TEXT, u"img");
  it.type = WMT_IMAGE;
  it.color = 0x010203;
  // Dialog state carries from case to case, while each case stores into a fresh copy of the item.
  WatermarkProps d(rec, &it, nullptr);
  auto* transparent = Ctl<QCheckBox>(&d, 1269);
  auto* autoColour = Ctl<QCheckBox>(&d, 1270);
  struct Case {
    bool transparent, autoColour;
    int placement, position;
    bool autoOn, colourOn, angleOn, offsetsOn;
    uint32_t writethru, color, style;
  } cases[] = {
      {true, false, 0, 0, true, true, true, true, 0, 0x010203, 0},
      {true, true, 1, 1, true, false, false, true, 0, WATERMARK_NOCOLOR, WMS_TILE},
      {false, false, 2, 6, false, false, false, false, 1, 0x010203, WMS_TILEX},
      {false, true, 6, 10, false, false, false, false, 1, WATERMARK_NOCOLOR, WMS_STRETCHEDTOHEIGHT},
  };
  // Auto colour disables the colour controls and stores WATERMARK_NOCOLOR. Placements 1, 2 and 6
  // store WMS_TILE, WMS_TILEX and WMS_STRETCHEDTOHEIGHT with the angle off. Unchecking transparent
  // disables auto colour and stores bwritethru 1. In case 3 the colour controls are off but the
  // stored colour stays 0x010203.
  for (const Case& c : cases) {
    transparent->setChecked(c.transparent);
    autoColour->setChecked(c.autoColour);
    Ctl<QComboBox>(&d, 1261)->setCurrentIndex(c.placement);
    Ctl<QComboBox>(&d, 1255)->setCurrentIndex(c.position);
    SCOPED_TRACE(c.placement);
    EXPECT_EQ(autoColour->isEnabled(), c.autoOn);
    for (int id : {1250, 1251, 1252, 1249}) EXPECT_EQ(d.findChild<QWidget*>(QString::number(id))->isEnabled(), c.colourOn) << id;
    EXPECT_EQ(Ctl<QSpinBox>(&d, 1253)->isEnabled(), c.angleOn);
    for (int id : {1256, 1257}) EXPECT_EQ(Ctl<QSpinBox>(&d, id)->isEnabled(), c.offsetsOn) << id;
    WatermarkItem out = it;
    d.store(&out);
    EXPECT_EQ(out.bwritethru, c.writethru);
    EXPECT_EQ(out.color, c.color);
    EXPECT_EQ(out.style, c.style);
  }

  // a text mark: "Default" stores no face, the styles add up, a macro goes to the text
  WatermarkItem t;
  watermark_SetBlank(&t);
  str_Copy(t.fontname, WATERMARK_TEXT, u"DejaVu Sans");
  str_Copy(t.textorimgfile, WATERMARK_TEXT, u"Page ");
  WatermarkProps td(rec, &t, nullptr);
  auto* font = Ctl<QComboBox>(&td, 1242);
  // The record's face comes first and is listed only once.
  EXPECT_EQ(font->itemText(0), "DejaVu Sans");
  int listed = 0;
  for (int i = 0; i < font->count(); ++i) listed += font->itemText(i) == "DejaVu Sans";
  EXPECT_EQ(listed, 1);
  // Choosing "Default" stores an empty face name.
  font->setCurrentIndex(font->findText("Default"));
  // Check boxes 1243 and 1246 combine into WMS_BOLD | WMS_STRIKEOUT.
  for (int id : {1243, 1246}) Ctl<QCheckBox>(&td, id)->setChecked(true);
  // Action 40007 adds the page macro, so "Page " becomes "Page [%Page]".
  td.findChild<QAction*>("40007")->trigger();
  WatermarkItem out = t;
  td.store(&out);
  EXPECT_EQ(std::u16string(out.fontname), u"");
  EXPECT_EQ(out.style, uint32_t(WMS_BOLD | WMS_STRIKEOUT));
  EXPECT_EQ(std::u16string(out.textorimgfile), u"Page [%Page]");
}

}  // namespace
