/*
 * Provides the watermark editing dialogs: a preview that draws one mark onto a blank A4 page with
 * the printer's own drawing functions, a chooser for a text or image mark, and the properties
 * dialog. WatermarkProps builds the rows common to both kinds, inserts the kind's own rows into
 * the same form, then loads the item into the controls. Each change restarts a short single-shot
 * timer; when it fires, the controls are stored into a copy of the item and the preview draws that
 * copy. Only accept, after checking the name and the BMP file and recording histories, writes into
 * the item, so Cancel leaves it as it was.
 */
#include "watermarkeditor.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>

#include "common/pageimage.h"
#include "common/str.h"
#include "job/jobdata.h"
#include "platform/fonts.h"
#include "platform/fs.h"
#include "processing/bmpread.h"
#include "settings/history.h"
#include "sheet.h"

// Maps the placement combo index to the stored style value; index 0, "As it is", stores 0, and
// load maps a style not in the table back to index 0.
const uint32_t kWatermarkPlacements[7] = {0, WMS_TILE, WMS_TILEX, WMS_TILEY, WMS_STRETCHEDTOFIT,
                                          WMS_STRETCHEDTOWIDTH, WMS_STRETCHEDTOHEIGHT};

namespace {

constexpr int kPreviewWidth = 180;

// The length comes from str_Len with the WATERMARK_TEXT limit, and SetText below copies into a
// field under the same limit.
QString Q(const char16_t* s) { return QString::fromStdU16String(std::u16string(s, str_Len(s, WATERMARK_TEXT))); }

void SetText(char16_t* field, const QString& text) { str_Copy(field, WATERMARK_TEXT, text.toStdU16String()); }

// Makes a control findable by its number.
template <typename W>
W* Named(W* w, int id) {
  // The object name is the decimal number, e.g. 1247 names the font size spin box "1247".
  w->setObjectName(QString::number(id));
  return w;
}

QSpinBox* Spin(QWidget* parent, int id, int lo, int hi) {
  auto* s = Named(new QSpinBox(parent), id);
  s->setRange(lo, hi);
  s->setMinimumWidth(70);
  return s;
}

// An editable combo box filled with a history list, the current value first.
QComboBox* HistoryCombo(QWidget* parent, int id, const char16_t* printer, const char16_t* file,
                        const QString& current) {
  // NoInsert keeps typed text from being added as an item; the edit text is set after index 0 is
  // chosen so the current value is what shows.
  auto* c = Named(new QComboBox(parent), id);
  c->setEditable(true);
  c->setInsertPolicy(QComboBox::NoInsert);
  c->setMinimumWidth(220);
  for (const std::u16string& v : hist_BuildList(printer, file, current.toStdU16String()))
    c->addItem(QString::fromStdU16String(v));
  c->setCurrentIndex(0);
  c->setEditText(current);
  return c;
}

// The small diagram of a position in a 3 by 3 grid (positions 0 and 1: a point near the
// top-left corner, placed by offsets).
QIcon PositionIcon(int position) {
  // The grid lines fall at 0, 6, 12 and 17, the last pulled in by one pixel to stay inside the
  // 18-pixel square.
  QPixmap pm(18, 18);
  pm.fill(Qt::white);
  QPainter p(&pm);
  p.setPen(QColor(170, 170, 170));
  for (int i = 0; i <= 3; ++i) {
    p.drawLine(i * 6 - (i == 3), 0, i * 6 - (i == 3), 17);
    p.drawLine(0, i * 6 - (i == 3), 17, i * 6 - (i == 3));
  }
  // Positions 2 to 10 map to cells 0 to 8 in rows of three; e.g. position 6 is cell 4, a 4-pixel
  // square at (7, 7), the centre. Positions 0 and 1 share a 3-pixel square at (3, 3), black for
  // pixels and blue for percent.
  if (position >= 2) {
    const int cell = position - 2;
    p.fillRect((cell % 3) * 6 + 1, (cell / 3) * 6 + 1, 4, 4, Qt::black);
  } else {
    p.fillRect(3, 3, 3, 3, position == 0 ? Qt::black : Qt::blue);
  }
  return QIcon(pm);
}

struct Macro {
  int command;
  const char* text;
};

// The macros a text mark may hold, grouped as the menu shows them.
struct MacroGroup {
  const char* title;
  std::vector<Macro> macros;
};

// The padded forms are appended to groups 1, 2 and 4 (File number, Page, Job) with consecutive
// command numbers; e.g. d = 0 adds 40020 "[02d%FileNumber]". The strings are static so the stored
// c_str pointers stay valid after the function returns.
std::vector<MacroGroup> MacroGroups() {
  std::vector<MacroGroup> g = {
      {QT_TRANSLATE_NOOP("WatermarkProps", "&Document"),
       {{40005, "[%DocName]"}, {40094, "[%filename]"}, {40095, "[%file]"}, {40078, "[%Paper]"},
        {40079, "[%DPI]"}, {40080, "[%Color]"}, {40081, "[%Compress]"}, {40082, "[%Printer]"},
        {40083, "[%ComputerName]"}, {40084, "[%UserName]"}}},
      {QT_TRANSLATE_NOOP("WatermarkProps", "File &number"), {{40006, "[%FileNumber]"}}},
      {QT_TRANSLATE_NOOP("WatermarkProps", "&Page"), {{40007, "[%Page]"}}},
      {QT_TRANSLATE_NOOP("WatermarkProps", "Date and &time"),
       {{40009, "[%Year]"}, {40060, "[%Date]"}, {40061, "[02d%Date]"}, {40062, "[%Month]"},
        {40063, "[02d%Month]"}, {40064, "[%Day]"}, {40065, "[02d%Day]"}, {40066, "[%Time]"},
        {40067, "[02d%Time]"}, {40068, "[%Time+12]"}, {40069, "[02d%Time+12]"}, {40070, "[%Hour]"},
        {40071, "[02d%Hour]"}, {40072, "[%Hour+12]"}, {40073, "[02d%Hour+12]"}, {40074, "[%Minute]"},
        {40075, "[02d%Minute]"}, {40076, "[%Second]"}, {40077, "[02d%Second]"}}},
      {QT_TRANSLATE_NOOP("WatermarkProps", "&Job"), {{40085, "[%Jobid]"}}},
  };
  // the zero-padded forms, 2 to 8 digits
  static const std::string padded[3][7] = {
      {"[02d%FileNumber]", "[03d%FileNumber]", "[04d%FileNumber]", "[05d%FileNumber]", "[06d%FileNumber]",
       "[07d%FileNumber]", "[08d%FileNumber]"},
      {"[02d%Page]", "[03d%Page]", "[04d%Page]", "[05d%Page]", "[06d%Page]", "[07d%Page]", "[08d%Page]"},
      {"[02d%Jobid]", "[03d%Jobid]", "[04d%Jobid]", "[05d%Jobid]", "[06d%Jobid]", "[07d%Jobid]", "[08d%Jobid]"}};
  for (int d = 0; d < 7; ++d) {
    g[1].macros.push_back({40020 + d, padded[0][d].c_str()});
    g[2].macros.push_back({40040 + d, padded[1][d].c_str()});
    g[4].macros.push_back({40086 + d, padded[2][d].c_str()});
  }
  return g;
}

// Texts offered for a text mark after its history.
const char* const kPredefinedTexts[] = {
    "CONFIDENTIAL", "DRAFT", "COPY", "ORIGINAL", "APPROVED", "FINAL", "PAID", "SAMPLE", "URGENT",
    "VOID", "DO NOT COPY", "FOR REVIEW", "INTERNAL USE ONLY", "PRELIMINARY", "RECEIVED", "TOP SECRET",
    "Page [%Page]", "Page [%Page] of [%filename]", "[%DocName]", "[%Date] [%Time]", "Printed by [%UserName]",
    "Printed on [%ComputerName]", "[%Printer]", "Job [%Jobid]", "File [%FileNumber]"};

}  // namespace

