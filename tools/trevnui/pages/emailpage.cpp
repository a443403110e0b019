// The Email sub-page: e-mail on or off, the sending method, recipients, subject and body;
// a button opens the settings of the chosen method, another sends a test message with the
// values as they are on screen, through the mail sender the server uses.
#include "emailpage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QThread>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "common/str.h"
#include "platform/fs.h"
#include "settings/history.h"
#include "pagetools.h"
#include "sheet.h"

namespace {

// Sender, To and Cc all share the address history, so an address entered in one is offered in the
// others.
constexpr const char16_t* kHistAddress = u"histdb_emailaddress.ini";
constexpr const char16_t* kHistSubject = u"histdb_emailsubject.ini";
constexpr const char16_t* kHistDisplayName = u"histdb_emaildisplayname.ini";
constexpr const char16_t* kHistAccount = u"histdb_emailaccountname.ini";
constexpr const char16_t* kHistServer = u"histdb_emailserver.ini";
constexpr const char16_t* kHistProfile = u"histdb_mapiprofile.ini";

QString Q(std::u16string_view s) { return QString::fromUtf16(s.data(), qsizetype(s.size())); }
template <size_t N>
QString Q(const char16_t (&field)[N]) {
  return Q(std::u16string_view(field, str_Len(field, N)));
}
std::u16string Trimmed(const QString& s) { return s.trimmed().toStdU16String(); }

QWidget* Named(QWidget* w, int id) {
  w->setObjectName(QString::number(id));
  return w;
}

// An editable combo box with the field's history list, the value first.
QComboBox* HistoryCombo(QWidget* parent, int id, const char16_t* printer, const char16_t* file, const QString& value) {
  // One unit of the fixed field is kept for the terminator.
  QComboBox* c = MakeHistoryCombo(QByteArray::number(id).constData(), parent);
  c->lineEdit()->setMaxLength(int(EMAIL_TEXT_UNITS) - 1);
  FillHistory(c, printer, file, value);
  return c;
}

QComboBox* List(QWidget* parent, int id, const QStringList& items, uint32_t selected) {
  auto* c = new QComboBox(parent);
  Named(c, id);
  c->addItems(items);
  // The unsigned comparison sends any out-of-range value to the first entry. For example, a stored
  // 7 with four items shows item 0, and that index is what gets saved.
  c->setCurrentIndex(selected < uint32_t(items.size()) ? int(selected) : 0);
  return c;
}

template <size_t N>
void Store(char16_t (&field)[N], const QComboBox* c) {
  str_Copy(field, Trimmed(c->currentText()));
}

// The list is indexed by method value, both by the dialog title and by the page's method combo.
QStringList MethodNames() {
  return {QObject::tr("Direct to the recipients' mail servers"), QObject::tr("The system's mail program"),
          QObject::tr("An SMTP server")};
}

}  // namespace

int email_MethodTemplate(uint32_t method) { return method == EMAIL_SYSTEM ? 148 : method == EMAIL_SMTP ? 134 : 147; }

