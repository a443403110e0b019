// The Paper page, shown after About: the forms of the printer's PPD and the user's own forms
// (paperforms.ini), and the unit the page shows sizes in (paper.ini unit).
#include "paperpage.h"

#include <QButtonGroup>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "common/str.h"
#include "sheet.h"

namespace {

// Takes an explicit length, so the view need not end in a NUL; this overload serves views and
// std::u16string fields.
QString Q(std::u16string_view s) { return QString::fromUtf16(s.data(), qsizetype(s.size())); }

// The three unit buttons (inches, millimetres, pixels) in a box, numbered from firstId; the
// group reports the unit clicked.
QGroupBox* UnitButtons(QWidget* parent, int firstId, bool across, QRadioButton* (&buttons)[3], QButtonGroup** group) {
  auto* box = new QGroupBox(QObject::tr("Unit"), parent);
  // across chooses a row of buttons (the form dialog) or a column (the page).
  QBoxLayout* layout = across ? static_cast<QBoxLayout*>(new QHBoxLayout(box)) : new QVBoxLayout(box);
  *group = new QButtonGroup(parent);
  const QString names[] = {QObject::tr("&Inches"), QObject::tr("&Millimetres"), QObject::tr("&Pixels")};
  for (int i = 0; i < 3; ++i) {
    buttons[i] = new QRadioButton(names[i], box);
    // Object names run firstId, firstId+1, firstId+2; for example 1160 to 1162 in the form dialog.
    buttons[i]->setObjectName(QString::number(firstId + i));
    layout->addWidget(buttons[i]);
    (*group)->addButton(buttons[i], i);
  }
  return box;
}

// A resolution of zero or below counts as 300, so a sheet with dwXDpi 0 still shows pixel sizes
// for 300 dpi.
int32_t Dpi(int32_t dpi) { return dpi > 0 ? dpi : 300; }

// The current form of the page, kept between showings of the page.
int g_currentForm = 0;

}  // namespace

// form_ is a private copy that sizeEdited changes as the user types; the caller reads it through
// form() once exec() returns Accepted.
PaperFormDialog::PaperFormDialog(const PaperForm& form, bool editing, int32_t pageUnit, int32_t xdpi, int32_t ydpi,
                                 QWidget* parent)
    : QDialog(parent), form_(form), editing_(editing), xdpi_(Dpi(xdpi)), ydpi_(Dpi(ydpi)) {
  setObjectName("form");
  setWindowTitle(editing ? tr("Edit Form") : tr("New Form"));
  name_ = new QLineEdit(Q(form.strName), this);
  name_->setObjectName("1167");
  name_->setMaxLength(int(PAPER_NAME_MAX));
  // When editing, the name cannot be changed, and accept() leaves form_.strName as it came in.
  name_->setEnabled(!editing);
  name_->setMinimumWidth(220);
  QButtonGroup* group = nullptr;
  // group is a child of the dialog; its ids select the unit shown.
  QGroupBox* unitBox = UnitButtons(this, 1160, true, units_, &group);
  // digits and the decimal point only
  auto* validator = new QRegularExpressionValidator(QRegularExpression("[0-9.]*"), this);
  width_ = new QLineEdit(this);
  width_->setObjectName("1163");
  height_ = new QLineEdit(this);
  height_->setObjectName("1164");
  // Both edits share one validator; it admits only digits and dots, so text such as "1.2.3" gets
  // through and is left to paper_ParseSize.
  for (QLineEdit* e : {width_, height_}) {
    e->setValidator(validator);
    e->setMaxLength(12);
  }
  auto* ok = new QPushButton(tr("OK"), this);
  ok->setObjectName("1165");
  ok->setDefault(true);
  // Kept so enableOk can switch the button on and off.
  ok_ = ok;
  auto* cancel = new QPushButton(tr("Cancel"), this);
  cancel->setObjectName("1166");
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  auto* form_layout = new QFormLayout;
  form_layout->addRow(tr("&Name:"), name_);
  form_layout->addRow(unitBox);
  form_layout->addRow(tr("&Width:"), width_);
  form_layout->addRow(tr("&Height:"), height_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form_layout);
  layout->addLayout(buttons);

  connect(group, &QButtonGroup::idClicked, this, [this](int id) { showUnit(id); });
  // textEdited fires only on user typing, not on the setText calls in showUnit, so showing a unit
  // never parses the rounded text back into form_.
  connect(width_, &QLineEdit::textEdited, this, [this] { sizeEdited(true); });
  connect(height_, &QLineEdit::textEdited, this, [this] { sizeEdited(false); });
  // textChanged fires on any change of the name, so OK follows the name as it is typed.
  connect(name_, &QLineEdit::textChanged, this, &PaperFormDialog::enableOk);
  // The dialog starts in millimetres only when the page uses them; for inches and for pixels (2)
  // it starts in inches, because pixel sizes cannot be typed.
  showUnit(pageUnit == 1 ? 1 : 0);
}

