// The Redirect Printing sub-page: every page printed again on up to ten of the system's other
// printers, chosen by a check in the list.
#include "redirectpage.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QListWidget>
#include <QSpinBox>
#include <QVBoxLayout>

#include "delivery/redirect.h"
#include "pagetools.h"
#include "settings/log.h"
#include "settings/printers.h"
#include "sheet.h"

namespace {

// Null selects spool_ListQueues; RedirectPage_SetQueueLister sets another lister.
QueueLister g_lister = nullptr;

// The CUPS queues that are not this system's own printers, in the daemon's order.
std::vector<std::u16string> OtherPrinters(const PrinterConfig& cfg) {
  bool answered = false;
  const std::vector<SpoolQueue> queues = g_lister ? g_lister(&answered) : spool_ListQueues(&answered);
  // No answer from the lister gives an empty list and a log entry.
  if (!answered) {
    log_Write(&cfg.logobj, LOG_TREVNSRV, u"gdlg_broadcast: EnumPrinters: bRet = 0");
    return {};
  }
  const std::vector<OurPrinter> ours = prn_List(queues);
  std::vector<std::u16string> names;
  for (const SpoolQueue& q : queues) {
    // A queue is the system's own when its driver or device is, or when its name, or
    // prn_NameOfQueue of it, matches a printer of prn_List without regard to case.
    bool own = prn_IsOurDriver(q.strDriverFile) || prn_IsOurDevice(q.strDeviceUri);
    for (const OurPrinter& p : ours)
      own = own || str_CompareNoCase(p.strName, q.strName) == 0 ||
            str_CompareNoCase(p.strName, prn_NameOfQueue(q.strName)) == 0;
    if (!own) names.push_back(q.strName);
  }
  return names;
}

// Lists the other printers with check boxes; copies and fitting are one setting for all targets,
// kept in every entry of the redirect table.
class RedirectPage : public SubPage {
 public:
  RedirectPage(SheetRecord& rec, QWidget* parent) : SubPage(rec, parent) {
    enable_ = new QCheckBox(tr("&Print every page on these printers as well"), this);
    enable_->setObjectName("1287");
    list_ = new QListWidget(this);
    list_->setObjectName("1300");
    list_->setMinimumHeight(120);
    auto* listLabel = new QLabel(tr("P&rinters (at most %1):").arg(REDIRECT_TARGETS), this);
    listLabel->setBuddy(list_);
    copies_ = new QSpinBox(this);
    copies_->setObjectName("1290");
    copies_->setRange(1, REDIRECT_MAX_COPIES);
    auto* copiesLabel = new QLabel(tr("C&opies:"), this);
    copiesLabel->setBuddy(copies_);
    fit_ = new QCheckBox(tr("&Fit the page to the printable area"), this);
    fit_->setObjectName("1291");

    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    form->addRow(copiesLabel, copies_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(enable_);
    layout->addWidget(listLabel);
    layout->addWidget(list_, 1);
    layout->addLayout(form);
    layout->addWidget(fit_);
    labels_ = {listLabel, copiesLabel};
    connect(enable_, &QCheckBox::toggled, this, [this] { enable(); });
  }

  void init() override {
    // table_ is read here and written whole by apply().
    printercfg_Read(rec_.printer(), &table_);
    enable_->setChecked(rec_.cfg.bEnableBroadcast != 0);
    list_->clear();
    for (const std::u16string& name : OtherPrinters(rec_.cfg)) {
      auto* item = new QListWidgetItem(QString::fromStdU16String(name), list_);
      item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
      bool target = false;
      for (const RedirectTarget& t : table_.entries)
        target = target || (t.bEnable && t.szPrinterName[0] && str_CompareNoCase(t.szPrinterName, name) == 0);
      item->setCheckState(target ? Qt::Checked : Qt::Unchecked);
    }
    // Copies and fit come from the first entry, as apply() writes the same values into every
    // entry.
    copies_->setValue(table_.entries[0].nCopies);
    fit_->setChecked(table_.entries[0].bFit != 0);
    if (list_->count()) list_->setCurrentRow(0);
    enable();
  }

  void apply() override {
    // Every entry is cleared, then checked rows fill the entries in list order; with
    // REDIRECT_TARGETS at ten and twelve rows checked, the last two are not saved.
    for (RedirectTarget& t : table_.entries) printercfg_Clear(&t);
    int next = 0;
    for (int row = 0; row < list_->count() && next < REDIRECT_TARGETS; ++row) {
      const QListWidgetItem* item = list_->item(row);
      if (item->checkState() != Qt::Checked) continue;
      RedirectTarget& t = table_.entries[next++];
      // SetField cuts the name to the field's size.
      SetField(t.szPrinterName, item->text());
      t.bEnable = 1;
    }
    // Unused entries get the copies and fit values too, so the first entry always holds them for
    // init().
    for (RedirectTarget& t : table_.entries) {
      t.nCopies = copies_->value();
      t.bFit = fit_->isChecked() ? 1 : 0;
    }
    rec_.cfg.bEnableBroadcast = enable_->isChecked() ? 1 : 0;
    // Only bEnableBroadcast is written from rec_.cfg; the targets go to the redirect table.
    cfg_WriteField(rec_.printer(), &rec_.cfg, CFG_FIELD(bEnableBroadcast));
    printercfg_Write(rec_.printer(), table_);
  }

 private:
  void enable() {
    const bool on = enable_->isChecked();
    // The list, copies, fit and their labels follow the enable box.
    for (QWidget* w : std::initializer_list<QWidget*>{list_, copies_, fit_, labels_[0], labels_[1]}) w->setEnabled(on);
  }

  QCheckBox *enable_, *fit_;
  QListWidget* list_;
  QSpinBox* copies_;
  std::vector<QLabel*> labels_;
  RedirectTable table_{};
};

}  // namespace

void RedirectPage_SetQueueLister(QueueLister lister) { g_lister = lister; }

SubPage* MakeRedirectSubPage(SheetRecord& rec, QWidget* parent) { return new RedirectPage(rec, parent); }