// ---------------------------------------------------------------------------------------
// Preview

WatermarkPreview::WatermarkPreview(const SheetRecord& rec, QWidget* parent) : QLabel(parent), rec_(rec) {
  // The minimum size fits a portrait A4 page scaled to the preview width, 180 by 180 * 297 / 210 =
  // 254 pixels, plus 4 for the frame.
  setObjectName("preview");
  setAlignment(Qt::AlignCenter);
  setFrameShape(QFrame::Box);
  setMinimumSize(kPreviewWidth + 4, kPreviewWidth * 297 / 210 + 4);
  setToolTip(tr("The mark on page 1 of a job, as the printer draws it"));
}

void WatermarkPreview::showMark(const WatermarkItem* item) {
  // Each resolution is capped at 150 dpi, and a resolution of zero or less becomes 150.
  const auto dpi = [](int32_t v) { return v > 0 ? std::min(v, 150) : 150; };
  const int32_t xdpi = dpi(rec_.sheet.dwXDpi), ydpi = dpi(rec_.sheet.dwYDpi);
  // A4 in pixels, 210 by 297 mm with 25.4 mm per inch; at 150 dpi this gives 1240 by 1753.
  const uint32_t w = uint32_t(210 * xdpi * 10 / 254), h = uint32_t(297 * ydpi * 10 / 254);
  const bool mono = rec_.cfg.ImageColor == IC_MONO;
  PageImage page{};
  page.dwWidth = w;
  page.dwHeight = h;
  // Rows are padded to 4 bytes, for mono at a 32-pixel boundary; at 1240 pixels wide a mono row is
  // 156 bytes and an RGB row 3720.
  page.dwStride = mono ? (w + 31) / 32 * 4 : (w * 3 + 3) / 4 * 4;
  page.nKind = mono ? PAGE_BW : PAGE_RGB;
  page.nBitsPerSample = mono ? 1 : 8;
  page.nXDpi = xdpi;
  page.nYDpi = ydpi;
  // 0xFF makes every pixel white in both formats, which matches palette entry 1 being white.
  std::vector<uint8_t> pixels(size_t(page.dwStride) * h, 0xFF);
  page.pPixels = pixels.data();
  page.cbCapacity = pixels.size();
  page.red[0] = page.green[0] = page.blue[0] = 0;
  page.red[1] = page.green[1] = page.blue[1] = 255;
  if (!mono) {
    // light grey lines of text, so that opacity shows
    for (uint32_t y = h / 10; y + 8 < h * 9 / 10; y += h / 40)
      for (uint32_t r = 0; r < 6; ++r)
        std::memset(pixels.data() + size_t(y + r) * page.dwStride + 3 * (w / 10), 0xD0, 3 * size_t(w * 8 / 10));
  }

  if (item) {
    // The drawing code expands macros from the job's records: this process has no job, so
    // the records are the sheet's, on page 1.
    const LogObject keepLog = g_printercfg.logobj;
    // The whole sheet configuration replaces the process configuration, with the process's own log
    // object kept over the copy.
    std::memcpy(static_cast<void*>(&g_printercfg), &rec_.cfg, sizeof g_printercfg);
    g_printercfg.logobj = keepLog;
    g_sheetdata = rec_.sheet;
    g_trevnsrvdata.dwPageCount = 1;
    // The drawing functions get a copy, so they never write into the caller's item.
    WatermarkItem copy = *item;
    if (copy.type == WMT_IMAGE) imageannotation_DrawItem(&g_printercfg, &page, &copy);
    else textannotation_DrawItem(&g_printercfg, &page, nullptr, &copy);
  }

  if (mono) {
    // copy() detaches the image from the pixel vector, which is freed when this function returns;
    // the mono palette gives bit 0 black and bit 1 white, as the page's palette does.
    image_ = QImage(pixels.data(), int(w), int(h), int(page.dwStride), QImage::Format_Mono).copy();
    image_.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
  } else {
    image_ = QImage(pixels.data(), int(w), int(h), int(page.dwStride), QImage::Format_RGB888).copy();
  }
  setPixmap(QPixmap::fromImage(image_.convertToFormat(QImage::Format_RGB32)
                                   .scaledToWidth(kPreviewWidth, Qt::SmoothTransformation)));
}