// A method value above EMAIL_SMTP is treated as direct delivery, so that it can index
// MethodNames().
EmailMethodDialog::EmailMethodDialog(const char16_t* printer, EmailBlock& rec, QWidget* parent)
    : QDialog(parent), printer_(printer), rec_(rec), method_(rec.method <= EMAIL_SMTP ? rec.method : EMAIL_DIRECT) {
  setObjectName(QString::number(email_MethodTemplate(method_)));
  setWindowTitle(MethodNames()[int(method_)]);
  // Each group of controls is created only for the methods that use it. The others stay nullptr,
  // and accept() tests for that to decide what to store.
  const bool direct = method_ == EMAIL_DIRECT, mapi = method_ == EMAIL_SYSTEM, smtp = method_ == EMAIL_SMTP;
  auto* form = new QFormLayout;
  if (direct || smtp) {
    displayName_ = HistoryCombo(this, 1275, printer, kHistDisplayName, Q(rec.displayname));
    from_ = HistoryCombo(this, 1274, printer, kHistAddress, Q(rec.from));
    form->addRow(tr("&Display name:"), displayName_);
    form->addRow(tr("&From:"), from_);
  }
  if (smtp) {
    server_ = HistoryCombo(this, 1272, printer, kHistServer, Q(rec.servername));
    port_ = new QSpinBox(this);
    Named(port_, 1012);
    port_->setRange(0, 65535);
    port_->setValue(int(rec.port));
    ssl_ = new QCheckBox(tr("Secure &connection (TLS)"), this);
    Named(ssl_, 1029);
    ssl_->setChecked(rec.ssl != 0);
    auth_ = List(this, 1018,
                 {tr("No login"), tr("LOGIN"), tr("The best the server offers"), tr("PLAIN"), tr("CRAM-MD5")},
                 rec.auth);
    user_ = HistoryCombo(this, 1273, printer, kHistAccount, Q(rec.username));
    form->addRow(tr("&Server:"), server_);
    form->addRow(tr("P&ort:"), port_);
    form->addRow(QString(), ssl_);
    form->addRow(tr("&Authentication:"), auth_);
    form->addRow(tr("Account &name:"), user_);
    connect(auth_, &QComboBox::currentIndexChanged, this, &EmailMethodDialog::enableLogin);
    // Toggling TLS replaces the port with 465 or 25, overwriting a custom port. The initial
    // setChecked happens before this connect and so keeps the stored port.
    connect(ssl_, &QCheckBox::toggled, this, [this](bool on) { port_->setValue(on ? 465 : 25); });
  }
  if (mapi) {
    profile_ = HistoryCombo(this, 1283, printer, kHistProfile, Q(rec.profile));
    shared_ = new QCheckBox(tr("Use the &shared session"), this);
    Named(shared_, 1278);
    shared_->setChecked(rec.sharedsession != 0);
    form->addRow(tr("&Profile:"), profile_);
    form->addRow(QString(), shared_);
    connect(shared_, &QCheckBox::toggled, this, &EmailMethodDialog::enableProfile);
  }
  if (mapi || smtp) {
    password_ = new QLineEdit(this);
    Named(password_, 1015);
    password_->setEchoMode(QLineEdit::Password);
    password_->setMaxLength(int(EMAIL_TEXT_UNITS) - 1);
    forget_ = new QToolButton(this);
    forget_->setObjectName("forgetpassword");
    forget_->setText(tr("Forg&et"));
    forget_->setToolTip(tr("Remove the stored password"));
    // The stored password is never put into the field. The placeholder only tells that one exists,
    // and Forget is enabled only while a stored password is still in force.
    auto showStored = [this] {
      const bool stored = rec_.password[0] != 0 && !forgetPassword_;
      password_->setPlaceholderText(stored ? tr("(stored; type to replace)") : QString());
      forget_->setEnabled(stored);
    };
    // Forget only marks the password. The record is cleared in accept(), so Cancel keeps the
    // stored password.
    connect(forget_, &QToolButton::clicked, this, [this, showStored] {
      forgetPassword_ = true;
      password_->clear();
      showStored();
    });
    showStored();
    auto* row = new QHBoxLayout;
    row->addWidget(password_, 1);
    row->addWidget(forget_);
    auto* label = new QLabel(tr("Pass&word:"), this);
    label->setBuddy(password_);
    form->addRow(label, row);
  }
  if (direct || smtp) {
    QStringList names;
    uint32_t rows = 0;
    EmailCharset cs{};
    // The first call only reports the number of rows. Each row is then fetched, and a row whose
    // fetch fails adds no name.
    email_GetCharset(0, &cs, &rows);
    for (uint32_t i = 0; i < rows; ++i)
      if (email_GetCharset(i, &cs)) names << Q(std::u16string_view(cs.szName));
    encoding_ = List(this, 1021, names, rec.encoding);
    priority_ = List(this, 1024, {tr("Normal"), tr("High"), tr("Low"), tr("Normal (unmarked)")}, rec.priority);
    form->addRow(tr("C&haracter set:"), encoding_);
    form->addRow(tr("Pr&iority:"), priority_);
  }
  zip_ = new QCheckBox(tr("Send the files as one &ZIP archive"), this);
  Named(zip_, 1277);
  zip_->setChecked(rec.zip != 0);
  deleteFiles_ = new QCheckBox(tr("De&lete the files after sending"), this);
  Named(deleteFiles_, 1276);
  deleteFiles_->setChecked(rec.deletefiles != 0);
  maxSize_ = new QSpinBox(this);
  Named(maxSize_, 1013);
  // A stored size above 10 is shown as 10 and is saved as 10 on OK.
  maxSize_->setRange(0, 10);
  maxSize_->setSuffix(tr(" MB"));
  maxSize_->setValue(int(std::min<uint32_t>(rec.maxsize, 10)));
  form->addRow(QString(), zip_);
  form->addRow(QString(), deleteFiles_);
  form->addRow(tr("Attachments up &to:"), maxSize_);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help, this);
  buttons->button(QDialogButtonBox::Ok)->setObjectName("IDOK");
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("IDCANCEL");
  buttons->button(QDialogButtonBox::Help)->setObjectName("9");
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  const int topic = direct ? 20310 : mapi ? 20320 : 20330;
  connect(buttons, &QDialogButtonBox::helpRequested, this, [this, topic] { help_ShowTopic(this, topic); });
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(buttons);
  // The initial enabled states are set only here, once password_ and forget_ exist, since both
  // enable functions touch them.
  if (smtp) enableLogin();
  if (mapi) enableProfile();
}

