// The Watermark sub-page: the printer's marks of watermark.ini in a list with check boxes,
// moved, deleted, added and edited through the properties dialogs; OK writes the file.
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cstdint>
#include <memory>

#include "common/str.h"
#include "platform/fs.h"
#include "settings/log.h"
#include "sheet.h"
#include "watermarkeditor.h"

namespace {

// No row number reaches this value, so atRow never returns a record that carries it, and the
// shifting in remove leaves it alone because it is above 9.
constexpr uint32_t kCleared = uint32_t(-1);  // order of a deleted record: written first

// Turns a fixed-size UTF-16 field of at most WATERMARK_TEXT units into a QString, taking the
// length from str_Len over that field.
QString Q(const char16_t* s) { return QString::fromStdU16String(std::u16string(s, str_Len(s, WATERMARK_TEXT))); }

// Row i of the list shows the named record whose order is i. Rows must run without a gap from 0,
// since fill stops at the first row no record claims. marks_ exists only between init and release.
// work_ is a scratch record that each properties dialog edits before it is copied into the array.
class WatermarkSubPage : public SubPage {
 public:
  WatermarkSubPage(SheetRecord& rec, QWidget* parent) : SubPage(rec, parent) {
    enable_ = new QCheckBox(tr("&Put watermarks on the pages"), this);
    enable_->setObjectName("1500");
    list_ = new QTreeWidget(this);
    list_->setObjectName("1506");
    list_->setColumnCount(2);
    list_->setHeaderLabels({tr("Name"), tr("Type")});
    list_->setRootIsDecorated(false);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setColumnWidth(0, 150);
    list_->setColumnWidth(1, 54);
    list_->setMinimumSize(220, 120);
    auto* listLabel = new QLabel(tr("&Watermarks:"), this);
    listLabel->setBuddy(list_);

    // The order of this table fixes the indices of button_: updateButtons treats 0 and 1 as the
    // move buttons and 2 to 4 as delete, new and edit.
    const struct {
      int id;
      const char* text;
      void (WatermarkSubPage::*slot)();
    } buttons[] = {{1501, QT_TR_NOOP("Move &up"), &WatermarkSubPage::moveUp},
                   {1502, QT_TR_NOOP("Move d&own"), &WatermarkSubPage::moveDown},
                   {1503, QT_TR_NOOP("&Delete"), &WatermarkSubPage::remove},
                   {1504, QT_TR_NOOP("&New..."), &WatermarkSubPage::add},
                   {1505, QT_TR_NOOP("&Edit..."), &WatermarkSubPage::edit}};
    auto* column = new QVBoxLayout;
    for (int i = 0; i < 5; ++i) {
      button_[i] = new QPushButton(tr(buttons[i].text), this);
      button_[i]->setObjectName(QString::number(buttons[i].id));
      connect(button_[i], &QPushButton::clicked, this, buttons[i].slot);
      column->addWidget(button_[i]);
    }
    column->addStretch(1);
    preview_ = new WatermarkPreview(rec, this);
    column->addWidget(preview_);

    auto* grid = new QGridLayout(this);
    grid->addWidget(enable_, 0, 0, 1, 2);
    grid->addWidget(listLabel, 1, 0);
    grid->addWidget(list_, 2, 0);
    grid->addLayout(column, 2, 1);
    grid->setRowStretch(2, 1);

    // The check box only changes which controls are enabled; the records take its state in apply.
    connect(enable_, &QCheckBox::toggled, this, [this] { updateButtons(); });
    // A new current row refreshes both the buttons and the preview, because the move buttons
    // depend on the focused row.
    connect(list_, &QTreeWidget::currentItemChanged, this, [this] {
      updateButtons();
      showPreview();
    });
    connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] { edit(); });
    // Fields that add does not reset come from whatever work_ last held, so a new mark starts from
    // the previous dialog's values or, before any dialog, from the blank record.
    watermark_SetBlank(&work_);
  }

  void init() override {
    marks_ = std::make_unique<WatermarkList>();
    // The list is loaded anew on each init, so edits that were never applied are dropped.
    watermark_LoadAll(settingsDir(), marks_.get());
    enable_->setChecked(rec_.cfg.bEnableWatermark != 0);
    // rows for the named records in record order; each record's order becomes its row
    int row = 0;
    // Unnamed records keep their old order, but atRow skips them, so only named records are
    // numbered. Named records in slots 1 and 3 become rows 0 and 1.
    for (WatermarkItem& it : items())
      if (it.displayname[0]) it.order = uint32_t(row++);
    fill(0);
  }

  void apply() override {
    // Without init, or after release, there is nothing to write.
    if (!marks_) return;
    rec_.cfg.bEnableWatermark = enable_->isChecked() ? 1 : 0;
    cfg_WriteField(rec_.printer(), &rec_.cfg, CFG_FIELD(bEnableWatermark));
    // Row checks are not written back when toggled, so they are copied into the records here
    // before the save.
    for (int row = 0; row < list_->topLevelItemCount(); ++row)
      if (WatermarkItem* it = atRow(row)) it->bEnabled = list_->topLevelItem(row)->checkState(0) == Qt::Checked ? 1 : 0;
    // A failed save is only logged; the page still closes as applied.
    if (!watermark_SaveAll(settingsDir(), marks_.get()))
      log_Standalone(u"watermark: watermark.ini cannot be written in %s", settingsDir());
  }

  void release() override {
    log_Standalone(u"watermark_dlgcleanup(0x%x)", uint32_t(reinterpret_cast<uintptr_t>(this)));
    if (marks_) {
      log_Standalone(u"watermark_FreeMemory");
      marks_.reset();
    }
  }

 private:
  std::u16string settingsDir() const {
    // The directory part of the watermark.ini path is what watermark_LoadAll and watermark_SaveAll
    // take.
    return std::u16string(fs_DirName(cfg_GetSettingsPath(rec_.printer(), u"watermark.ini")));
  }
  WatermarkItem (&items())[WATERMARK_COUNT] { return marks_->items; }

  // The record shown in a row.
  WatermarkItem* atRow(int row) {
    // A negative row, which focused gives when no row is current, maps to no record. The search is
    // linear over all WATERMARK_COUNT slots.
    if (!marks_ || row < 0) return nullptr;
    for (WatermarkItem& it : items())
      if (it.displayname[0] && it.order == uint32_t(row)) return &it;
    return nullptr;
  }

  // Rows for the records by their order, the given row focused.
  void fill(int focus) {
    // With signals blocked, clearing and refilling do not fire currentItemChanged on every change,
    // so buttons and preview are updated once at the end.
    const QSignalBlocker block(list_);
    list_->clear();
    for (int row = 0;; ++row) {
      const WatermarkItem* it = atRow(row);
      if (!it) break;
      auto* item = new QTreeWidgetItem(list_);
      item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
      item->setCheckState(0, it->bEnabled ? Qt::Checked : Qt::Unchecked);
      setRowTexts(item, *it);
    }
    // An out-of-range focus, such as -1 after the last mark is deleted, leaves no current row.
    if (focus >= 0 && focus < list_->topLevelItemCount()) list_->setCurrentItem(list_->topLevelItem(focus));
    updateButtons();
    showPreview();
  }

  void setRowTexts(QTreeWidgetItem* item, const WatermarkItem& it) {
    item->setText(0, Q(it.displayname));
    item->setText(1, it.type == WMT_IMAGE ? tr("Image") : tr("Text"));
  }

  // The check states of the rows into their records (before rows are made anew).
  void keepChecks() {
    // This must run while the orders still match the rows, that is, before move, remove or add
    // change an order and fill rebuilds the rows.
    for (int row = 0; row < list_->topLevelItemCount(); ++row)
      if (WatermarkItem* it = atRow(row)) it->bEnabled = list_->topLevelItem(row)->checkState(0) == Qt::Checked ? 1 : 0;
  }

  int focused() const {
    QTreeWidgetItem* c = list_->currentItem();
    return c ? list_->indexOfTopLevelItem(c) : -1;
  }

  // Delete and edit work on the only row, else on the focused one; without one, the refusal
  // is shown.
  WatermarkItem* targetOr(const QString& refusal, int* row) {
    *row = list_->topLevelItemCount() == 1 ? 0 : focused();
    // With one row, delete and edit need no focus. With several rows and none focused, row -1
    // finds no record and the refusal is shown.
    WatermarkItem* it = atRow(*row);
    if (!it) message(refusal, tr("Watermark"));
    return it;
  }

  void updateButtons() {
    const bool on = enable_->isChecked();
    const int rows = list_->topLevelItemCount(), row = focused();
    list_->setEnabled(on);
    // With 3 rows and row 2 focused, up is enabled (2 > 0) and down is not (2 is not below 2).
    button_[0]->setEnabled(on && rows >= 2 && row > 0);
    button_[1]->setEnabled(on && rows >= 2 && row >= 0 && row < rows - 1);
    for (int i = 2; i < 5; ++i) button_[i]->setEnabled(on);
  }

  void showPreview() { preview_->showMark(atRow(focused())); }

  void message(const QString& text, const QString& caption) { QMessageBox::information(this, caption, text); }

  void move(int by) {
    const int row = focused();
    if (row < 0) {
      message(tr("Please choose a watermark to move."), tr("Watermark"));
      return;
    }
    const int to = row + by;
    // The move buttons are already disabled at the ends, so this return covers only an
    // out-of-range call.
    if (to < 0 || to >= list_->topLevelItemCount()) return;
    keepChecks();
    WatermarkItem* a = atRow(row);
    WatermarkItem* b = atRow(to);
    // The two records swap their orders. Moving row 1 up gives the record at row 1 order 0 and the
    // one at row 0 order 1, and fill(0) keeps the moved mark focused.
    a->order = uint32_t(to);
    b->order = uint32_t(row);
    fill(to);
  }
  void moveUp() { move(-1); }
  void moveDown() { move(1); }

  void remove() {
    int row;
    WatermarkItem* it = targetOr(tr("Please choose a watermark to delete."), &row);
    if (!it) return;
    if (QMessageBox::question(this, tr("Delete Watermark"), tr("Delete the watermark \"%1\"?").arg(Q(it->displayname)),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
      return;
    keepChecks();
    it->bEnabled = 0;
    it->order = kCleared;
    it->displayname[0] = 0;
    // The rows below close the gap. Deleting row 1 of 3 turns order 2 into 1. The 1 to 9 bound
    // keeps kCleared, which is larger than any row, from being decremented.
    for (WatermarkItem& o : items())
      if (o.order > uint32_t(row) && o.order >= 1 && o.order <= 9) --o.order;
    // the focus goes to the first record in record order that still has a row
    int focus = -1;
    for (const WatermarkItem& o : items())
      if (o.displayname[0] && o.order < uint32_t(WATERMARK_COUNT)) {
        focus = int(o.order);
        break;
      }
    fill(focus);
  }

  void add() {
    WatermarkItem* free = nullptr;
    for (WatermarkItem& it : items())
      if (!it.displayname[0]) {
        free = &it;
        break;
      }
    if (!free) {
      message(tr("A printer has at most %1 watermarks. Please delete one first.").arg(WATERMARK_COUNT),
              tr("Too Many Watermarks"));
      return;
    }
    const WatermarkItem* current = atRow(focused());
    // The type chooser preselects the focused mark's type; with no row focused it uses work_'s,
    // the last type used.
    const int type = watermark_ChooseType(this, current ? current->type : work_.type);
    if (type < 0) return;
    work_.order = kCleared;
    work_.type = uint32_t(type);
    str_Copy(work_.displayname, WATERMARK_TEXT, newName());
    if (type == WMT_IMAGE) {
      // An image mark starts with no colour and with bwritethru cleared, whatever work_ held
      // before.
      work_.bwritethru = 0;
      work_.color = WATERMARK_NOCOLOR;
    }
    WatermarkProps props(rec_, &work_, this);
    // On cancel the free slot stays unnamed, so no row or record appears.
    if (props.exec() != QDialog::Accepted) return;
    keepChecks();
    // The new mark goes after the last row and starts enabled. Its order is set only after the
    // dialog, while no other row has been added.
    work_.order = uint32_t(list_->topLevelItemCount());
    work_.bEnabled = 1;
    *free = work_;
    fill(int(free->order));
  }

  // "New Watermark", or the first "New Watermark (n)" no row has.
  std::u16string newName() const {
    const QString base = QStringLiteral("New Watermark");
    // Matches only the names in the rows, not those in unnamed slots.
    const auto taken = [this](const QString& name) {
      for (int row = 0; row < list_->topLevelItemCount(); ++row)
        if (list_->topLevelItem(row)->text(0) == name) return true;
      return false;
    };
    QString name = base;
    // With "New Watermark" and "New Watermark (1)" taken, n=1 fails and n=2 gives "New Watermark
    // (2)". The search stops after WATERMARK_COUNT numbered names.
    for (int n = 1; taken(name) && n <= WATERMARK_COUNT; ++n) name = QStringLiteral("%1 (%2)").arg(base).arg(n);
    return name.toStdU16String();
  }

  void edit() {
    int row;
    WatermarkItem* it = targetOr(tr("Please choose a watermark to edit."), &row);
    if (!it) return;
    // The dialog edits a copy, so cancelling leaves the record untouched.
    work_ = *it;
    WatermarkProps props(rec_, &work_, this);
    if (props.exec() != QDialog::Accepted) return;
    *it = work_;
    // Only the texts of the row change; its check box keeps the state the user gave it until apply
    // or keepChecks reads it.
    setRowTexts(list_->topLevelItem(row), *it);
    showPreview();
  }

  QCheckBox* enable_;
  QTreeWidget* list_;
  QPushButton* button_[5];
  WatermarkPreview* preview_;
  std::unique_ptr<WatermarkList> marks_;
  WatermarkItem work_{};  // the record the properties dialogs edit
};

}  // namespace

// The page is handed out as a SubPage with the given parent.
SubPage* MakeWatermarkSubPage(SheetRecord& rec, QWidget* parent) { return new WatermarkSubPage(rec, parent); }
