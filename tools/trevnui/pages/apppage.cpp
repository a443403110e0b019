// The Application sub-page: a program started when a job's files are written, or the files
// opened with their default application.
#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "pagetools.h"
#include "sheet.h"

namespace {

constexpr const char16_t* kNameHistory = u"histdb_appname.ini";
constexpr const char16_t* kParaHistory = u"histdb_apppara.ini";

class AppPage : public SubPage {
 public:
  // Builds the controls and their layout. Each button that can change which controls make sense is
  // routed to enable(); the Browse button goes to choose().
  AppPage(SheetRecord& rec, QWidget* parent) : SubPage(rec, parent) {
    use_ = new QCheckBox(tr("&Open the files when a job has been printed"), this);
    use_->setObjectName("1045");
    useDefault_ = new QRadioButton(tr("With their &default application"), this);
    useDefault_->setObjectName("1018");
    useProgram_ = new QRadioButton(tr("With this &program:"), this);
    useProgram_->setObjectName("1019");
    name_ = MakeHistoryCombo("1048", this);
    auto* nameLabel = new QLabel(tr("Progra&m:"), this);
    nameLabel->setBuddy(name_);
    browse_ = new QPushButton(tr("&Browse..."), this);
    browse_->setObjectName("1009");
    para_ = MakeHistoryCombo("1049", this);
    paraLabel_ = new QLabel(tr("Pa&rameters:"), this);
    paraLabel_->setBuddy(para_);
    // The label is kept in a member so that enable() can grey it out together with the program
    // combo.
    nameLabel_ = nameLabel;
    wait_ = new QCheckBox(tr("&Wait until the program ends"), this);
    wait_->setObjectName("1097");
    timeout_ = new QSpinBox(this);
    timeout_->setObjectName("1158");
    // The limit is stored in bAppWaitTimeout. A stored value outside 0..3600 is clamped by the
    // spin box when shown, so 5000 comes back as 3600 after apply().
    timeout_->setRange(0, 3600);
    timeoutLabel_ = new QLabel(tr("&Limit:"), this);
    timeoutLabel_->setObjectName("1165");
    timeoutLabel_->setBuddy(timeout_);
    unitLabel_ = new QLabel(tr("seconds"), this);
    unitLabel_->setObjectName("1166");

    auto* grid = new QGridLayout;
    // Column 0 holds no widget in rows 2 to 5 and acts as an indent of at least 20 pixels, so
    // those rows sit under the radio buttons' text while the radios span all four columns.
    grid->setColumnMinimumWidth(0, 20);
    grid->addWidget(useDefault_, 0, 0, 1, 4);
    grid->addWidget(useProgram_, 1, 0, 1, 4);
    grid->addWidget(nameLabel, 2, 1);
    grid->addWidget(name_, 2, 2);
    grid->addWidget(browse_, 2, 3);
    grid->addWidget(paraLabel_, 3, 1);
    grid->addWidget(para_, 3, 2, 1, 2);
    grid->addWidget(wait_, 4, 1, 1, 3);
    auto* timeoutRow = new QHBoxLayout;
    timeoutRow->addWidget(timeoutLabel_);
    timeoutRow->addWidget(timeout_);
    timeoutRow->addWidget(unitLabel_);
    timeoutRow->addStretch(1);
    grid->addLayout(timeoutRow, 5, 1, 1, 3);
    grid->setColumnStretch(2, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(use_);
    layout->addLayout(grid);
    layout->addStretch(1);

    // Radio buttons that share a parent are auto-exclusive, so one click emits toggled for both
    // radios and enable() runs twice. It only sets enabled states, so the repeat does no harm.
    for (QAbstractButton* b : {static_cast<QAbstractButton*>(use_), static_cast<QAbstractButton*>(useDefault_),
                               static_cast<QAbstractButton*>(useProgram_), static_cast<QAbstractButton*>(wait_)})
      connect(b, &QAbstractButton::toggled, this, [this] { enable(); });
    connect(browse_, &QPushButton::clicked, this, [this] { choose(); });
  }

  void init() override {
    const PrinterConfig& c = rec_.cfg;
    use_->setChecked(c.bUseRunAppOpt != 0);
    (c.bLaunchDefaultApp ? useDefault_ : useProgram_)->setChecked(true);
    // Each combo is filled from its history file, with the configured value as the current text.
    FillHistory(name_, rec_.printer(), kNameHistory, Q(c.szRunAppName));
    FillHistory(para_, rec_.printer(), kParaHistory, Q(c.szRunAppPara));
    wait_->setChecked(c.bWaitApplication != 0);
    timeout_->setValue(int(c.bAppWaitTimeout));
    // setChecked emits nothing when the state does not change, so the enabled states are set here
    // explicitly rather than left to the toggled handlers.
    enable();
  }

  void apply() override {
    PrinterConfig& c = rec_.cfg;
    c.bUseRunAppOpt = use_->isChecked() ? 1 : 0;
    c.bLaunchDefaultApp = useDefault_->isChecked() ? 1 : 0;
    SetField(c.szRunAppName, name_->currentText());
    SetField(c.szRunAppPara, para_->currentText());
    c.bWaitApplication = wait_->isChecked() ? 1 : 0;
    c.bAppWaitTimeout = uint32_t(timeout_->value());
    // The histories take the values that have just been stored, so the next init() offers them
    // again.
    RememberHistory(name_, rec_.printer(), kNameHistory);
    RememberHistory(para_, rec_.printer(), kParaHistory);
    // The whole configuration is written for the printer with the CFG_APP selector.
    cfg_SaveFile(rec_.printer(), &c, CFG_APP);
  }

 private:
  // The enabled states are nested in three levels: the master checkbox enables the radios; the
  // program radio (with the master on) enables name, browse, parameters and wait; wait enables the
  // limit row. For example, master on, default radio and wait checked leaves the limit disabled,
  // because program is false.
  void enable() {
    const bool on = use_->isChecked(), program = on && useProgram_->isChecked();
    const bool waitTime = program && wait_->isChecked();
    useDefault_->setEnabled(on);
    useProgram_->setEnabled(on);
    for (QWidget* w : {static_cast<QWidget*>(name_), static_cast<QWidget*>(nameLabel_), static_cast<QWidget*>(browse_),
                       static_cast<QWidget*>(para_), static_cast<QWidget*>(paraLabel_), static_cast<QWidget*>(wait_)})
      w->setEnabled(program);
    for (QWidget* w : {static_cast<QWidget*>(timeout_), static_cast<QWidget*>(timeoutLabel_),
                       static_cast<QWidget*>(unitLabel_)})
      w->setEnabled(waitTime);
  }

  // The dialog opens at the current program text. Cancelling returns an empty string, which leaves
  // the combo unchanged.
  void choose() {
    const QString file = QFileDialog::getOpenFileName(this, tr("Choose application"), name_->currentText(),
                                                      tr("All (*)"));
    if (!file.isEmpty()) name_->setEditText(file);
  }

  QCheckBox *use_, *wait_;
  QRadioButton *useDefault_, *useProgram_;
  QComboBox *name_, *para_;
  QPushButton* browse_;
  QSpinBox* timeout_;
  QLabel *nameLabel_, *paraLabel_, *timeoutLabel_, *unitLabel_;
};

}  // namespace

// The page is created with the given parent, which owns it as a Qt child.
SubPage* MakeApplicationSubPage(SheetRecord& rec, QWidget* parent) { return new AppPage(rec, parent); }