// The account and password are enabled only for some authentication choices. Forget also requires
// a stored password that has not been forgotten.
void EmailMethodDialog::enableLogin() {
  const int a = auth_->currentIndex();
  const bool login = a != 0 && a != 4;
  user_->setEnabled(login);
  password_->setEnabled(login);
  forget_->setEnabled(login && rec_.password[0] != 0 && !forgetPassword_);
}

// With the shared session checked, neither the profile nor the password is used, so both are
// disabled.
void EmailMethodDialog::enableProfile() {
  const bool own = !shared_->isChecked();
  profile_->setEnabled(own);
  password_->setEnabled(own);
  forget_->setEnabled(own && rec_.password[0] != 0 && !forgetPassword_);
}

void EmailMethodDialog::accept() {
  // The account name passes false, so a blank account is not added to its history, while the other
  // fields are remembered even when empty.
  auto remember = [this](const char16_t* file, const QComboBox* c, bool evenEmpty = true) {
    const std::u16string v = Trimmed(c->currentText());
    if (evenEmpty || !v.empty()) hist_Remember(printer_, file, v);
  };
  if (displayName_) {
    Store(rec_.displayname, displayName_);
    Store(rec_.from, from_);
    remember(kHistDisplayName, displayName_);
    remember(kHistAddress, from_);
  }
  if (server_) {
    rec_.auth = uint32_t(auth_->currentIndex());
    Store(rec_.username, user_);
    remember(kHistAccount, user_, false);
    Store(rec_.servername, server_);
    remember(kHistServer, server_);
    rec_.port = uint32_t(port_->value());
    // checked keeps the kind of secure connection the settings name (2: implicit TLS)
    rec_.ssl = ssl_->isChecked() ? (rec_.ssl != 0 ? rec_.ssl : 1) : 0;
  }
  if (profile_) {
    Store(rec_.profile, profile_);
    remember(kHistProfile, profile_);
    rec_.sharedsession = shared_->isChecked() ? 1 : 0;
  }
  // A typed password replaces the stored one. An empty field clears it only after Forget, and
  // otherwise leaves it unchanged.
  if (password_) {
    if (!password_->text().isEmpty()) str_Copy(rec_.password, password_->text().toStdU16String());
    else if (forgetPassword_) rec_.password[0] = 0;
  }
  if (encoding_) {
    rec_.encoding = uint32_t(encoding_->currentIndex());
    rec_.priority = uint32_t(priority_->currentIndex());
  }
  rec_.zip = zip_->isChecked() ? 1 : 0;
  rec_.deletefiles = deleteFiles_->isChecked() ? 1 : 0;
  rec_.maxsize = uint32_t(maxSize_->value());
  // The base accept closes the dialog only after every value has been stored.
  QDialog::accept();
}

