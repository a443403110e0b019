// The Paper page and its form dialog: the forms of the printer's PPD and the user's own,
// sizes in each unit, the user forms made, changed and deleted (paperforms.ini), and
// paper.ini written only when the unit changed.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "common/str.h"
#include "pages/paperpage.h"
#include "settings/printerconfig.h"
#include "sheet.h"
#include "testenv.h"
#include "uitest.h"

namespace fsys = std::filesystem;

namespace {

constexpr int32_t kLetterW = 215900, kLetterH = 279400;

// A printer whose installation has the project's PPD.
struct PaperUi {
  TestEnv env{""};
  std::string printer = "Paper Desk";
  std::string dir = env.SettingsDir(printer);
  SheetRecord rec;
  std::unique_ptr<QWidget> host = std::make_unique<QWidget>();
  SheetPage* page = nullptr;

  PaperUi() {
    fsys::create_directories(dir);
    fsys::copy_file(std::string(TREVN_TESTS_DIR) + "/../data/installdir/lumfax.ppd", env.InstallDir() + "/lumfax.ppd");
  }
  SheetPage* Open(int32_t dpi = 200) {
    str_Copy(rec.sheet.strPrinterName, str_FromUtf8(printer));
    rec.load();
    rec.sheet.dwXDpi = rec.sheet.dwYDpi = dpi;
    host = std::make_unique<QWidget>();
    std::vector<SheetPage*> pages = MakeExtraPages(rec, host.get());
    EXPECT_EQ(pages.size(), 1u);
    page = pages.at(0);
    page->activated();
    return page;
  }
  template <typename T>
  T* Get(int id) const {
    return Child<T>(page, id);
  }
  QListWidget* List() const { return Get<QListWidget>(1023); }
  void Select(const QString& name) {
    const QList<QListWidgetItem*> items = List()->findItems(name, Qt::MatchExactly);
    ASSERT_EQ(items.size(), 1) << name.toStdString();
    List()->setCurrentItem(items[0]);
  }
  std::pair<QString, QString> Shown() const { return {Get<QLabel>(1138)->text(), Get<QLabel>(1139)->text()}; }
  QStringList Names() const {
    QStringList out;
    for (int i = 0; i < List()->count(); ++i) out << List()->item(i)->text();
    return out;
  }
};

// Runs f on the form dialog the click opens.
void WithForm(QPushButton* opener, const std::function<void(QWidget*)>& f) {
  WithModal(opener, "1166", [&](QWidget* d) {
    EXPECT_EQ(d->objectName(), "form");
    f(d);
  });
}

QLineEdit* Edit(QWidget* d, const char* id) { return Child<QLineEdit>(d, id); }

void Type(QLineEdit* e, const QString& text) {
  e->selectAll();
  QTest::keyClick(e, Qt::Key_Delete);
  QTest::keyClicks(e, text);
}

}  // namespace

