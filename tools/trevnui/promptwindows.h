// The server's prompts: the Save-As dialog, the file-exists prompt and message boxes. Each
// is opened by the server's open message and reports its answer once it is closed.
#pragma once

#include <QDialog>
#include <QFileDialog>
#include <memory>

#include "sheet.h"
#include "ui/uiproto.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

// The facts of the job that open messages of the sheet and the Save-As prompt carry first
// (ints: x dpi, y dpi, colour-capable, text-only; texts: printer, document name, form).
void ui_FillSheetRecord(const UiMessage& m, SheetRecord* rec);

// The standard save dialog, with the job's summary line (1150) and a button (1148) that opens
// the settings sheet.
class SaveAsDialog : public QFileDialog {
  Q_OBJECT
 public:
  explicit SaveAsDialog(const UiMessage& open, QWidget* parent = nullptr);
  // The answer to send once the dialog has finished.
  UiMessage answer() const;
  QString summary() const;
  // Opens the settings sheet over the printer's settings (modal); after it is accepted the
  // settings are read again, keeping the type chosen here.
  void openSettings();

 private:
  void typeChosen(const QString& filter);

  SheetRecord rec_;
  QStringList types_;
  QLabel* summary_;
  int type_ = 1;
  bool sheetAccepted_ = false;
};

// What to do with an output file that exists already. OK and closing the window both answer.
class FileExistDialog : public QDialog {
  Q_OBJECT
 public:
  explicit FileExistDialog(const UiMessage& open, QWidget* parent = nullptr);
  UiMessage answer() const;
  int choice() const;

 private:
  void update();

  QString folder_, extension_;
  QRadioButton* choices_[3];
  QLineEdit* name_;
  QLabel* status_;
  QCheckBox *forJob_, *default_;
  QPushButton* ok_;
};