// ---------------------------------------------------------------------------------------
// Type chooser

int watermark_ChooseType(QWidget* parent, uint32_t preselected) {
  // Returns -1 on Cancel, otherwise WMT_IMAGE or WMT_TEXT; the image button starts checked only
  // when preselected is WMT_IMAGE.
  QDialog d(parent);
  d.setObjectName("128");
  d.setWindowTitle(QDialog::tr("New Watermark"));
  auto* text = Named(new QRadioButton(QDialog::tr("&Text watermark"), &d), 1238);
  auto* image = Named(new QRadioButton(QDialog::tr("&Image watermark (BMP file)"), &d), 1239);
  (preselected == WMT_IMAGE ? image : text)->setChecked(true);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &d);
  buttons->button(QDialogButtonBox::Ok)->setObjectName("IDOK");
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("IDCANCEL");
  QObject::connect(buttons, &QDialogButtonBox::accepted, &d, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &d, &QDialog::reject);
  auto* layout = new QVBoxLayout(&d);
  layout->addWidget(new QLabel(QDialog::tr("Which kind of watermark?"), &d));
  layout->addWidget(text);
  layout->addWidget(image);
  layout->addWidget(buttons);
  if (d.exec() != QDialog::Accepted) return -1;
  return image->isChecked() ? int(WMT_IMAGE) : int(WMT_TEXT);
}

