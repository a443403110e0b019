// The Processing sub-page: trimming, scaling, inversion, transposition, rotation (also of
// landscape pages) and flipping of the pages, saved to advimage.ini and orientation.ini.
#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "imagecommon.h"
#include "settings/ini.h"
#include "sheet.h"

namespace {

// Each control mirrors a PrinterConfig field: init() copies rec_.cfg into the controls, apply()
// copies them back and saves advimage.ini and orientation.ini.
class ProcessingSubPage : public SubPage {
 public:
  ProcessingSubPage(SheetRecord& rec, QWidget* parent) : SubPage(rec, parent) {
    // Builds a check box named by its number; radio builds a radio button the same way.
    auto check = [this](int id, const QString& text) {
      auto* b = new QCheckBox(text, this);
      b->setObjectName(QString::number(id));
      return b;
    };
    auto radio = [this](int id, const QString& text) {
      auto* b = new QRadioButton(text, this);
      b->setObjectName(QString::number(id));
      return b;
    };

    trim_ = check(1080, tr("T&rim white margins:"));
    trimSides_[0] = check(1081, tr("&Left"));
    trimSides_[1] = check(1082, tr("Ri&ght"));
    trimSides_[2] = check(1083, tr("To&p"));
    trimSides_[3] = check(1084, tr("&Bottom"));

    scale_ = check(1100, tr("Resi&ze pages"));
    pixels_ = check(1103, tr("To a size in pi&xels"));
    scaleX_ = new QLineEdit(this);
    scaleX_->setObjectName("1101");
    scaleY_ = new QLineEdit(this);
    scaleY_->setObjectName("1102");
    // digits and a decimal point only
    for (QLineEdit* e : {scaleX_, scaleY_}) {
      // Each edit owns its validator; it admits only digits and dots, so parsing is left to
      // toFloat in apply().
      e->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9.]*"), e));
      e->setMaxLength(16);
      // Wide enough for ten characters, as many as showValue writes for a factor like 1.5000 or a
      // size like 12345.
      e->setMinimumWidth(e->fontMetrics().horizontalAdvance("00000.0000"));
    }
    scaleXLabel_ = new QLabel(tr("Horizo&ntal:"), this);
    scaleXLabel_->setObjectName("1126");
    scaleXLabel_->setBuddy(scaleX_);
    scaleYLabel_ = new QLabel(tr("&Vertical:"), this);
    scaleYLabel_->setObjectName("1127");
    scaleYLabel_->setBuddy(scaleY_);

    invert_ = check(1090, tr("Invert c&olors"));
    transpose_ = check(1094, tr("Transpos&e"));
    rotate_ = check(1092, tr("Rotate b&y:"));
    angles_ = new QButtonGroup(this);
    // The group ids are the angles in degrees, so checkedId() gives the angle and
    // button(dwRotateAngle) finds its button.
    angles_->addButton(radio(1202, tr("&90°")), 90);
    angles_->addButton(radio(1203, tr("&180°")), 180);
    angles_->addButton(radio(1204, tr("&270°")), 270);
    landscape_ = check(1091, tr("Rotate lan&dscape pages"));
    flip_ = check(1093, tr("&Flip:"));
    flipTypes_ = new QButtonGroup(this);
    // Ids 0 and 1 are the stored dwFlipType values.
    flipTypes_->addButton(radio(1205, tr("&Mirror (left to right)")), 0);
    flipTypes_->addButton(radio(1206, tr("&Upside down (top to bottom)")), 1);
    status_ = new QLabel(this);
    status_->setObjectName("1128");
    status_->setWordWrap(true);

