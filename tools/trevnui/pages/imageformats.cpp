/*
 * Builds the format sub-pages of the Image page and the fax options dialog of the TIFF sub-page.
 * FormatSubPage lays out the colour modes that the format registry allows, and drives the hooks
 * load, store, colourChanged and showState that subclasses override. loading_ keeps signals fired
 * while widgets are filled from running showState until init ends. Each sub-page writes its advice
 * or summary into the host page's status line, which it finds by object name. imgfmt_SubPageTable
 * pairs each format with its factory.
 */
#include "imageformats.h"

#include <QButtonGroup>
#include <algorithm>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include "imagecommon.h"
#include "output/formats.h"
#include "output/tiffwriter.h"

namespace {

// G3 and G4 are the codings that enable the fax options button and the fax summary.
bool IsFaxMethod(uint32_t method) { return method == COMP_G3 || method == COMP_G4; }

// Whether the format takes the compression in the colour mode (the format registry's rule).
bool TakesCompression(FileFormatId format, uint32_t method, uint32_t colour) {
  // An unregistered format (null from fmt_Find) or a method it does not list gives false.
  const FormatInfo* f = fmt_Find(format);
  for (size_t i = 0; f && i < f->compressionCount; ++i)
    if (f->compressions[i].code == method) return (f->compressions[i].modes & fmt_ModeBit(colour)) != 0;
  return false;
}

// The summary line of a TIFF: under fax coding with a forced fax resolution the page comes
// down to it, under the fax width it is widened or cut to the standard width nearest to it,
// and under height adjustment it has lineheight rows.
QString TiffSummary(const SheetData& sheet, PrinterConfig c, uint32_t method) {
  // c is a by-value copy, so setting the format and method here only shapes the summary.
  c.FileFormat = FF_TIFF;
  c.nCompressMethod = uint8_t(method);
  ImagePagePixels px = img_PagePixels(sheet);
  if (!IsFaxMethod(method)) return img_SummaryText(sheet, px);
  int32_t xdpi = px.xdpi, ydpi = px.ydpi;
  // The fax path runs when the fax resolution applies or the fax width is set. Otherwise the fax
  // coding shows the plain page size.
  if (TIFF_FaxResolution(&c, &xdpi, &ydpi) || c.TIFF_FX_FAX_Width) {
    uint32_t width = px.width;
    // The width is only scaled down. For example, 2496 pixels at 300 DPI under 204 DPI becomes
    // 2496 * 204 / 300 = 1697. A lower page resolution keeps its width, and std::min hands the
    // lower of the two resolutions to TIFF_FaxWidth.
    if (px.xdpi > xdpi) width = uint32_t(uint64_t(width) * uint32_t(xdpi) / uint32_t(px.xdpi));
    px.width = TIFF_FaxWidth(std::min(px.xdpi, xdpi), width);
    px.xdpi = xdpi;
    px.ydpi = ydpi;
  }
  // A line count of 200 or less leaves the computed height in place.
  if (c.TIFF_FX_FAX_Height && c.TIFF_FX_FAX_Lines > 200) px.height = c.TIFF_FX_FAX_Lines;
  return img_SummaryText(sheet, px);
}

// Entries are added in the order given, so a combo index is a position in the list. For example,
// index 0 of {1306, 1305, 1307} is all pages in one file, and load and store treat the index as
// the stored value.
QComboBox* MakeList(QWidget* parent, int id, std::initializer_list<int> texts) {
  auto* list = new QComboBox(parent);
  list->setObjectName(QString::number(id));
  for (int t : texts) list->addItem(img_Text(t));
  return list;
}

// A format's sub-page: the colour modes the format takes as radio buttons, numbered from the
// first identifier, and a summary line; subclasses add their options.
class FormatSubPage : public SubPage {
 public:
  FormatSubPage(SheetRecord& rec, QWidget* parent, FileFormatId format, int firstColourId, int summaryId)
      : SubPage(rec, parent), format_(format) {
    // kNames is indexed by the mode value itself, so the modes IC_MONO to IC_TRUECOLOR are taken
    // to be 0 to 3.
    static const char* const kNames[] = {QT_TR_NOOP("&Monochrome"), QT_TR_NOOP("&256 color"),
                                         QT_TR_NOOP("&Grayscale"), QT_TR_NOOP("True co&lor")};
    auto* box = new QGroupBox(tr("Colors"), this);
    auto* boxLayout = new QVBoxLayout(box);
    colours_ = new QButtonGroup(this);
    // The format must be registered here, since the result of fmt_Find is read directly.
    const uint8_t modes = fmt_Find(format)->modes;
    // Identifiers are consumed only by offered modes. TIFF, starting at 1144 and offering all four
    // modes, gets 1144 to 1147.
    int id = firstColourId;
    for (uint32_t v = IC_MONO; v <= IC_TRUECOLOR; ++v) {
      if (!(modes & fmt_ModeBit(v))) continue;
      auto* r = new QRadioButton(tr(kNames[v]), box);
      r->setObjectName(QString::number(id++));
      // colour modes need pages in colour
      r->setEnabled(v == IC_MONO || rec.sheet.bCanSupportColor);
      // The button id is the mode value, so checkedId() returns the mode directly.
      colours_->addButton(r, int(v));
      boxLayout->addWidget(r);
      values_.push_back(v);
    }
    options_ = new QVBoxLayout;
    auto* top = new QHBoxLayout;
    top->addWidget(box);
    top->addLayout(options_, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addStretch(1);
    if (summaryId) {
      summary_ = new QLabel(this);
      summary_->setObjectName(QString::number(summaryId));
      layout->addWidget(summary_);
    }
    // Unchecks are ignored, and loading_ silences the programmatic check made in init, so
    // colourChanged runs only for a choice the user makes.
    connect(colours_, &QButtonGroup::idToggled, this, [this](int, bool on) {
      if (!on || loading_) return;
      colourChanged();
      showState();
    });
  }

  void init() override {
    loading_ = true;
    // a mode the format does not take shows as the nearest one it does
    const uint32_t v = std::clamp(rec_.cfg.ImageColor, values_.front(), values_.back());
    if (QAbstractButton* b = colours_->button(int(v))) b->setChecked(true);
    // Options are filled while loading_ is still set, so the updateOn handlers stay quiet.
    // showState then runs once on the finished state.
    load();
    loading_ = false;
    showState();
  }
  // Recomputes only the display; no settings are read back from the record.
  void refresh() override { showState(); }
  void apply() override {
    // The colour is written before the subclass's store, so a subclass reading ImageColor there
    // sees the new mode.
    rec_.cfg.ImageColor = colour();
    store();
  }

 protected:
  // With no button checked, the lowest offered mode counts as chosen.
  uint32_t colour() const { return colours_->checkedId() < 0 ? values_.front() : uint32_t(colours_->checkedId()); }
  bool colourCapable() const { return rec_.sheet.bCanSupportColor != 0; }
  QLabel* statusLine() const {
    // the host page's line: the sub-page sits in its host's stack
    QWidget* host = parentWidget() ? parentWidget()->parentWidget() : nullptr;
    // A missing host or label gives null, which makes setStatus do nothing.
    return host ? host->findChild<QLabel*>(QString::number(IMGFMT_STATUS_LINE)) : nullptr;
  }
  void setStatus(const QString& text) const {
    if (QLabel* l = statusLine()) l->setText(text);
  }
  // Fills the options from the record.
  virtual void load() {}
  // Stores the options into the record.
  virtual void store() {}
  // The user chose another colour mode.
  virtual void colourChanged() {}
  // Enabling, summary and status line after any change.
  virtual void showState() {
    if (summary_) summary_->setText(img_SummaryText(rec_.sheet, img_PagePixels(rec_.sheet)));
    // Advice 1268 appears only for monochrome on a printer that can print colour. Otherwise the
    // line is cleared, and subclasses may overwrite it.
    setStatus(colour() == IC_MONO && colourCapable() ? img_Text(1268) : QString());
  }
  // Connects a change of an option to showState().
  template <typename Sender, typename Signal>
  void updateOn(Sender* s, Signal signal) {
    connect(s, signal, this, [this] {
      if (!loading_) showState();
    });
  }

  FileFormatId format_;
  QButtonGroup* colours_;
  std::vector<uint32_t> values_;
  QVBoxLayout* options_;
  QLabel* summary_ = nullptr;
  // Set only while init fills the widgets.
  bool loading_ = false;
};

class BmpSubPage : public FormatSubPage {
 public:
  // 1180 is the first colour-button identifier and 1132 the summary label's.
  BmpSubPage(SheetRecord& rec, QWidget* parent) : FormatSubPage(rec, parent, FF_BMP, 1180, 1132) {
    rle_ = new QCheckBox(tr("&Run-length compression"), this);
    rle_->setObjectName("1098");
    options_->addWidget(rle_);
    options_->addStretch(1);
  }