// ---------------------------------------------------------------------------------------
// Properties dialog

WatermarkProps::WatermarkProps(SheetRecord& rec, WatermarkItem* item, QWidget* parent)
    : QDialog(parent), rec_(rec), item_(item), image_(item->type == WMT_IMAGE) {
  setObjectName(image_ ? "146" : "129");
  setWindowTitle(image_ ? tr("Image Watermark") : tr("Text Watermark"));
  // Every control change restarts this timer, so a burst of edits draws the preview once, 60 ms
  // after the last change.
  previewTimer_ = new QTimer(this);
  previewTimer_->setSingleShot(true);
  previewTimer_->setInterval(60);
  connect(previewTimer_, &QTimer::timeout, this, &WatermarkProps::drawPreview);
  // The common rows come first because the kind's rows are inserted into the form and text row
  // that buildCommon keeps; the item is loaded before enabling, the colour sample and the first
  // preview, which is drawn at once without the timer.
  buildCommon();
  if (image_) buildImage();
  else buildText();
  load();
  updateEnabling();
  updateSample();
  drawPreview();
}

void WatermarkProps::buildCommon() {
  // Besides building controls, this keeps the form, the text row and the colour label in members
  // for buildText and buildImage, and lays out the name and text rows as form rows 0 and 1, so
  // rows inserted at 2 and 3 follow the text.
  name_ = HistoryCombo(this, 1240, rec_.printer(), u"histdb_watermarkname.ini", Q(item_->displayname));
  static const char* const rgbNames[3] = {QT_TR_NOOP("&Red:"), QT_TR_NOOP("&Green:"), QT_TR_NOOP("&Blue:")};
  for (int i = 0; i < 3; ++i) rgb_[i] = Spin(this, 1250 + i, 0, 255);
  colourButton_ = Named(new QPushButton(tr("C&hoose colour..."), this), 1249);
  sample_ = Named(new QLabel(this), image_ ? 1263 : 1261);
  sample_->setFixedSize(40, 20);
  sample_->setFrameShape(QFrame::Box);
  sample_->setAutoFillBackground(true);
  size_ = Spin(this, 1247, 8, 400);
  size_->setSuffix(tr(" pt"));
  angle_ = Spin(this, 1253, 0, 360);
  angle_->setSuffix(tr("°"));
  opacity_ = Spin(this, 1258, 0, 100);
  opacity_->setSuffix(tr(" %"));
  position_ = Named(new QComboBox(this), 1255);
  static const char* const positions[11] = {
      QT_TR_NOOP("Offset in pixels"), QT_TR_NOOP("Offset in percent"), QT_TR_NOOP("Top left"),
      QT_TR_NOOP("Top centre"),       QT_TR_NOOP("Top right"),         QT_TR_NOOP("Middle left"),
      QT_TR_NOOP("Centre"),           QT_TR_NOOP("Middle right"),      QT_TR_NOOP("Bottom left"),
      QT_TR_NOOP("Bottom centre"),    QT_TR_NOOP("Bottom right")};
  for (int i = 0; i < 11; ++i) position_->addItem(PositionIcon(i), tr(positions[i]));
  // Offsets allow -100000 to 100000 in either unit; they are only enabled for the two offset
  // positions.
  for (int i = 0; i < 2; ++i) offset_[i] = Spin(this, 1256 + i, -100000, 100000);
  range_ = Named(new QComboBox(this), 1260);
  range_->setEditable(true);
  range_->setInsertPolicy(QComboBox::NoInsert);
  // The item's stored range is item 0 and is selected, with the range words after it.
  range_->addItem(Q(item_->pagerange));
  // words the page-range test knows
  for (const char* r : {"all", "first", "odd", "even"}) range_->addItem(QString::fromLatin1(r));
  range_->setCurrentIndex(0);
  range_->setToolTip(tr("Pages such as 1, 3-5, 7-end; or all, first, odd, even; empty: every page"));
  preview_ = new WatermarkPreview(rec_, this);

  connect(colourButton_, &QPushButton::clicked, this, &WatermarkProps::chooseColour);
  // A colour change repaints the sample at once and the preview after the timer.
  for (QSpinBox* s : rgb_) connect(s, &QSpinBox::valueChanged, this, [this] { updateSample(); schedulePreview(); });
  for (QSpinBox* s : {size_, angle_, opacity_, offset_[0], offset_[1]})
    connect(s, &QSpinBox::valueChanged, this, &WatermarkProps::schedulePreview);
  connect(position_, &QComboBox::currentIndexChanged, this, [this] { updateEnabling(); schedulePreview(); });

  auto* form = new QFormLayout;
  auto* nameLabel = new QLabel(tr("&Name:"), this);
  nameLabel->setBuddy(name_);
  form->addRow(nameLabel, name_);
  // Image marks take their history from the BMP file list and text marks from the text list.
  textOrFile_ = image_ ? HistoryCombo(this, 1241, rec_.printer(), u"histdb_bmpfile.ini", Q(item_->textorimgfile))
                       : HistoryCombo(this, 1241, rec_.printer(), u"histdb_textannotation.ini", Q(item_->textorimgfile));
  connect(textOrFile_, &QComboBox::editTextChanged, this, &WatermarkProps::schedulePreview);
  auto* textLabel = new QLabel(image_ ? tr("BMP &file:") : tr("&Text:"), this);
  textLabel->setBuddy(textOrFile_);
  auto* textRow = new QHBoxLayout;
  textRow->addWidget(textOrFile_, 1);
  form->addRow(textLabel, textRow);
  form_ = form;
  textRow_ = textRow;

  auto* colourRow = new QHBoxLayout;
  for (int i = 0; i < 3; ++i) {
    auto* l = new QLabel(tr(rgbNames[i]), this);
    l->setBuddy(rgb_[i]);
    colourRow->addWidget(l);
    colourRow->addWidget(rgb_[i]);
  }
  colourRow->addWidget(sample_);
  colourRow->addWidget(colourButton_);
  auto* colourLabel = new QLabel(tr("Colour:"), this);
  form->addRow(colourLabel, colourRow);
  colourLabel_ = colourLabel;

  const auto row = [&](const QString& label, QWidget* w) {
    auto* l = new QLabel(label, this);
    l->setBuddy(w);
    form->addRow(l, w);
  };
  row(tr("Font si&ze:"), size_);
  row(tr("&Angle:"), angle_);
  row(tr("&Opacity:"), opacity_);
  row(tr("&Position:"), position_);
  auto* offsets = new QHBoxLayout;
  auto* ox = new QLabel(tr("&X:"), this);
  ox->setBuddy(offset_[0]);
  auto* oy = new QLabel(tr("&Y:"), this);
  oy->setBuddy(offset_[1]);
  offsets->addWidget(ox);
  offsets->addWidget(offset_[0]);
  offsets->addWidget(oy);
  offsets->addWidget(offset_[1]);
  offsets->addStretch(1);
  form->addRow(tr("Offset:"), offsets);
  row(tr("Pa&ges:"), range_);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help, this);
  buttons->button(QDialogButtonBox::Ok)->setObjectName("IDOK");
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("IDCANCEL");
  buttons->button(QDialogButtonBox::Help)->setObjectName("help");
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // Each kind opens its own help topic.
  connect(buttons, &QDialogButtonBox::helpRequested, this,
          [this] { help_ShowTopic(this, image_ ? 20410 : 20420); });

  auto* top = new QHBoxLayout;
  top->addLayout(form, 1);
  auto* right = new QVBoxLayout;
  auto* previewLabel = new QLabel(tr("Preview:"), this);
  right->addWidget(previewLabel);
  right->addWidget(preview_);
  right->addStretch(1);
  top->addLayout(right);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(buttons);
}

