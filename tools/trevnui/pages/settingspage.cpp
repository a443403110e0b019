// The Settings page: a list of sub-pages on the left, the chosen one on the right.
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "sheet.h"

namespace {

// Shows one sub-page of the settings table at a time: the list row picked on the left is the
// sub-page shown by stack_, and rec_.cfg.dwCurSubDlgIndex keeps that row so the next opening
// returns to it.
class SettingsPage : public SheetPage {
 public:
  SettingsPage(SheetRecord& rec, QWidget* parent) : SheetPage(rec, parent) {
    // Each entry holds the list text, the factory for the sub-page and two numbers; the last
    // number is the help topic that the Help button opens while that sub-page is current.
    stack_ = new SubPageStack(rec,
                              {{QT_TR_NOOP("General"), MakeGeneralSubPage, 111, 20050},
                               {QT_TR_NOOP("Application"), MakeApplicationSubPage, 110, 20030},
                               {QT_TR_NOOP("Text Extraction"), MakeTextSubPage, 113, 20040},
                               {QT_TR_NOOP("Processing"), MakeProcessingSubPage, 130, 20060},
                               {QT_TR_NOOP("Document Name"), MakeDocNameSubPage, 138, 20072},
                               {QT_TR_NOOP("Email"), MakeEmailSubPage, 144, 20300},
                               {QT_TR_NOOP("Watermark"), MakeWatermarkSubPage, 145, 20400},
                               {QT_TR_NOOP("Redirect Printing"), MakeRedirectSubPage, 143, 20500}},
                              this);
    stack_->setObjectName("1067");
    list_ = new QListWidget(this);
    list_->setObjectName("1063");
    list_->setMinimumWidth(150);
    list_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    auto* listLabel = new QLabel(tr("&Category:"), this);
    listLabel->setBuddy(list_);
    auto* help = new QPushButton(tr("&Help"), this);
    help->setObjectName("1119");
    connect(help, &QPushButton::clicked, this, [this] {
      // A current index that is negative or past the end of the table opens topic 20070 instead of
      // an entry's topic.
      const int i = stack_->current();
      const auto& t = stack_->table();
      help_ShowTopic(this, i >= 0 && size_t(i) < t.size() ? t[size_t(i)].helpTopic : 20070);
    });

    auto* left = new QVBoxLayout;
    left->addWidget(listLabel);
    left->addWidget(list_);
    left->addWidget(help);
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(left);
    layout->addWidget(stack_, 1);

    fillList();
    // A stored index outside the table starts on row 0; e.g. a stored 9 with 8 entries gives row
    // 0.
    const int index = rec.cfg.dwCurSubDlgIndex < stack_->table().size() ? int(rec.cfg.dwCurSubDlgIndex) : 0;
    list_->setCurrentRow(index);
    // Every sub-page is created before any select, and the row change above happens before the
    // connect below, so it neither writes dwCurSubDlgIndex nor selects; the explicit select after
    // the connect does.
    stack_->createAll();
    connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
      // A row of -1, from a list with nothing current, is stored as 0.
      rec_.cfg.dwCurSubDlgIndex = uint32_t(row < 0 ? 0 : row);
      stack_->select(int(rec_.cfg.dwCurSubDlgIndex));
    });
    stack_->select(index);
    // The zero-delay timer moves focus to the list only once the event loop runs, after the page
    // is shown.
    QTimer::singleShot(0, list_, qOverload<>(&QWidget::setFocus));
  }

  void activated() override {
    // Bits 0 and 1 of refillFlags ask for the list to be rebuilt; they are cleared first so the
    // rebuild runs once per request, and the row is put back afterwards.
    if (rec_.refillFlags & 3) {
      rec_.refillFlags &= ~3u;
      const int row = list_->currentRow();
      fillList();
      list_->setCurrentRow(row);
    }
    // The shown sub-page refreshes on every activation, whether or not the list was rebuilt.
    stack_->refreshCurrent();
  }

  void apply() override {
    // The general section of the configuration is saved before each sub-page applies its own
    // settings.
    cfg_SaveFile(rec_.printer(), &rec_.cfg, CFG_GENERAL);
    stack_->applyAll();
  }

  void release() override { stack_->releaseAll(); }

 private:
  void fillList() {
    // Blocking signals keeps clear and addItem from emitting currentRowChanged, which would
    // overwrite dwCurSubDlgIndex and switch sub-pages.
    const QSignalBlocker block(list_);
    list_->clear();
    for (const SubPageEntry& e : stack_->table()) list_->addItem(tr(e.name));
  }

  SubPageStack* stack_;
  QListWidget* list_;
};

}  // namespace

SheetPage* MakeSettingsPage(SheetRecord& rec, QWidget* parent) { return new SettingsPage(rec, parent); }