TEST(PaperForms, SizesInEachUnit) {
  struct Case {
    int32_t size, unit, dpi;
    bool width;
    const char16_t* shown;
  };
  const Case cases[] = {
      {kLetterW, 0, 200, true, u" 8.50000"}, {kLetterH, 0, 200, false, u"11.00000"},
      {kLetterW, 1, 200, true, u"215"},      {kLetterH, 1, 200, false, u"279"},
      {kLetterW, 2, 200, true, u"1700"},     {kLetterH, 2, 200, false, u"2200"},
      {210000, 2, 200, true, u"1656"},  // 1653.5 is rounded up to a multiple of 4 as a width
      {210000, 2, 200, false, u"1653"},      {999, 1, 300, true, u"0"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(paper_SizeText(c.size, c.unit, c.dpi, c.width), c.shown) << c.size << " " << c.unit;
  struct Typed {
    const char16_t* text;
    int32_t unit, size;
    bool ok;
  };
  const Typed typed[] = {{u"8.5", 0, 215900, true}, {u"11", 0, 279400, true}, {u"215.9", 1, 215900, true},
                         {u"210", 1, 210000, true}, {u"0.1", 1, 100, true},   {u"", 1, 0, false},
                         {u"1.2.3", 0, 0, false},   {u".", 1, 0, false}};
  for (const Typed& t : typed) {
    int32_t size = 0;
    EXPECT_EQ(paper_ParseSize(t.text, t.unit, &size), t.ok) << str_ToUtf8(t.text);
    if (t.ok) {
      EXPECT_NEAR(size, t.size, 1) << str_ToUtf8(t.text);
    }
  }
}

TEST(PaperForms, PpdPageSizesAreThePrintersForms) {
  const std::vector<PaperForm> forms = paper_ParsePpd(
      "*PaperDimension Letter/US Letter: \"612 792\"\n*ImageableArea Letter/US Letter: \"18 36 594 756\"\n"
      "*PaperDimension A4/A4: \"595.28 841.89\"\r\n*PaperDimension a4/again: \"1 1\"\n*PaperDimension Bad: \"0 5\"\n"
      "*ImageableArea A4/A4: \"0 0 900 900\"\n*PaperDimension NoQuotes: 612 792\n");
  ASSERT_EQ(forms.size(), 2u);
  EXPECT_EQ(forms[0].strName, u"Letter");
  EXPECT_EQ(forms[0].dwFlags, uint32_t(FORM_PRINTER));
  EXPECT_EQ(forms[0].cx, kLetterW);
  EXPECT_EQ(forms[0].cy, kLetterH);
  // a quarter inch left, half an inch at top and bottom
  EXPECT_EQ(forms[0].left, 6400);
  EXPECT_EQ(forms[0].top, 12700);
  EXPECT_EQ(forms[0].right, 209600);  // 594 points: 209.55 mm
  EXPECT_EQ(forms[0].bottom, kLetterH - 12700);
  // A4 to the tenth of a millimetre; an area larger than the sheet is not taken
  EXPECT_EQ(forms[1].strName, u"A4");
  EXPECT_EQ(forms[1].cx, 210000);
  EXPECT_EQ(forms[1].cy, 297000);
  EXPECT_EQ(forms[1].right, 210000);
}

TEST(PaperPage, ListsThePpdFormsAndShowsTheSizeInTheUnit) {
  PaperUi ui;
  ui.Open(200);
  for (const char* name : {"A4", "Letter", "Legal", "A3", "A5", "FaxA4", "FaxLetter"})
    EXPECT_TRUE(ui.Names().contains(name)) << name;
  // the default unit is pixels
  EXPECT_TRUE(ui.Get<QRadioButton>(1137)->isChecked());
  ui.Select("Letter");
  EXPECT_FALSE(ui.Get<QPushButton>(1032)->isEnabled());
  EXPECT_FALSE(ui.Get<QPushButton>(1034)->isEnabled());
  EXPECT_TRUE(ui.Get<QPushButton>(1033)->isEnabled());
  const std::pair<int, std::pair<QString, QString>> units[] = {
      {1135, {"8.50000", "11.00000"}}, {1136, {"215", "279"}}, {1137, {"1700", "2200"}}};
  for (const auto& [id, shown] : units) {
    QTest::mouseClick(ui.Get<QRadioButton>(id), Qt::LeftButton);
    EXPECT_EQ(ui.Shown(), shown) << id;
  }
  // unchanged unit: paper.ini is not written
  ui.page->apply();
  EXPECT_FALSE(fsys::exists(ui.dir + "/paper.ini"));
  QTest::mouseClick(ui.Get<QRadioButton>(1135), Qt::LeftButton);
  ui.page->apply();
  EXPECT_NE(ReadUtf16(ui.dir + "/paper.ini").find("unit=0"), std::string::npos);
  // the next sheet opens on the same form, in the stored unit
  ui.Open(200);
  EXPECT_EQ(ui.List()->currentItem()->text(), "Letter");
  EXPECT_TRUE(ui.Get<QRadioButton>(1135)->isChecked());
  EXPECT_EQ(ui.Shown(), std::make_pair(QString("8.50000"), QString("11.00000")));
}

TEST(PaperPage, FormDialogTakesSizesInItsUnit) {
  PaperForm letter;
  letter.strName = u"Letter";
  letter.cx = letter.right = kLetterW;
  letter.cy = letter.bottom = kLetterH;
  letter.left = 1000;
  {
    PaperFormDialog d(letter, false, 2, 200, 200, nullptr);
    // inches unless the page shows millimetres
    EXPECT_TRUE(d.findChild<QRadioButton*>("1160")->isChecked());
    EXPECT_EQ(Edit(&d, "1163")->text(), "8.50000");
    Type(Edit(&d, "1163"), "a8.x5");  // letters are refused
    EXPECT_EQ(Edit(&d, "1163")->text(), "8.5");
    EXPECT_EQ(d.form().cx, kLetterW);
    EXPECT_EQ(d.form().right, 1000 + kLetterW);
    QTest::mouseClick(d.findChild<QRadioButton*>("1161"), Qt::LeftButton);
    EXPECT_EQ(Edit(&d, "1163")->text(), "215");
    Type(Edit(&d, "1164"), "100");
    EXPECT_EQ(d.form().cy, 100000);
    EXPECT_EQ(d.form().bottom, 100000);
    QTest::mouseClick(d.findChild<QRadioButton*>("1162"), Qt::LeftButton);
    EXPECT_EQ(Edit(&d, "1163")->text(), "1700");
    EXPECT_FALSE(Edit(&d, "1163")->isEnabled());
    EXPECT_FALSE(Edit(&d, "1164")->isEnabled());
    // limits: no size of 0 and none beyond two metres, and a name
    QTest::mouseClick(d.findChild<QRadioButton*>("1161"), Qt::LeftButton);
    auto* ok = d.findChild<QPushButton*>("1165");
    for (const char* h : {"0", "2001"}) {
      Type(Edit(&d, "1164"), h);
      EXPECT_FALSE(ok->isEnabled()) << h;
    }
    Type(Edit(&d, "1164"), "2000");
    EXPECT_TRUE(ok->isEnabled());
    Edit(&d, "1167")->clear();
    EXPECT_FALSE(ok->isEnabled());
  }
  PaperFormDialog edit(letter, true, 1, 200, 200, nullptr);
  EXPECT_FALSE(Edit(&edit, "1167")->isEnabled());
  EXPECT_TRUE(edit.findChild<QRadioButton*>("1161")->isChecked());
}

TEST(PaperPage, UserFormsRoundTrip) {
  PaperUi ui;
  ui.Open(200);
  QTest::mouseClick(ui.Get<QRadioButton>(1136), Qt::LeftButton);
  ui.Select("Letter");
  // New proposes a copy of the current form
  WithForm(ui.Get<QPushButton>(1033), [](QWidget* d) {
    EXPECT_EQ(Edit(d, "1167")->text(), "Copy of Letter");
    EXPECT_TRUE(Edit(d, "1167")->isEnabled());
    EXPECT_TRUE(d->findChild<QRadioButton*>("1161")->isChecked());
    Type(Edit(d, "1167"), "Receipt");
    Type(Edit(d, "1163"), "80");
    QTest::mouseClick(d->findChild<QPushButton*>("1165"), Qt::LeftButton);
  });
  EXPECT_EQ(ui.List()->currentItem()->text(), "Receipt");
  EXPECT_EQ(ui.Shown(), std::make_pair(QString("80"), QString("279")));
  EXPECT_TRUE(ui.Get<QPushButton>(1032)->isEnabled());
  EXPECT_TRUE(ui.Get<QPushButton>(1034)->isEnabled());
  std::vector<PaperForm> user = paper_UserForms(ui.rec.printer());
  ASSERT_EQ(user.size(), 1u);
  EXPECT_EQ(user[0].strName, u"Receipt");
  EXPECT_EQ(user[0].cx, 80000);
  EXPECT_EQ(user[0].cy, kLetterH);

  // a name that is taken, in any case, is refused and nothing changes
  WithForm(ui.Get<QPushButton>(1033), [](QWidget* d) {
    Type(Edit(d, "1167"), "LETTER");
    QTest::mouseClick(d->findChild<QPushButton*>("1165"), Qt::LeftButton);
  });
  EXPECT_EQ(ui.Names().filter(QRegularExpression("^letter$", QRegularExpression::CaseInsensitiveOption)).size(), 1);
  EXPECT_EQ(paper_UserForms(ui.rec.printer()).size(), 1u);

  // Edit keeps the name and takes the new size; Cancel changes nothing
  WithForm(ui.Get<QPushButton>(1034), [](QWidget* d) {
    EXPECT_FALSE(Edit(d, "1167")->isEnabled());
    Type(Edit(d, "1164"), "150");
    QTest::mouseClick(d->findChild<QPushButton*>("1165"), Qt::LeftButton);
  });
  WithForm(ui.Get<QPushButton>(1034), [](QWidget* d) { Type(Edit(d, "1164"), "20"); });
  EXPECT_EQ(ui.Shown(), std::make_pair(QString("80"), QString("150")));
  user = paper_UserForms(ui.rec.printer());
  ASSERT_EQ(user.size(), 1u);
  EXPECT_EQ(user[0].cy, 150000);
  EXPECT_EQ(user[0].bottom, 150000);

  // a new sheet lists it after the printer's forms
  ui.Open(200);
  EXPECT_EQ(ui.Names().last(), "Receipt");
  EXPECT_EQ(ui.List()->currentItem()->text(), "Receipt");

  // Delete: the form goes, the one before it becomes current
  const int row = ui.List()->currentRow();
  const QString before = ui.List()->item(row - 1)->text();
  QTest::mouseClick(ui.Get<QPushButton>(1032), Qt::LeftButton);
  EXPECT_FALSE(ui.Names().contains("Receipt"));
  EXPECT_EQ(ui.List()->currentItem()->text(), before);
  EXPECT_TRUE(paper_UserForms(ui.rec.printer()).empty());
  // the printer's own forms cannot be changed or deleted
  PaperForm a4;
  a4.strName = u"A4";
  a4.cx = a4.right = 1000;
  a4.cy = a4.bottom = 1000;
  EXPECT_FALSE(paper_SetForm(ui.rec.printer(), a4));
  EXPECT_FALSE(paper_DeleteForm(ui.rec.printer(), u"A4"));
  EXPECT_FALSE(paper_AddForm(ui.rec.printer(), a4));
}

TEST(PaperPage, IsTheSheetsTabAfterAbout) {
  PaperUi ui;
  str_Copy(ui.rec.sheet.strPrinterName, str_FromUtf8(ui.printer));
  ui.rec.load();
  SettingsSheet sheet(ui.rec);
  const int last = sheet.tabs()->count() - 1;
  EXPECT_EQ(sheet.tabs()->widget(last)->objectName(), "paper");
  const uint8_t start = ui.rec.cfg.nStartDlgIndex;
  sheet.tabs()->setCurrentIndex(last);
  // the paper page is never the start page
  EXPECT_EQ(ui.rec.cfg.nStartDlgIndex, start);
  EXPECT_GT(sheet.findChild<QListWidget*>("1023")->count(), 0);
  sheet.reject();
}