void WatermarkProps::buildText() {
  QFormLayout* form = form_;
  QHBoxLayout* textRow = textRow_;
  // The predefined texts follow the history entries, and the edit text is set back to the item's
  // text afterwards.
  for (const char* t : kPredefinedTexts) textOrFile_->addItem(QString::fromUtf8(t));
  textOrFile_->setEditText(Q(item_->textorimgfile));
  // Clicking the Macro button takes focus from the text field, so the filter records the caret or
  // selection at focus-out for insertMacro.
  textOrFile_->lineEdit()->installEventFilter(this);

  macro_ = Named(new QPushButton(tr("&Macro"), this), 1270);
  auto* menu = new QMenu(macro_);
  for (const MacroGroup& g : MacroGroups()) {
    QMenu* sub = menu->addMenu(tr(g.title));
    for (const Macro& m : g.macros) {
      QAction* a = sub->addAction(QString::fromLatin1(m.text));
      a->setObjectName(QString::number(m.command));
      const QString text = QString::fromLatin1(m.text);
      // Each action captures its own macro text for insertion.
      connect(a, &QAction::triggered, this, [this, text] { insertMacro(text); });
    }
  }
  macro_->setMenu(menu);
  textRow->addWidget(macro_);

  font_ = Named(new QComboBox(this), 1242);
  font_->setMinimumWidth(220);
  const QString face = Q(item_->fontname);
  // the stored face first (or Default, which stores no face), then the families fontconfig knows
  font_->addItem(face.isEmpty() ? tr("Default") : face, face);
  font_->addItem(tr("Default"), QString());
  for (const std::u16string& f : font_ListFamilies()) {
    const QString family = QString::fromStdU16String(f);
    if (font_->findData(family, Qt::UserRole, Qt::MatchFixedString) < 0) font_->addItem(family, family);
  }
  // With no stored face, item 0 is already Default with empty data, so the second Default is
  // removed.
  if (face.isEmpty()) font_->removeItem(1);
  font_->setCurrentIndex(0);
  connect(font_, &QComboBox::currentIndexChanged, this, &WatermarkProps::schedulePreview);
  auto* fontLabel = new QLabel(tr("&Font:"), this);
  fontLabel->setBuddy(font_);
  form->insertRow(2, fontLabel, font_);

  static const std::pair<int, const char*> styles[4] = {
      {1243, QT_TR_NOOP("&Bold")}, {1245, QT_TR_NOOP("&Italic")}, {1244, QT_TR_NOOP("&Underline")},
      {1246, QT_TR_NOOP("&Strikeout")}};
  auto* styleRow = new QHBoxLayout;
  for (int i = 0; i < 4; ++i) {
    fontStyle_[i] = Named(new QCheckBox(tr(styles[i].second), this), styles[i].first);
    styleRow->addWidget(fontStyle_[i]);
    connect(fontStyle_[i], &QCheckBox::toggled, this, &WatermarkProps::schedulePreview);
  }
  styleRow->addStretch(1);
  form->insertRow(3, tr("Style:"), styleRow);
}