namespace {

// Edits a copy of the e-mail configuration, email_, which is read on the first init() and written
// by apply(). The enable flag is mirrored into both rec_.cfg and the copy. The method dialog edits
// email_.fixed directly.
class EmailSubPage : public SubPage {
 public:
  EmailSubPage(SheetRecord& rec, QWidget* parent) : SubPage(rec, parent) {}

  void init() override {
    // The file is read only once until release(), so edits held in email_ survive a later init().
    if (!loaded_) {
      emailcfg_Read(rec_.printer(), 0, &email_);
      loaded_ = true;
    }
    const char16_t* printer = rec_.printer();
    EmailBlock& b = email_.fixed;
    enable_ = new QCheckBox(tr("&Send the files by e-mail"), this);
    Named(enable_, 1271);
    enable_->setChecked(rec_.cfg.bEnableEmail != 0);
    method_ = List(this, 1404, MethodNames(), b.method);
    to_ = HistoryCombo(this, 1400, printer, kHistAddress, Q(b.to));
    cc_ = HistoryCombo(this, 1401, printer, kHistAddress, Q(b.cc));
    subject_ = HistoryCombo(this, 1403, printer, kHistSubject, Q(b.subject));
    // The subject edit allows four units fewer than the text fields, which leave room only for the
    // terminator.
    subject_->lineEdit()->setMaxLength(int(EMAIL_SUBJECT_UNITS) - 5);
    body_ = new QPlainTextEdit(this);
    Named(body_, 1284);
    body_->setPlainText(Q(email_.strBody));
    body_->setTabChangesFocus(true);
    body_->setMinimumHeight(80);
    settings_ = new QPushButton(tr("Method se&ttings..."), this);
    Named(settings_, 1405);
    sendTest_ = new QPushButton(tr("Send t&est message"), this);
    sendTest_->setObjectName("sendtest");
    result_ = new QLabel(this);
    result_->setObjectName("sendtestresult");
    result_->setWordWrap(true);
    result_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* form = new QFormLayout;
    form->addRow(QString(), enable_);
    form->addRow(tr("&Method:"), method_);
    form->addRow(tr("T&o:"), to_);
    form->addRow(tr("&Cc:"), cc_);
    form->addRow(tr("Su&bject:"), subject_);
    auto* bodyLabel = new QLabel(tr("Message te&xt:"), this);
    bodyLabel->setBuddy(body_);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(settings_);
    buttons->addWidget(sendTest_);
    buttons->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(bodyLabel);
    layout->addWidget(body_, 1);
    layout->addLayout(buttons);
    layout->addWidget(result_);

    connect(enable_, &QCheckBox::toggled, this, [this](bool on) {
      rec_.cfg.bEnableEmail = on ? 1 : 0;
      email_.fixed.enable = rec_.cfg.bEnableEmail;
      enableControls();
    });
    // The method is written into the copy at once, so the settings dialog opens for the method now
    // on screen. A missing selection, index -1, is stored as 0.
    connect(method_, &QComboBox::currentIndexChanged, this,
            [this](int i) { email_.fixed.method = uint32_t(i < 0 ? 0 : i); });
    connect(settings_, &QPushButton::clicked, this, [this] {
      // The dialog is modal and writes into email_.fixed only on OK.
      EmailMethodDialog d(rec_.printer(), email_.fixed, window());
      d.exec();
    });
    connect(sendTest_, &QPushButton::clicked, this, [this] { sendTest(); });
    enableControls();
  }

