// The watermark editor of the settings sheet: the type chooser, the properties dialog of a
// text or image mark, and a preview that draws a mark on a sample page with the server's own
// drawing code.
#pragma once

#include <QDialog>
#include <QImage>
#include <QLabel>
#include <vector>

#include "processing/watermark.h"

class QCheckBox;
class QComboBox;
class QFormLayout;
class QHBoxLayout;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTimer;
struct SheetRecord;

// A sample page of the printer's colour mode (A4 at the job's resolution, at most 150 DPI)
// with a mark drawn on it as the server draws it on page 1 of a job, shown scaled down.
class WatermarkPreview : public QLabel {
  Q_OBJECT
 public:
  WatermarkPreview(const SheetRecord& rec, QWidget* parent);
  // Draws the mark (a copy: drawing writes back into the record); null: the page alone.
  void showMark(const WatermarkItem* item);
  // The sample page as last drawn, in full size.
  const QImage& page() const { return image_; }

 private:
  const SheetRecord& rec_;
  QImage image_;
};

// The type chooser: WMT_TEXT or WMT_IMAGE, or -1 when cancelled.
int watermark_ChooseType(QWidget* parent, uint32_t preselected);

// The properties dialog of one mark; the record's type chooses the text or the image form.
// OK stores every field into the record.
class WatermarkProps : public QDialog {
  Q_OBJECT
 public:
  WatermarkProps(SheetRecord& rec, WatermarkItem* item, QWidget* parent);
  void accept() override;
  // The fields as they would be stored (the preview draws this).
  void store(WatermarkItem* out) const;

 private:
  void buildCommon();
  void buildText();
  void buildImage();
  void load();
  void updateEnabling();
  void updateSample();
  void schedulePreview();
  void drawPreview();
  void chooseColour();
  void browse();
  void insertMacro(const QString& macro);
  bool refuseBmp(const QString& path, bool quietWhenMissing);

  SheetRecord& rec_;
  WatermarkItem* item_;
  bool image_;
  QComboBox* name_ = nullptr;      // 1240
  QSpinBox* rgb_[3] = {};          // 1250, 1251, 1252
  QPushButton* colourButton_ = nullptr;  // 1249
  QLabel* sample_ = nullptr;       // 1261 (text) or 1263 (image)
  QSpinBox* size_ = nullptr;       // 1247
  QSpinBox* angle_ = nullptr;      // 1253
  QSpinBox* opacity_ = nullptr;    // 1258
  QComboBox* position_ = nullptr;  // 1255
  QSpinBox* offset_[2] = {};       // 1256, 1257
  QComboBox* range_ = nullptr;     // 1260
  QComboBox* textOrFile_ = nullptr;  // 1241
  // text marks
  QComboBox* font_ = nullptr;      // 1242
  QCheckBox* fontStyle_[4] = {};   // 1243 bold, 1245 italic, 1244 underline, 1246 strikeout
  QPushButton* macro_ = nullptr;   // 1270
  int caretFrom_ = -1, caretLength_ = 0;  // the text field's selection when it lost the focus
  // image marks
  QComboBox* placement_ = nullptr;  // 1261
  QCheckBox* transparent_ = nullptr;  // 1269
  QCheckBox* autoColour_ = nullptr;   // 1270
  QPushButton* browse_ = nullptr;     // 1262

  QFormLayout* form_ = nullptr;
  QHBoxLayout* textRow_ = nullptr;
  QLabel* colourLabel_ = nullptr;
  WatermarkPreview* preview_ = nullptr;
  QTimer* previewTimer_ = nullptr;

  bool eventFilter(QObject* watched, QEvent* event) override;
};

// The placement values of an image mark in the order of its list.
extern const uint32_t kWatermarkPlacements[7];