    auto* trimRow = new QHBoxLayout;
    trimRow->addWidget(trim_);
    for (QCheckBox* b : trimSides_) trimRow->addWidget(b);
    trimRow->addStretch(1);
    auto* scaleGrid = new QGridLayout;
    scaleGrid->addWidget(scale_, 0, 0);
    scaleGrid->addWidget(pixels_, 0, 1, 1, 2);
    scaleGrid->addWidget(scaleXLabel_, 1, 1);
    scaleGrid->addWidget(scaleX_, 1, 2);
    scaleGrid->addWidget(scaleYLabel_, 2, 1);
    scaleGrid->addWidget(scaleY_, 2, 2);
    scaleGrid->setColumnStretch(3, 1);
    auto* rotateRow = new QHBoxLayout;
    rotateRow->addWidget(rotate_);
    for (QAbstractButton* b : angles_->buttons()) rotateRow->addWidget(b);
    rotateRow->addStretch(1);
    auto* flipRow = new QHBoxLayout;
    flipRow->addWidget(flip_);
    for (QAbstractButton* b : flipTypes_->buttons()) flipRow->addWidget(b);
    flipRow->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(trimRow);
    layout->addLayout(scaleGrid);
    layout->addWidget(invert_);
    layout->addWidget(transpose_);
    layout->addLayout(rotateRow);
    layout->addWidget(landscape_);
    layout->addLayout(flipRow);
    layout->addStretch(1);
    layout->addWidget(status_);

    // Each of these boxes enables or disables the controls under it.
    for (QCheckBox* b : {trim_, scale_, rotate_, flip_}) connect(b, &QCheckBox::toggled, this, [this] { showState(); });
    connect(pixels_, &QCheckBox::toggled, this, [this](bool on) {
      // Turning pixels on converts the shown values to sizes (type 0), turning it off to factors
      // (type 1); loading skips this so stored values are shown unchanged.
      if (!loading_) convertValues(on ? 0 : 1);
      showState();
    });
  }

  void init() override {
    // Set while the controls are filled, so checking pixels_ below shows the stored values instead
    // of converting them.
    loading_ = true;
    const PrinterConfig& c = rec_.cfg;
    trim_->setChecked(c.bEnableTrimming);
    const uint32_t sides[] = {c.nTrimLeft, c.nTrimRight, c.nTrimTop, c.nTrimBottom};
    for (int i = 0; i < 4; ++i) trimSides_[i]->setChecked(sides[i]);
    scale_->setChecked(c.bEnableDownScaling);
    pixels_->setChecked(c.dwScaleType == 0);
    showValue(scaleX_, c.fScaleX, c.dwScaleType);
    showValue(scaleY_, c.fScaleY, c.dwScaleType);
    invert_->setChecked(c.bInvertColor);
    transpose_->setChecked(c.bTranspose);
    rotate_->setChecked(c.bRotate);
    // An angle other than 90, 180 or 270 leaves no button checked, and apply() then stores 0.
    if (QAbstractButton* b = angles_->button(c.dwRotateAngle)) b->setChecked(true);
    // the landscape rule serves only while rotation is off
    landscape_->setChecked(c.b_LandscapeRotate && !c.bRotate);
    flip_->setChecked(c.bFlip);
    if (QAbstractButton* b = flipTypes_->button(int(c.dwFlipType))) b->setChecked(true);
    loading_ = false;
    showState();
  }

  void refresh() override { showState(); }

  void apply() override {
    PrinterConfig& c = rec_.cfg;
    c.bEnableTrimming = trim_->isChecked();
    uint32_t* sides[] = {&c.nTrimLeft, &c.nTrimRight, &c.nTrimTop, &c.nTrimBottom};
    // Each side is stored as 1 or 0.
    for (int i = 0; i < 4; ++i) *sides[i] = trimSides_[i]->isChecked();
    c.bEnableDownScaling = scale_->isChecked();
    c.dwScaleType = pixels_->isChecked() ? 0 : 1;
    // Empty or unparsable text is stored as 0.
    c.fScaleX = scaleX_->text().toFloat();
    c.fScaleY = scaleY_->text().toFloat();
    c.bInvertColor = invert_->isChecked();
    c.bTranspose = transpose_->isChecked();
    c.bRotate = rotate_->isChecked();
    c.dwRotateAngle = angles_->checkedId() < 0 ? 0 : angles_->checkedId();
    // While rotation is on, b_LandscapeRotate keeps its stored value whatever the box shows.
    if (!c.bRotate) c.b_LandscapeRotate = landscape_->isChecked();
    c.bFlip = flip_->isChecked();
    c.dwFlipType = flipTypes_->checkedId() < 0 ? 0 : uint32_t(flipTypes_->checkedId());
    cfg_SaveFile(rec_.printer(), &c, CFG_ADVIMAGE);
    // orientation.ini is written separately, only where its values change.
    SaveOrientation();
  }

