// The Image page: the output format chosen from a list, and below it the chosen format's
// sub-page with its colour modes and options (sub-pages in pages/imageformats.cpp).
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "imageformats.h"
#include "sheet.h"

namespace {

class ImagePage : public SheetPage {
 public:
  ImagePage(SheetRecord& rec, QWidget* parent) : SheetPage(rec, parent) {
    log_Write(&rec.cfg.logobj, LOG_TREVNSRV, u"WM_INITDIALOG in DlgImageProc");
    log_Write(&rec.cfg.logobj, LOG_TREVNSRV, u"InitDlgImageProc(1)");
    // a printer without colour offers neither JPEG nor JPEG 2000, and its settings are made
    // black and white as a job of it would have them
    const bool colour = rec.sheet.bCanSupportColor != 0;
    if (!colour) cfg_ApplyColorCapability(&rec.cfg, &rec.sheet);

    formats_ = new QComboBox(this);
    formats_->setObjectName("1036");
    auto* formatLabel = new QLabel(tr("&Format:"), this);
    formatLabel->setBuddy(formats_);
    status_ = new QLabel(this);
    status_->setObjectName(QString::number(IMGFMT_STATUS_LINE));
    status_->setWordWrap(true);
    status_->setMinimumHeight(status_->fontMetrics().height() * 2);
    auto* help = new QPushButton(tr("&Help"), this);
    help->setObjectName("1130");
    connect(help, &QPushButton::clicked, this, [this] {
      const int i = stack_->current();
      if (i >= 0 && size_t(i) < stack_->table().size()) help_ShowTopic(this, stack_->table()[size_t(i)].helpTopic);
    });
    // after the list and its help button in the Tab order
    stack_ = new SubPageStack(rec, imgfmt_SubPageTable(), this);
    stack_->setObjectName("imageformats");
    for (int i = 0; i < FF_COUNT; ++i) {
      if ((i == FF_JPEG || i == FF_JP2) && !colour) continue;
      formats_->addItem(QCoreApplication::translate("ImagePage", stack_->table()[size_t(i)].name));
    }

    auto* top = new QHBoxLayout;
    top->addWidget(formatLabel);
    top->addWidget(formats_, 1);
    top->addWidget(help);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(stack_, 1);
    layout->addWidget(status_);

    formats_->setCurrentIndex(rec.cfg.FileFormat >= 0 && rec.cfg.FileFormat < formats_->count() ? rec.cfg.FileFormat : -1);
    connect(formats_, &QComboBox::currentIndexChanged, this, [this](int index) { choose(index); });
    log_Write(&rec.cfg.logobj, LOG_TREVNSRV, u"InitDlgImageProc(done)");
    // as if the user had chosen the current format: its sub-page shows
    choose(formats_->currentIndex());
    QTimer::singleShot(0, formats_, qOverload<>(&QWidget::setFocus));
    log_Write(&rec.cfg.logobj, LOG_TREVNSRV, u"WM_INITDIALOG done in DlgImageProc");
  }

  void activated() override {
    rec_.cfg.nStartDlgIndex = SHEET_IMAGE;
    stack_->refreshCurrent();
  }

  void apply() override {
    log_Write(&rec_.cfg.logobj, LOG_TREVNSRV, u"PSN_APPLY in DlgImageProc");
    // the chosen format's sub-page decides: the others' colour modes would overwrite it
    if (SubPage* p = stack_->page(stack_->current())) p->apply();
    cfg_Repair(&rec_.cfg, nullptr);
    cfg_WriteField(rec_.printer(), &rec_.cfg, CFG_FIELD(nStartDlgIndex));
    cfg_SaveFile(rec_.printer(), &rec_.cfg, CFG_IMAGE);
    log_Write(&rec_.cfg.logobj, LOG_TREVNSRV, u"PSN_APPLY in DlgImageProc done");
  }

  void release() override { stack_->releaseAll(); }

 private:
  void choose(int index) {
    rec_.cfg.FileFormat = index < 0 ? 0 : index;
    stack_->select(int(rec_.cfg.FileFormat));
  }

  QComboBox* formats_;
  SubPageStack* stack_;
  QLabel* status_;
};

}  // namespace

SheetPage* MakeImagePage(SheetRecord& rec, QWidget* parent) { return new ImagePage(rec, parent); }