void WatermarkProps::buildImage() {
  QFormLayout* form = form_;
  QHBoxLayout* textRow = textRow_;
  browse_ = Named(new QPushButton(tr("&Browse..."), this), 1262);
  textRow->addWidget(browse_);
  connect(browse_, &QPushButton::clicked, this, &WatermarkProps::browse);

  placement_ = Named(new QComboBox(this), 1261);
  static const char* const placements[7] = {QT_TR_NOOP("As it is"),          QT_TR_NOOP("Tiled"),
                                            QT_TR_NOOP("Tiled across"),      QT_TR_NOOP("Tiled down"),
                                            QT_TR_NOOP("Stretched to fit"),  QT_TR_NOOP("Stretched to width"),
                                            QT_TR_NOOP("Stretched to height")};
  for (const char* p : placements) placement_->addItem(tr(p));
  connect(placement_, &QComboBox::currentIndexChanged, this, [this] { updateEnabling(); schedulePreview(); });
  auto* placementLabel = new QLabel(tr("Pl&acement:"), this);
  placementLabel->setBuddy(placement_);
  form->insertRow(2, placementLabel, placement_);

  transparent_ = Named(new QCheckBox(tr("T&ransparent colour"), this), 1269);
  autoColour_ = Named(new QCheckBox(tr("A&utomatic (the top-left pixel's colour)"), this), 1270);
  for (QCheckBox* c : {transparent_, autoColour_})
    connect(c, &QCheckBox::toggled, this, [this] { updateEnabling(); schedulePreview(); });
  auto* tr1 = new QVBoxLayout;
  tr1->addWidget(transparent_);
  tr1->addWidget(autoColour_);
  form->insertRow(3, tr("Transparency:"), tr1);
  colourLabel_->setText(tr("Transparent colour:"));
}

