// History lists: the most recently used values of one dialog field, kept in a small INI
// file of the printer (section "history", keys "1" to "60", key 1 the most recent).
#pragma once

#include <string>
#include <string_view>
#include <vector>

constexpr int HIST_MAX_ENTRIES = 60;
constexpr size_t HIST_MAX_VALUE = 259;

// A bare file name lies in the printer's settings folder; a name with a folder is used as it is.
std::u16string hist_Path(const char16_t* printerName, std::u16string_view file);
// Number of non-empty keys among "1" to "60".
int hist_Count(std::u16string_view path);
// Entry 1 to 60 (blanks trimmed, cut to 259 characters); empty for other indexes or an absent key.
std::u16string hist_Read(std::u16string_view path, int index);
// Writes entry 1 to 60; other indexes are ignored.
bool hist_Write(std::u16string_view path, int index, std::u16string_view value);
// The given value followed by the stored values in key order, without the stored copy of the
// given value (compared without regard to case).
std::vector<std::u16string> hist_BuildList(const char16_t* printerName, std::u16string_view file,
                                           std::u16string_view first);
// Puts a value at the top of the list; the oldest value falls off a full list.
void hist_Remember(const char16_t* printerName, std::u16string_view file, std::u16string_view value);