// Switching the unit only changes what the fields show: form_.cx and cy stay as they were and are
// written out again in the new unit.
void PaperFormDialog::showUnit(int32_t unit) {
  unit_ = unit;
  units_[unit]->setChecked(true);
  width_->setText(Q(str_TrimView(paper_SizeText(form_.cx, unit, xdpi_, true))));
  height_->setText(Q(str_TrimView(paper_SizeText(form_.cy, unit, ydpi_, false))));
  // In pixels (unit 2) the fields are read-only views of the size.
  width_->setEnabled(unit != 2);
  height_->setEnabled(unit != 2);
  enableOk();
}

void PaperFormDialog::sizeEdited(bool width) {
  int32_t size = 0;
  // Text that does not parse gives size 0, which enableOk rejects, so OK stays off until both
  // sides are valid.
  if (!paper_ParseSize((width ? width_ : height_)->text().toStdU16String(), unit_, &size)) size = 0;
  if (width) {
    form_.cx = size;
    // The imageable area keeps its origin and takes the new size: with left 100 and a parsed width
    // of 2000, right becomes 2100.
    form_.right = form_.left + size;
  } else {
    form_.cy = size;
    form_.bottom = form_.top + size;
  }
  enableOk();
}

void PaperFormDialog::enableOk() {
  // Both sides must lie in 1..PAPER_SIDE_MAX and the trimmed name must not be empty.
  const bool sizeOk = form_.cx > 0 && form_.cy > 0 && form_.cx <= PAPER_SIDE_MAX && form_.cy <= PAPER_SIDE_MAX;
  ok_->setEnabled(sizeOk && !name_->text().trimmed().isEmpty());
}

void PaperFormDialog::accept() {
  // A new form takes its name from the field, trimmed; an edited form keeps the name it came with.
  if (!editing_) form_.strName = name_->text().trimmed().toStdU16String();
  QDialog::accept();
}

