// The Paper page: the printer's paper forms, the printable size of the chosen one in the
// chosen unit, and the user's own forms made, changed and deleted through the form dialog.
#pragma once

#include <QDialog>

#include "settings/paperforms.h"

class QLineEdit;
class QRadioButton;

// Name and size of one form. Sizes are typed in inches or millimetres (pixels are shown,
// not typed); each change is stored at once, the imageable area following the size.
class PaperFormDialog : public QDialog {
 public:
  // editing: the name is fixed. pageUnit: the page's unit (millimetres when it is 1, else
  // inches to begin with).
  PaperFormDialog(const PaperForm& form, bool editing, int32_t pageUnit, int32_t xdpi, int32_t ydpi, QWidget* parent);
  const PaperForm& form() const { return form_; }
  void accept() override;

 private:
  void showUnit(int32_t unit);
  void sizeEdited(bool width);
  void enableOk();

  PaperForm form_;
  bool editing_;
  int32_t unit_ = 0, xdpi_, ydpi_;
  QLineEdit *name_, *width_, *height_;
  QRadioButton* units_[3];
  QWidget* ok_;
};