  void apply() override {
    const char16_t* printer = rec_.printer();
    EmailBlock& b = email_.fixed;
    rec_.cfg.bEnableEmail = enable_->isChecked() ? 1 : 0;
    b.enable = rec_.cfg.bEnableEmail;
    b.method = uint32_t(std::max(method_->currentIndex(), 0));
    Store(b.to, to_);
    Store(b.cc, cc_);
    Store(b.subject, subject_);
    hist_Remember(printer, kHistAddress, b.to);
    hist_Remember(printer, kHistAddress, b.cc);
    hist_Remember(printer, kHistSubject, b.subject);
    const std::u16string body = body_->toPlainText().toStdU16String();
    // An empty body is passed as nullptr rather than as an empty string.
    emailcfg_Write(printer, email_, body.empty() ? nullptr : &body);
  }

  // Clearing the copy also drops the decoded password, and loaded_ makes the next init() read the
  // file again.
  void release() override {
    // the decoded password goes with the record
    email_ = EmailConfig{};
    loaded_ = false;
  }

  ~EmailSubPage() override {
    // Blocks until a running test send has finished.
    if (sender_) sender_->wait();
  }

 private:
  void enableControls() {
    const bool on = enable_->isChecked();
    // The test button also stays disabled while a send is running, so that at most one runs at a
    // time.
    for (QWidget* w : std::initializer_list<QWidget*>{method_, to_, cc_, subject_, settings_, body_, sendTest_})
      w->setEnabled(on && (w != sendTest_ || !sender_));
  }

  // The message as the controls show it, without attachments, handed to the mail sender.
  void sendTest() {
    if (sender_) return;
    // Without the sender executable there is nothing to run, so only a message is shown.
    if (!fs_FileExists(email_SenderPath())) {
      result_->setText(tr("The mail sender %1 is missing.").arg(Q(email_SenderPath())));
      return;
    }
    // The message goes into a shared copy that both the thread and the finished handler capture.
    // It lives until both are done and leaves email_ untouched.
    auto cfg = std::make_shared<EmailConfig>();
    cfg->fixed = email_.fixed;
    EmailBlock& b = cfg->fixed;
    // The copy is always enabled, whatever the checkbox says.
    b.enable = 1;
    b.method = uint32_t(std::max(method_->currentIndex(), 0));
    Store(b.to, to_);
    Store(b.cc, cc_);
    Store(b.subject, subject_);
    if (b.subject[0] == 0) str_Copy(b.subject, tr("Test message").toStdU16String());
    cfg->strBody = body_->toPlainText().toStdU16String();
    cfg->bHasBody = !cfg->strBody.empty();
    // The size is in bytes: two per UTF-16 unit plus two for the terminator. For example, "Hi"
    // gives 2*2+2 = 6.
    cfg->cbBodyFile = cfg->strBody.size() * 2 + 2;
    cfg->cbExtra = EMAIL_ATTACH_NONE;
    result_->setText(tr("Sending the test message..."));
    // The send runs on its own thread, so the page stays responsive while the sender works.
    sender_ = QThread::create([cfg] { email_RunSender(cfg.get()); });
    enableControls();
    // The handler runs in the page's thread. It clears sender_ before enableControls() so the test
    // button comes back, and an empty szResult means success.
    connect(sender_, &QThread::finished, this, [this, cfg] {
      sender_->deleteLater();
      sender_ = nullptr;
      result_->setText(cfg->szResult[0] ? tr("The test message was not sent: %1").arg(Q(cfg->szResult))
                                        : tr("The test message was sent."));
      enableControls();
    });
    // The thread starts only after finished is connected, so the end of the send cannot be missed.
    sender_->start();
  }

  EmailConfig email_;
  bool loaded_ = false;
  QCheckBox* enable_ = nullptr;
  QComboBox *method_ = nullptr, *to_ = nullptr, *cc_ = nullptr, *subject_ = nullptr;
  QPlainTextEdit* body_ = nullptr;
  QPushButton *settings_ = nullptr, *sendTest_ = nullptr;
  QLabel* result_ = nullptr;
  // This is non-null only while a test send is running.
  QThread* sender_ = nullptr;
};

}  // namespace

// The page is created with the given parent, which owns it as a Qt child.
SubPage* MakeEmailSubPage(SheetRecord& rec, QWidget* parent) { return new EmailSubPage(rec, parent); }
