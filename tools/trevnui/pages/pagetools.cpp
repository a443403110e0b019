/*
 * Converts between char16_t strings and QString, and runs the history combo boxes:
 * MakeHistoryCombo builds the box, FillHistory loads it from hist_BuildList with the current
 * value, and RememberHistory stores the box's trimmed text through hist_Remember.
 */
#include "pagetools.h"

#include <QLineEdit>

#include "settings/history.h"

// s must point to a NUL-terminated string, since it is first copied into a std::u16string.
QString Q(const char16_t* s) { return QString::fromStdU16String(std::u16string(s)); }
std::u16string U(const QString& s) { return s.toStdU16String(); }

QComboBox* MakeHistoryCombo(const char* id, QWidget* parent) {
  auto* c = new QComboBox(parent);
  c->setObjectName(id);
  c->setEditable(true);
  // Pressing Enter never adds the typed text to the list; the entries come only from FillHistory.
  c->setInsertPolicy(QComboBox::NoInsert);
  c->setMinimumContentsLength(24);
  c->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  c->lineEdit()->setMaxLength(int(HIST_MAX_VALUE));
  return c;
}

void FillHistory(QComboBox* combo, const char16_t* printer, std::u16string_view file, const QString& current) {
  // The blocker keeps clear() and addItem() from emitting index and text signals, so connected
  // slots do not react to the refill.
  const QSignalBlocker block(combo);
  combo->clear();
  for (const std::u16string& v : hist_BuildList(printer, file, U(current)))
    if (!v.empty()) combo->addItem(QString::fromStdU16String(v));
  // Set after the items, so the edit shows current even when clear() emptied it or current is not
  // the first entry.
  combo->setEditText(current);
}

void RememberHistory(const QComboBox* combo, const char16_t* printer, std::u16string_view file) {
  const QString text = combo->currentText().trimmed();
  if (!text.isEmpty()) hist_Remember(printer, file, U(text));
}