namespace {

// One list row per form; the selected form is tracked by index in g_currentForm, which is found by
// name and outlives the page.
class PaperPage : public SheetPage {
 public:
  PaperPage(SheetRecord& rec, QWidget* parent) : SheetPage(rec, parent) {
    setObjectName("paper");
    setWindowTitle(tr("&Paper"));
    list_ = new QListWidget(this);
    list_->setObjectName("1023");
    list_->setMinimumWidth(180);
    auto* listLabel = new QLabel(tr("&Forms:"), this);
    listLabel->setBuddy(list_);
    delete_ = new QPushButton(tr("&Delete"), this);
    delete_->setObjectName("1032");
    new_ = new QPushButton(tr("&New..."), this);
    new_->setObjectName("1033");
    edit_ = new QPushButton(tr("&Edit..."), this);
    edit_->setObjectName("1034");
    QButtonGroup* group = nullptr;
    QGroupBox* unitBox = UnitButtons(this, 1135, false, units_, &group);
    width_ = new QLabel(this);
    width_->setObjectName("1138");
    height_ = new QLabel(this);
    height_->setObjectName("1139");
    auto* sizes = new QFormLayout;
    sizes->addRow(tr("Printable width:"), width_);
    sizes->addRow(tr("Printable height:"), height_);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(new_);
    buttons->addWidget(edit_);
    buttons->addWidget(delete_);
    auto* left = new QVBoxLayout;
    left->addWidget(listLabel);
    left->addWidget(list_, 1);
    left->addLayout(buttons);
    auto* right = new QVBoxLayout;
    right->addWidget(unitBox);
    right->addLayout(sizes);
    right->addStretch(1);
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(left, 1);
    layout->addLayout(right);

    // Any change of the current row, by the user or by code, selects the form of that name.
    connect(list_, &QListWidget::currentRowChanged, this, [this] { selectionChanged(); });
    connect(group, &QButtonGroup::idClicked, this, [this](int id) {
      // The unit goes straight into rec_.cfg; apply writes it only if it differs from
      // unitAtStart_.
      rec_.cfg.dwPaperUnit = id;
      showSize();
    });
    connect(new_, &QPushButton::clicked, this, [this] { newForm(); });
    connect(edit_, &QPushButton::clicked, this, [this] { editForm(); });
    connect(delete_, &QPushButton::clicked, this, [this] { deleteForm(); });
  }

  // The forms are enumerated on the first showing only; later showings keep the list as it is.
  void activated() override {
    if (!initialised_) {
      initialised_ = true;
      init();
    }
  }

  // A page that was never shown writes nothing, as unitAtStart_ is only set by init().
  void apply() override {
    // paper.ini is written only when the unit changed
    if (initialised_ && rec_.cfg.dwPaperUnit != unitAtStart_) cfg_SaveFile(rec_.printer(), &rec_.cfg, CFG_PAPER);
  }

  void release() override { forms_.clear(); }

 private:
  void init() {
    forms_ = paper_EnumForms(rec_.printer());
    {
      // Blocked so selectionChanged does not run row by row while the list is refilled.
      const QSignalBlocker block(list_);
      list_->clear();
      for (const PaperForm& f : forms_) list_->addItem(Q(f.strName));
    }
    // A remembered index beyond the current list, e.g. 7 with only 5 forms, falls back to 0.
    if (g_currentForm < 0 || size_t(g_currentForm) >= forms_.size()) g_currentForm = 0;
    // A stored unit outside 0..2 checks the pixels button; setChecked does not emit idClicked, so
    // rec_.cfg.dwPaperUnit keeps its stored value.
    const int32_t unit = rec_.cfg.dwPaperUnit >= 0 && rec_.cfg.dwPaperUnit <= 2 ? rec_.cfg.dwPaperUnit : 2;
    units_[unit]->setChecked(true);
    // The raw stored value, so apply compares against what was read, not against the button shown.
    unitAtStart_ = rec_.cfg.dwPaperUnit;
    // setCurrentRow emits nothing when the row is already current, so selectionChanged is called
    // below as well.
    list_->setCurrentRow(forms_.empty() ? -1 : g_currentForm);
    selectionChanged();
  }

  // Null when no form is selected or the list is empty.
  const PaperForm* current() const {
    return g_currentForm >= 0 && size_t(g_currentForm) < forms_.size() ? &forms_[size_t(g_currentForm)] : nullptr;
  }

  void selectionChanged() {
    // Rows are matched to forms by case-insensitive name, not by position, since newForm appends
    // its row at the end while forms_ is enumerated anew; with no match g_currentForm keeps its
    // value.
    if (QListWidgetItem* item = list_->currentItem()) {
      const std::u16string name = item->text().toStdU16String();
      for (size_t i = 0; i < forms_.size(); ++i)
        if (str_CompareNoCase(forms_[i].strName, name) == 0) {
          g_currentForm = int(i);
          break;
        }
    }
    const PaperForm* f = current();
    // Only user forms can be changed or deleted; New needs just a selected form, since it copies
    // it.
    const bool user = f && f->dwFlags == FORM_USER;
    delete_->setEnabled(user);
    edit_->setEnabled(user);
    new_->setEnabled(f != nullptr);
    showSize();
  }