void WatermarkProps::load() {
  const WatermarkItem& it = *item_;
  // Colours are 0xBBGGRR, red in the low byte; e.g. 0x0000FF loads as red 255, and
  // WATERMARK_NOCOLOR loads as white.
  const uint32_t c = it.color == WATERMARK_NOCOLOR ? 0xFFFFFF : it.color;
  for (int i = 0; i < 3; ++i) rgb_[i]->setValue(int(c >> (8 * i) & 0xFF));
  // Stored values outside the spin box ranges are clamped rather than refused, e.g. a size of 2
  // shows as 8.
  size_->setValue(std::clamp(it.fontpointsize, 8, 400));
  angle_->setValue(std::clamp(it.angle, 0, 360));
  opacity_->setValue(int(std::min(it.opacity, 100u)));
  position_->setCurrentIndex(int(std::min(it.position, 10u)));
  offset_[0]->setValue(it.offsetx);
  offset_[1]->setValue(it.offsety);
  if (image_) {
    int placement = 0;
    for (int i = 0; i < 7; ++i)
      if (kWatermarkPlacements[i] == it.style) placement = i;
    placement_->setCurrentIndex(placement);
    // Transparency is the inverse of bwritethru, and the automatic colour is stored as
    // WATERMARK_NOCOLOR.
    transparent_->setChecked(!it.bwritethru);
    autoColour_->setChecked(it.color == WATERMARK_NOCOLOR);
  } else {
    static const uint32_t bits[4] = {WMS_BOLD, WMS_ITALIC, WMS_UNDERLINE, WMS_STRIKEOUT};
    // A style value at or above WMS_TILE leaves all four style boxes unchecked.
    for (int i = 0; i < 4; ++i) fontStyle_[i]->setChecked(it.style < WMS_TILE && (it.style & bits[i]));
  }
}

void WatermarkProps::store(WatermarkItem* out) const {
  SetText(out->displayname, name_->currentText().trimmed());
  // Image paths are trimmed, but text marks keep their leading and trailing spaces.
  SetText(out->textorimgfile, image_ ? textOrFile_->currentText().trimmed() : textOrFile_->currentText());
  SetText(out->pagerange, range_->currentText().trimmed());
  out->type = image_ ? WMT_IMAGE : WMT_TEXT;
  // Packed the way load unpacks it, red in the low byte.
  const uint32_t rgb = uint32_t(rgb_[0]->value()) | uint32_t(rgb_[1]->value()) << 8 | uint32_t(rgb_[2]->value()) << 16;
  out->fontpointsize = size_->value();
  out->angle = angle_->value();
  out->opacity = uint32_t(opacity_->value());
  out->position = uint32_t(position_->currentIndex());
  out->offsetx = offset_[0]->value();
  out->offsety = offset_[1]->value();
  if (image_) {
    out->style = kWatermarkPlacements[std::clamp(placement_->currentIndex(), 0, 6)];
    out->bwritethru = transparent_->isChecked() ? 0 : 1;
    // With automatic colour the spin box values are dropped and WATERMARK_NOCOLOR is stored.
    out->color = autoColour_->isChecked() ? WATERMARK_NOCOLOR : rgb;
  } else {
    // The Default item stores an empty face.
    SetText(out->fontname, font_->currentData().toString());
    static const uint32_t bits[4] = {WMS_BOLD, WMS_ITALIC, WMS_UNDERLINE, WMS_STRIKEOUT};
    out->style = 0;
    for (int i = 0; i < 4; ++i)
      if (fontStyle_[i]->isChecked()) out->style |= bits[i];
    out->color = rgb;
  }
}

void WatermarkProps::updateEnabling() {
  // Offsets apply only to positions 0 and 1, pixels and percent.
  const bool offsets = position_->currentIndex() <= 1;
  offset_[0]->setEnabled(offsets);
  offset_[1]->setEnabled(offsets);
  if (image_) {
    // Angle is only enabled for the "As it is" placement; the colour controls need transparency on
    // and automatic colour off.
    angle_->setEnabled(placement_->currentIndex() == 0);
    autoColour_->setEnabled(transparent_->isChecked());
    const bool colour = transparent_->isChecked() && !autoColour_->isChecked();
    for (QSpinBox* s : rgb_) s->setEnabled(colour);
    colourButton_->setEnabled(colour);
  }
}

void WatermarkProps::updateSample() {
  QPalette pal = sample_->palette();
  pal.setColor(QPalette::Window, QColor(rgb_[0]->value(), rgb_[1]->value(), rgb_[2]->value()));
  sample_->setPalette(pal);
}

// Restarting a running single-shot timer pushes the timeout back, which is what merges rapid
// changes.
void WatermarkProps::schedulePreview() { previewTimer_->start(); }

void WatermarkProps::drawPreview() {
  // Stores into a copy of the item, so item_ stays unchanged until accept.
  WatermarkItem w = *item_;
  store(&w);
  preview_->showMark(&w);
}