 private:
  // orientation.ini has single-key writers only; its keys are written when the file does not
  // hold their values already, so that an unchanged page leaves the file as it is.
  void SaveOrientation() const {
    const std::u16string path = cfg_GetSettingsPath(rec_.printer(), cfg_FileName(CFG_ORIENTATION));
    // No settings path: nothing is written.
    if (path.empty()) return;
    // The copy takes the file's values, so rec_.cfg is not changed by the comparison.
    PrinterConfig stored = rec_.cfg;
    const IniFile ini = ini_Load(path);
    cfg_ReadIni(&stored, CFG_ORIENTATION, ini.bExists ? &ini : nullptr);
    // Both keys are written when the file is missing or either value differs; with rotation on and
    // the same stored values nothing is written.
    if (!ini.bExists || stored.b_LandscapeRotate != rec_.cfg.b_LandscapeRotate ||
        stored.dwLandscapeAngle != rec_.cfg.dwLandscapeAngle) {
      cfg_WriteField(rec_.printer(), &rec_.cfg, CFG_FIELD(b_LandscapeRotate));
      cfg_WriteField(rec_.printer(), &rec_.cfg, CFG_FIELD(dwLandscapeAngle));
    }
  }

  static void showValue(QLineEdit* e, double v, int32_t type) {
    // Pixel sizes are cut to whole numbers (2480.7 gives 2480); factors show four decimals, so 1.5
    // gives "1.5000".
    e->setText(type == 0 ? QString::number(int64_t(v)) : QString::asprintf("%5.4f", v).trimmed());
  }

  // The shown values follow a change of the scale type: factors into 1 to 3, sizes into 72 to
  // the page's size.
  void convertValues(int32_t type) {
    // The page's size in pixels bounds the sizes accepted.
    const ImagePagePixels px = img_PagePixels(rec_.sheet);
    double x = scaleX_->text().toDouble(), y = scaleY_->text().toDouble();
    if (type == 1) {
      // A value outside the factor range becomes 1: a width of 2480 pixels turns into factor 1.
      if (x < 1 || x > 3) x = 1;
      if (y < 1 || y > 3) y = 1;
    } else {
      // A value outside 72..page size becomes the page size: factor 1.5 turns into px.width.
      if (x < 72 || x > px.width) x = px.width;
      if (y < 72 || y > px.height) y = px.height;
    }
    showValue(scaleX_, x, type);
    showValue(scaleY_, y, type);
  }

  void showState() {
    for (QCheckBox* b : trimSides_) b->setEnabled(trim_->isChecked());
    for (QWidget* w : std::initializer_list<QWidget*>{pixels_, scaleX_, scaleY_, scaleXLabel_, scaleYLabel_})
      w->setEnabled(scale_->isChecked());
    for (QAbstractButton* b : angles_->buttons()) b->setEnabled(rotate_->isChecked());
    // The landscape rule is enabled only while rotation is off.
    landscape_->setEnabled(!rotate_->isChecked());
    for (QAbstractButton* b : flipTypes_->buttons()) b->setEnabled(flip_->isChecked());
    // Without scaling the status line sums up the page; with it, one of two texts chosen by
    // pixels_.
    if (!scale_->isChecked())
      status_->setText(img_SummaryText(rec_.sheet, img_PagePixels(rec_.sheet)));
    else
      status_->setText(img_Text(pixels_->isChecked() ? 1301 : 1300));
  }

  QCheckBox *trim_, *trimSides_[4], *scale_, *pixels_, *invert_, *transpose_, *rotate_, *landscape_, *flip_;
  QLineEdit *scaleX_, *scaleY_;
  QLabel *scaleXLabel_, *scaleYLabel_, *status_;
  QButtonGroup *angles_, *flipTypes_;
  // True only inside init().
  bool loading_ = false;
};

}  // namespace

SubPage* MakeProcessingSubPage(SheetRecord& rec, QWidget* parent) { return new ProcessingSubPage(rec, parent); }