 protected:
  // Any stored method other than RLE8 shows as unchecked.
  void load() override { rle_->setChecked(rec_.cfg.nCompressMethod == COMP_RLE8); }
  // Unchecked stores COMP_NONE, replacing whatever method the record held.
  void store() override { rec_.cfg.nCompressMethod = rle_->isChecked() ? COMP_RLE8 : COMP_NONE; }
  void showState() override {
    // Whether RLE8 is allowed depends on the colour mode, according to the registry's compression
    // table.
    rle_->setEnabled(TakesCompression(FF_BMP, COMP_RLE8, colour()));
    FormatSubPage::showState();
  }

 private:
  QCheckBox* rle_;
};

// Fax options of TIFF files, edited on a copy of the settings that replaces the sheet's on OK.
class FaxDialog : public QDialog {
 public:
  // The sheet is held by reference, so the record must outlive the dialog. The settings are copied
  // and edited only in copy_.
  FaxDialog(const SheetRecord& rec, uint32_t method, QWidget* parent)
      : QDialog(parent), sheet_(rec.sheet), copy_(rec.cfg), method_(method) {
    setObjectName("123");
    setWindowTitle(tr("Fax Options"));
    adjustWidth_ = new QCheckBox(tr("Adjust to the fax page &width"), this);
    adjustWidth_->setObjectName("1184");
    adjustHeight_ = new QCheckBox(tr("Adjust to a fax page h&eight of"), this);
    adjustHeight_->setObjectName("1186");
    lines_ = new QSpinBox(this);
    lines_->setObjectName("1178");
    // The spin box holds 0 to 65535, so a larger stored line count is clamped to 65535 when shown.
    lines_->setRange(0, 65535);
    lines_->setSuffix(tr(" lines"));
    pageNumber_ = new QCheckBox(tr("&Page numbers"), this);
    pageNumber_->setObjectName("1174");
    dateTime_ = new QCheckBox(tr("&Date and time"), this);
    dateTime_->setObjectName("1175");
    software_ = new QLineEdit(this);
    software_->setObjectName("1177");
    software_->setMaxLength(TEXT_MAX - 1);
    auto* softwareLabel = new QLabel(tr("&Software:"), this);
    softwareLabel->setBuddy(software_);
    auto* coding = new QGroupBox(tr("Group 3 coding"), this);
    oneD_ = new QRadioButton(tr("&1-dimensional"), coding);
    oneD_->setObjectName("1180");
    twoD_ = new QRadioButton(tr("2-di&mensional"), coding);
    twoD_->setObjectName("1181");
    fillBits_ = new QCheckBox(tr("&Byte-aligned end-of-line codes"), coding);
    fillBits_->setObjectName("1176");
    auto* codingLayout = new QVBoxLayout(coding);
    codingLayout->addWidget(oneD_);
    codingLayout->addWidget(twoD_);
    codingLayout->addWidget(fillBits_);
    // For G4 the coding box stays visible but disabled, and store leaves its bits alone.
    coding->setEnabled(method == COMP_G3);
    summary_ = new QLabel(this);
    summary_->setObjectName("1183");
    auto* help = new QPushButton(tr("&Help"), this);
    help->setObjectName("1185");
    auto* ok = new QPushButton(tr("OK"), this);
    ok->setObjectName("1182");
    ok->setDefault(true);
    auto* cancel = new QPushButton(tr("Cancel"), this);
    cancel->setObjectName("1169");

    auto* heightRow = new QHBoxLayout;
    heightRow->addWidget(adjustHeight_);
    heightRow->addWidget(lines_);
    auto* softwareRow = new QHBoxLayout;
    softwareRow->addWidget(softwareLabel);
    softwareRow->addWidget(software_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(help);
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(adjustWidth_);
    layout->addLayout(heightRow);
    layout->addWidget(pageNumber_);
    layout->addWidget(dateTime_);
    layout->addLayout(softwareRow);
    layout->addWidget(coding);
    layout->addWidget(summary_);
    layout->addLayout(buttons);

    adjustWidth_->setChecked(copy_.TIFF_FX_FAX_Width != 0);
    adjustHeight_->setChecked(copy_.TIFF_FX_FAX_Height != 0);
    lines_->setValue(int(std::min<uint32_t>(copy_.TIFF_FX_FAX_Lines, 65535)));
    pageNumber_->setChecked(copy_.PageNumber != 0);
    dateTime_->setChecked(copy_.DateTime != 0);
    software_->setText(QString::fromStdU16String(copy_.szSoftware));
    (copy_.dwT4Options & 1 ? twoD_ : oneD_)->setChecked(true);
    fillBits_->setChecked(copy_.dwT4Options & 4);
    showState();

    // page numbers go with the fax width: both belong to the fax profile
    connect(adjustWidth_, &QCheckBox::toggled, this, [this](bool on) {
      pageNumber_->setChecked(on);
      showState();
    });
    connect(adjustHeight_, &QCheckBox::toggled, this, [this] { showState(); });
    connect(lines_, &QSpinBox::valueChanged, this, [this] { showState(); });
    connect(help, &QPushButton::clicked, this, [this] { help_ShowTopic(this, 20200); });
    // copy_ receives the values only on OK. Cancel leaves both copy_ and the record untouched.
    connect(ok, &QPushButton::clicked, this, [this] {
      store(&copy_);
      accept();
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  }

  // The settings with the dialog's values (valid after OK).
  const PrinterConfig& result() const { return copy_; }

 private:
  // The same store serves OK and the live preview in showState, which passes a throwaway copy.
  void store(PrinterConfig* c) const {
    c->TIFF_FX_FAX_Width = adjustWidth_->isChecked();
    c->TIFF_FX_FAX_Height = adjustHeight_->isChecked();
    c->TIFF_FX_FAX_Lines = uint32_t(lines_->value());
    c->PageNumber = pageNumber_->isChecked();
    c->DateTime = dateTime_->isChecked();
    str_Copy(c->szSoftware, software_->text().toStdU16String().c_str());
    // the coding options belong to Group 3
    if (method_ == COMP_G3) {
      // Only bits 1 and 4 are replaced; every other T4 option bit is kept.
      c->dwT4Options = (c->dwT4Options & ~1) | (twoD_->isChecked() ? 1 : 0);
      c->dwT4Options = (c->dwT4Options & ~4) | (fillBits_->isChecked() ? 4 : 0);
    }
  }
  void showState() {
    lines_->setEnabled(adjustHeight_->isChecked());
    // The preview is built on a copy, so copy_ changes only on OK.
    PrinterConfig shown = copy_;
    store(&shown);
    summary_->setText(TiffSummary(sheet_, shown, method_));
  }

  const SheetData& sheet_;
  PrinterConfig copy_;
  uint32_t method_;
  QCheckBox *adjustWidth_, *adjustHeight_, *pageNumber_, *dateTime_, *fillBits_;
  QSpinBox* lines_;
  QLineEdit* software_;
  QRadioButton *oneD_, *twoD_;
  QLabel* summary_;
};

class TiffSubPage : public FormatSubPage {
 public:
  // A summary id of 0 gives no summary label; showState puts the TIFF summary into the status line
  // instead.
  TiffSubPage(SheetRecord& rec, QWidget* parent) : FormatSubPage(rec, parent, FF_TIFF, 1144, 0) {
    static const char* const kMethods[] = {QT_TR_NOOP("&None"),     QT_TR_NOOP("CCITT Group &3"),
                                           QT_TR_NOOP("CCITT Group &4"), QT_TR_NOOP("&PackBits"),
                                           QT_TR_NOOP("&Deflate"),  QT_TR_NOOP("&JPEG"),
                                           QT_TR_NOOP("L&ZW")};
    auto* box = new QGroupBox(tr("Compression"), this);
    auto* grid = new QGridLayout(box);
    methods_ = new QButtonGroup(this);
    // kMethods is indexed by the method value, so COMP_NONE to COMP_LZW are taken as 0 to 6. m % 4
    // and m / 4 place None to PackBits in column 0 and Deflate to LZW in column 1, leaving row 3
    // of column 1 for the quality.
    for (int m = COMP_NONE; m <= COMP_LZW; ++m) {
      auto* r = new QRadioButton(tr(kMethods[m]), box);
      r->setObjectName(QString::number(2026 + m));
      methods_->addButton(r, m);
      grid->addWidget(r, m % 4, m / 4);
    }
    quality_ = new QSpinBox(box);
    quality_->setObjectName("1148");
    // Values above 100 are allowed here; store saves them as 75, and showState shows advice 1266.
    quality_->setRange(0, 999);
    auto* qualityLabel = new QLabel(tr("&Quality:"), box);
    qualityLabel->setObjectName("1117");
    qualityLabel->setBuddy(quality_);
    grid->addWidget(qualityLabel, 3, 1);
    grid->addWidget(quality_, 3, 2);
    options_->addWidget(box);

    // made in the order of the layout, which is the Tab order
    pageType_ = MakeList(this, 1095, {1306, 1305, 1307});
    strips_ = MakeList(this, 1097, {1303, 1302, 1304});
    fillOrder_ = new QCheckBox(tr("Least significant &bit first"), this);
    fillOrder_->setObjectName("1169");
    fax_ = new QPushButton(tr("Fa&x Options..."), this);
    fax_->setObjectName("1168");
    auto* form = new QFormLayout;
    form->addRow(tr("&Output files:"), pageType_);
    form->addRow(tr("St&rips:"), strips_);
    auto* row = new QHBoxLayout;
    row->addWidget(fillOrder_);
    row->addStretch(1);
    row->addWidget(fax_);
    options_->addLayout(form);
    options_->addLayout(row);

    // Like the colour group, method toggles are ignored while loading.
    connect(methods_, &QButtonGroup::idToggled, this, [this](int, bool on) {
      if (on && !loading_) showState();
    });
    updateOn(quality_, &QSpinBox::valueChanged);
    // The strips choice matters to the fax advice in showState, so changing it refreshes the line.
    updateOn(strips_, &QComboBox::currentIndexChanged);
    connect(fax_, &QPushButton::clicked, this, [this] { openFaxOptions(); });
  }

 protected:
  // With no method checked, COMP_NONE counts as chosen.
  uint32_t method() const { return methods_->checkedId() < 0 ? uint32_t(COMP_NONE) : uint32_t(methods_->checkedId()); }
  void setMethod(uint32_t m) {
    // A method value with no button leaves the earlier check.
    if (QAbstractButton* b = methods_->button(int(m))) b->setChecked(true);
  }

  void load() override {
    setMethod(rec_.cfg.nCompressMethod);
    quality_->setValue(rec_.cfg.nQFactor);
    // 2 means least significant bit first; store writes 1 for the other order.
    fillOrder_->setChecked(rec_.cfg.TIFF_ReverseBitOrder == 2);
    pageType_->setCurrentIndex(rec_.cfg.nFilePageType);
    // The combo indexes are the stored values; store turns an index of -1 into 0.
    strips_->setCurrentIndex(rec_.cfg.nRowsPerStrip);
  }

  void store() override {
    rec_.cfg.nCompressMethod = uint8_t(method());
    // The quality is stored only under JPEG, with other methods leaving nQFactor as it was. For
    // example, 150 is stored as 75 and 90 as 90.
    if (method() == COMP_JPEG) rec_.cfg.nQFactor = uint8_t(quality_->value() > 100 ? 75 : quality_->value());
    rec_.cfg.TIFF_ReverseBitOrder = fillOrder_->isChecked() ? 2 : 1;
    rec_.cfg.nFilePageType = uint8_t(std::max(0, pageType_->currentIndex()));
    rec_.cfg.nRowsPerStrip = uint8_t(std::max(0, strips_->currentIndex()));
  }

  // The compression follows the colour mode as the settings' repair would have it.
  void colourChanged() override {
    // Only a copy is repaired, and just its method is taken back. If setMethod changes the check,
    // idToggled runs showState as well.
    PrinterConfig c = rec_.cfg;
    c.FileFormat = FF_TIFF;
    c.ImageColor = colour();
    c.nCompressMethod = uint8_t(method());
    fmt_RepairCompression(&c);
    setMethod(c.nCompressMethod);
  }

  void showState() override {
    const uint32_t m = method();
    // Each method button is enabled according to the registry for the current colour mode; this
    // does not change which button is checked.
    for (QAbstractButton* b : methods_->buttons())
      b->setEnabled(TakesCompression(FF_TIFF, uint32_t(methods_->id(b)), colour()));
    quality_->setEnabled(m == COMP_JPEG);
    fax_->setEnabled(IsFaxMethod(m));

    // The fax flags are read from the record, not from widgets; the fax dialog's OK writes them
    // there before calling showState.
    const PrinterConfig& c = rec_.cfg;
    QString status;
    // Precedence: the monochrome advice, then the strips advice when a fax coding has the fax
    // width or fax DPI mode on and strips is not index 1 (one strip per page), then Deflate, then
    // JPEG, and otherwise the summary.
    if (colour() == IC_MONO && colourCapable())
      status = img_Text(1268);
    else if (IsFaxMethod(m) && (c.TIFF_FX_FAX_Width || c.FAX_DPI_Mode_Enable) && strips_->currentIndex() != 1)
      status = img_Text(1312);
    else if (m == COMP_DEFLATE)
      status = img_Text(1269);
    else if (m == COMP_JPEG)
      status = img_Text(quality_->value() <= 100 ? 1270 : 1266);
    else
      status = TiffSummary(rec_.sheet, c, m);
    setStatus(status);
  }

 private:
  void openFaxOptions() {
    // one dialog at a time; the one closed before goes now
    delete faxDialog_;
    // Parented to the sub-page so it is destroyed with it. open() shows it window-modal and
    // returns at once.
    auto* dlg = new FaxDialog(rec_, method(), this);
    faxDialog_ = dlg;
    connect(dlg, &QDialog::accepted, this, [this, dlg] {
      // The whole record config is replaced with the copy taken when the dialog opened, plus the
      // dialog's edits.
      rec_.cfg = dlg->result();
      showState();
    });
    dlg->open();
  }

  QButtonGroup* methods_;
  QSpinBox* quality_;
  QPushButton* fax_;
  QCheckBox* fillOrder_;
  QComboBox *pageType_, *strips_;
  // QPointer turns null when the dialog is destroyed, so the delete in openFaxOptions only affects
  // a live dialog.
  QPointer<FaxDialog> faxDialog_;
};

class PdfSubPage : public FormatSubPage {
 public:
  PdfSubPage(SheetRecord& rec, QWidget* parent) : FormatSubPage(rec, parent, FF_PDF, 1186, 1228) {
    pageType_ = MakeList(this, 1200, {1306, 1305, 1307});
    quality_ = new QSpinBox(this);
    quality_->setObjectName("1230");
    quality_->setRange(0, 100);
    auto* qualityLabel = new QLabel(tr("JPEG &quality:"), this);
    qualityLabel->setObjectName("1231");
    qualityLabel->setBuddy(quality_);
    auto* form = new QFormLayout;
    form->addRow(tr("&Output files:"), pageType_);
    form->addRow(qualityLabel, quality_);
    options_->addLayout(form);
    options_->addStretch(1);
  }

 protected:
  void load() override {
    pageType_->setCurrentIndex(rec_.cfg.nFilePageType);
    quality_->setValue(rec_.cfg.nQFactor);
  }
  // The quality is stored whatever the colour mode; its 0 to 100 range fits the uint8_t.
  void store() override {
    rec_.cfg.nFilePageType = uint8_t(std::max(0, pageType_->currentIndex()));
    rec_.cfg.nQFactor = uint8_t(quality_->value());
  }
  void showState() override {
    // true-colour pages are the ones coded as JPEG
    const bool jpeg = colour() == IC_TRUECOLOR;
    quality_->setEnabled(jpeg);
    // The label is not kept as a member, so it is found by the object name it was given.
    if (QWidget* l = findChild<QWidget*>("1231")) l->setEnabled(jpeg);
    FormatSubPage::showState();
  }

 private:
  QComboBox* pageType_;
  QSpinBox* quality_;
};

class JpegSubPage : public FormatSubPage {
 public:
  JpegSubPage(SheetRecord& rec, QWidget* parent) : FormatSubPage(rec, parent, FF_JPEG, 1142, 1133) {
    quality_ = new QSlider(Qt::Horizontal, this);
    quality_->setObjectName("1116");
    quality_->setRange(0, 100);
    quality_->setTickInterval(5);
    quality_->setTickPosition(QSlider::TicksBelow);
    quality_->setPageStep(5);
    value_ = new QLabel(this);
    value_->setObjectName("1225");
    value_->setMinimumWidth(value_->fontMetrics().horizontalAdvance("000"));
    auto* label = new QLabel(tr("&Quality:"), this);
    label->setBuddy(quality_);
    auto* row = new QHBoxLayout;
    row->addWidget(label);
    row->addWidget(quality_, 1);
    row->addWidget(value_);
    options_->addLayout(row);
    options_->addStretch(1);
    // The value label follows the slider from here on. load still sets it, because setValue emits
    // valueChanged only when the value changes.
    connect(quality_, &QSlider::valueChanged, value_, qOverload<int>(&QLabel::setNum));
  }

 protected:
  void load() override {
    quality_->setValue(rec_.cfg.nQFactor);
    value_->setNum(quality_->value());
  }
  // std::min keeps the stored quality at 100 or below.
  void store() override { rec_.cfg.nQFactor = uint8_t(std::min(quality_->value(), 100)); }

 private:
  QSlider* quality_;
  QLabel* value_;
};

// Formats with only colour modes and a summary get a plain FormatSubPage. The template arguments
// make each one a plain function for the table.
template <FileFormatId F, int FirstColour, int Summary>
SubPage* MakePlain(SheetRecord& rec, QWidget* parent) {
  return new FormatSubPage(rec, parent, F, FirstColour, Summary);
}
template <typename T>
SubPage* Make(SheetRecord& rec, QWidget* parent) {
  return new T(rec, parent);
}

}  // namespace

// Entry positions must equal the FileFormatId values, since the Image page indexes this table by
// format and sets FileFormat from the list position. The colour-only JPEG and JPEG 2000 come last,
// so dropping them keeps the other positions intact.
std::vector<SubPageEntry> imgfmt_SubPageTable() {
  return {{QT_TRANSLATE_NOOP("ImagePage", "BMP"), Make<BmpSubPage>, 132, 20090},
          {QT_TRANSLATE_NOOP("ImagePage", "TIFF"), Make<TiffSubPage>, 131, 20010},
          {QT_TRANSLATE_NOOP("ImagePage", "GIF"), MakePlain<FF_GIF, 1190, 1226>, 140, 20700},
          {QT_TRANSLATE_NOOP("ImagePage", "PNG"), MakePlain<FF_PNG, 1194, 1229>, 141, 20720},
          {QT_TRANSLATE_NOOP("ImagePage", "PDF"), Make<PdfSubPage>, 139, 20710},
          {QT_TRANSLATE_NOOP("ImagePage", "JPEG"), Make<JpegSubPage>, 133, 20080},
          {QT_TRANSLATE_NOOP("ImagePage", "JPEG 2000"), MakePlain<FF_JP2, 1198, 1233>, 142, 20730}};
}
