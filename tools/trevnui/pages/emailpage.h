// The Email sub-page and its method dialogs: the e-mail settings of email.ini and the body
// text of emailbody.txt, edited on a copy that is saved when the sheet is accepted.
#pragma once

#include <QDialog>

#include "delivery/email.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QSpinBox;
class QToolButton;

// The settings of one sending method (direct delivery, the system's mail program, an SMTP
// server), shown for the method the record holds. OK stores the controls into the record;
// Cancel leaves it as it was. The password field never shows the stored password: it stays
// empty, and only a newly typed password replaces the stored one.
class EmailMethodDialog : public QDialog {
 public:
  EmailMethodDialog(const char16_t* printer, EmailBlock& rec, QWidget* parent);
  void accept() override;

 private:
  void enableLogin();
  void enableProfile();

  const char16_t* printer_;
  EmailBlock& rec_;
  uint32_t method_;
  bool forgetPassword_ = false;
  QComboBox *displayName_ = nullptr, *from_ = nullptr, *auth_ = nullptr, *user_ = nullptr, *server_ = nullptr,
            *profile_ = nullptr, *encoding_ = nullptr, *priority_ = nullptr;
  QLineEdit* password_ = nullptr;
  QToolButton* forget_ = nullptr;
  QSpinBox *port_ = nullptr, *maxSize_ = nullptr;
  QCheckBox *ssl_ = nullptr, *shared_ = nullptr, *zip_ = nullptr, *deleteFiles_ = nullptr;
};

// The dialog's template number for a method.
int email_MethodTemplate(uint32_t method);
