// History lists in the sheet's editable combo boxes.
#pragma once

#include <QString>

class QComboBox;

// Empties the box and fills it from a history file with the current value first, skipping
// empty values and values the box already holds (without regard to case); selects the first.
void hist_FillCombo(QComboBox* box, const char16_t* printer, const char16_t* file, const QString& current);
