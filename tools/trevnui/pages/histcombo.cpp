/*
 * Refills a history combo box from hist_BuildList, skipping empty entries and ones already present
 * (compared case-insensitively). If nothing remains, the current value becomes the edit text.
 */
#include "histcombo.h"

#include <QComboBox>

#include "settings/history.h"

void hist_FillCombo(QComboBox* box, const char16_t* printer, const char16_t* file, const QString& current) {
  box->clear();
  for (const std::u16string& v : hist_BuildList(printer, file, current.toStdU16String())) {
    const QString s = QString::fromStdU16String(v);
    if (s.isEmpty() || box->findText(s, Qt::MatchFixedString) >= 0) continue;
    box->addItem(s);
  }
  if (box->count() > 0) box->setCurrentIndex(0);
  else box->setEditText(current);
}