void WatermarkProps::chooseColour() {
  // QColorDialog keeps its custom colours for the process
  const QColor now(rgb_[0]->value(), rgb_[1]->value(), rgb_[2]->value());
  const QColor c = QColorDialog::getColor(now, this, tr("Colour"));
  // A cancelled colour dialog returns an invalid colour and changes nothing; setting the spin
  // boxes updates the sample and preview through their valueChanged signals.
  if (!c.isValid()) return;
  rgb_[0]->setValue(c.red());
  rgb_[1]->setValue(c.green());
  rgb_[2]->setValue(c.blue());
}

bool WatermarkProps::eventFilter(QObject* watched, QEvent* event) {
  // Only the text field's line edit is watched; a selection is saved as its start and length,
  // otherwise the caret with length 0.
  if (textOrFile_ && watched == textOrFile_->lineEdit() && event->type() == QEvent::FocusOut) {
    const QLineEdit* e = textOrFile_->lineEdit();
    caretFrom_ = e->hasSelectedText() ? e->selectionStart() : e->cursorPosition();
    caretLength_ = e->hasSelectedText() ? int(e->selectedText().size()) : 0;
  }
  return QDialog::eventFilter(watched, event);
}

void WatermarkProps::insertMacro(const QString& macro) {
  QLineEdit* e = textOrFile_->lineEdit();
  QString text = e->text();
  // While the field still has focus, the live caret is used instead of the position saved at
  // focus-out.
  if (e->hasFocus()) {
    caretFrom_ = e->hasSelectedText() ? e->selectionStart() : e->cursorPosition();
    caretLength_ = e->hasSelectedText() ? int(e->selectedText().size()) : 0;
  }
  // A negative saved position appends at the end, and the replaced length is capped at the text
  // left after it; e.g. "Page " with the caret at 5 and no selection becomes "Page [%Page]". The
  // caret then moves to the end for the next insert.
  const int from = caretFrom_ < 0 ? int(text.size()) : std::min(caretFrom_, int(text.size()));
  text.replace(from, std::min(caretLength_, int(text.size()) - from), macro);
  e->setText(text);
  e->setCursorPosition(int(text.size()));
  caretFrom_ = int(text.size());
  caretLength_ = 0;
  e->setFocus();
}

// Returns true, after warning, when the file cannot be read as a BMP; with quietWhenMissing a file
// that does not exist is not refused.
bool WatermarkProps::refuseBmp(const QString& path, bool quietWhenMissing) {
  const std::u16string p = path.toStdU16String();
  if (quietWhenMissing && !fs_FileExists(p)) return false;
  BmpImage img;
  std::u16string why;
  if (bmp_ReadFile(p, &img, &why)) return false;
  QMessageBox::warning(this, tr("Watermark"),
                       tr("The file %1 is not a BMP image that the printer can draw:\n%2")
                           .arg(path, QString::fromStdU16String(why)));
  return true;
}

void WatermarkProps::browse() {
  // from the current path; a field holding no path (a text carried over from a text mark)
  // starts in the working folder
  QString start = textOrFile_->currentText().trimmed();
  // A field with no '/' opens the dialog with no start path.
  if (!start.contains('/')) start.clear();
  QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Choose a BMP file"), start,
                                              tr("BMP images (*.bmp);;All files (*)"));
  if (path.isEmpty()) return;
  // a name without an extension gets ".bmp"
  if (path.size() > 4 && path[path.size() - 4] != u'.') path += ".bmp";
  // A refused file leaves the field as it was.
  if (refuseBmp(path, false)) return;
  textOrFile_->setEditText(path);
}

void WatermarkProps::accept() {
  const QString name = name_->currentText().trimmed();
  // The checks come before any history is written or the item is changed, and each failure keeps
  // the dialog open with focus on the field at fault.
  if (name.isEmpty()) {
    QMessageBox::warning(this, tr("Watermark"), tr("Please give the watermark a name."));
    name_->setFocus();
    return;
  }
  const QString text = textOrFile_->currentText();
  if (image_ && refuseBmp(text.trimmed(), true)) {
    textOrFile_->setFocus();
    return;
  }
  hist_Remember(rec_.printer(), u"histdb_watermarkname.ini", name.toStdU16String());
  if (image_) {
    // Only an image path that exists enters the BMP history, while a text is remembered as typed,
    // untrimmed.
    if (fs_FileExists(text.trimmed().toStdU16String()))
      hist_Remember(rec_.printer(), u"histdb_bmpfile.ini", text.trimmed().toStdU16String());
  } else {
    hist_Remember(rec_.printer(), u"histdb_textannotation.ini", text.toStdU16String());
  }
  store(item_);
  QDialog::accept();
}
