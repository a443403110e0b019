// Small helpers the sheet's pages share: the printer's text fields as QStrings, history combo
// boxes and labelled rows.
#pragma once

#include <QComboBox>
#include <QString>
#include <string_view>

#include "common/str.h"

QString Q(const char16_t* s);
std::u16string U(const QString& s);

// Copies a control's text into a settings field (cut to the field's size).
template <size_t N>
void SetField(char16_t (&field)[N], const QString& text) {
  str_Copy(field, N, text.left(int(N) - 1).toStdU16String());
}

// An editable combo box holding a history list: the current value first, then the list's
// entries (settings/history.h).
QComboBox* MakeHistoryCombo(const char* id, QWidget* parent);
void FillHistory(QComboBox* combo, const char16_t* printer, std::u16string_view file, const QString& current);
// Puts the combo box's text at the top of its history list (nothing for an empty text).
void RememberHistory(const QComboBox* combo, const char16_t* printer, std::u16string_view file);