  void showSize() {
    const PaperForm* f = current();
    if (!f) {
      width_->clear();
      height_->clear();
      return;
    }
    const int32_t unit = rec_.cfg.dwPaperUnit;
    // The printable size is the imageable area, right minus left and bottom minus top, not cx and
    // cy.
    width_->setText(Q(str_TrimView(paper_SizeText(f->right - f->left, unit, Dpi(rec_.sheet.dwXDpi), true))));
    height_->setText(Q(str_TrimView(paper_SizeText(f->bottom - f->top, unit, Dpi(rec_.sheet.dwYDpi), false))));
  }

  void newForm() {
    const PaperForm* f = current();
    if (!f) return;
    PaperForm proposal = *f;
    proposal.dwFlags = FORM_USER;
    proposal.strName = u"Copy of " + f->strName;
    // A name made too long by the prefix loses its tail, down to PAPER_NAME_MAX characters.
    if (proposal.strName.size() > PAPER_NAME_MAX) proposal.strName.resize(PAPER_NAME_MAX);
    PaperFormDialog d(proposal, false, rec_.cfg.dwPaperUnit, rec_.sheet.dwXDpi, rec_.sheet.dwYDpi, window());
    // A cancelled dialog or a failed add leaves both forms_ and the list unchanged.
    if (d.exec() != QDialog::Accepted || !paper_AddForm(rec_.printer(), d.form())) return;
    // forms_ is enumerated again so it holds the new form; selecting the appended row then finds
    // it by name through selectionChanged.
    forms_ = paper_EnumForms(rec_.printer());
    const QString name = Q(d.form().strName);
    list_->addItem(name);
    list_->setCurrentRow(list_->count() - 1);
  }

  void editForm() {
    const PaperForm* f = current();
    if (!f || f->dwFlags != FORM_USER) return;
    PaperFormDialog d(*f, true, rec_.cfg.dwPaperUnit, rec_.sheet.dwXDpi, rec_.sheet.dwYDpi, window());
    // The name cannot change while editing, so only the cached sizes need updating and the list
    // row stays.
    if (d.exec() != QDialog::Accepted || !paper_SetForm(rec_.printer(), d.form())) return;
    paper_TakeSize(&forms_[size_t(g_currentForm)], d.form());
    showSize();
  }

  void deleteForm() {
    const PaperForm* f = current();
    if (!f || f->dwFlags != FORM_USER || !paper_DeleteForm(rec_.printer(), f->strName)) return;
    // Read before the erase, since it decides which row to select afterwards.
    const int row = list_->currentRow();
    // f points into forms_ and is not used after this erase.
    forms_.erase(forms_.begin() + g_currentForm);
    {
      const QSignalBlocker block(list_);
      // takeItem hands over the item, which is deleted here; the blocker keeps the row shift from
      // running selectionChanged against the shortened forms_.
      delete list_->takeItem(row);
    }
    g_currentForm = 0;
    // The row above is selected, or row 0: deleting row 3 selects row 2, deleting row 0 selects
    // the new row 0.
    list_->setCurrentRow(row > 0 ? row - 1 : 0);
    // Called explicitly because setCurrentRow emits nothing when the row number stays the same.
    selectionChanged();
  }

  bool initialised_ = false;
  int32_t unitAtStart_ = 2;
  std::vector<PaperForm> forms_;
  QListWidget* list_;
  QPushButton *delete_, *new_, *edit_;
  QRadioButton* units_[3];
  QLabel *width_, *height_;
};

}  // namespace

// The Paper page is the only extra page.
std::vector<SheetPage*> MakeExtraPages(SheetRecord& rec, QWidget* parent) { return {new PaperPage(rec, parent)}; }
