/*
 * Keeps a most-recent-first list of one field's values in the "history" section of an INI file,
 * under keys "1" to HIST_MAX_ENTRIES. Every value passes through Clip, which trims it and cuts it
 * to HIST_MAX_VALUE, both when it is read and when it is stored. hist_Remember asks hist_BuildList
 * for the new order, which ReadAll supplies from one load of the file, then writes all keys in a
 * single rewrite. ini_EnsureUtf16File runs before any write so that a file created here is stored
 * as UTF-16.
 */
#include "settings/history.h"

#include "common/str.h"
#include "settings/ini.h"
#include "settings/printerconfig.h"

namespace {

std::u16string Key(int index) { return str_Sprintf(u"%d", index); }

std::u16string Clip(std::u16string_view v) {
  v = str_TrimView(v);
  return std::u16string(v.substr(0, str_CutPoint(v, HIST_MAX_VALUE)));
}

std::vector<std::u16string> ReadAll(std::u16string_view path) {
  // One extra slot lets slot i hold key i directly; slot 0 is never filled.
  std::vector<std::u16string> values(HIST_MAX_ENTRIES + 1);
  IniFile ini = ini_Load(path);
  // A missing file gives all-empty slots, which callers treat as an empty history.
  if (!ini.bExists) return values;
  for (int i = 1; i <= HIST_MAX_ENTRIES; ++i) values[size_t(i)] = Clip(ini_GetString(ini, u"history", Key(i), u""));
  return values;
}

}  // namespace

std::u16string hist_Path(const char16_t* printerName, std::u16string_view file) {
  // Any '/' marks the name as a full path, used unchanged.
  if (file.find(u'/') != std::u16string_view::npos) return std::u16string(file);
  std::u16string name(file);
  return cfg_GetSettingsPath(printerName, name.c_str());
}

int hist_Count(std::u16string_view path) {
  std::vector<std::u16string> values = ReadAll(path);
  int n = 0;
  for (int i = 1; i <= HIST_MAX_ENTRIES; ++i) n += !values[size_t(i)].empty();
  return n;
}

std::u16string hist_Read(std::u16string_view path, int index) {
  if (index < 1 || index > HIST_MAX_ENTRIES) return {};
  return Clip(ini_GetString(ini_Load(path), u"history", Key(index), u""));
}

bool hist_Write(std::u16string_view path, int index, std::u16string_view value) {
  if (index < 1 || index > HIST_MAX_ENTRIES) return false;
  return ini_EnsureUtf16File(path) && ini_WriteString(path, u"history", Key(index), Clip(value));
}

std::vector<std::u16string> hist_BuildList(const char16_t* printerName, std::u16string_view file,
                                           std::u16string_view first) {
  std::vector<std::u16string> values = ReadAll(hist_Path(printerName, file));
  // dup ends as the last stored key that matches, so if "abc" sits at keys 2 and 5, only key 5 is
  // left out and key 2 still follows the new value.
  int dup = 0;
  for (int i = 1; i <= HIST_MAX_ENTRIES; ++i)
    if (!values[size_t(i)].empty() && str_CompareNoCase(values[size_t(i)], first) == 0) dup = i;
  // The given value keeps the case it came with, even when a stored copy differs in case.
  std::vector<std::u16string> list{std::u16string(first)};
  for (int i = 1; i <= HIST_MAX_ENTRIES; ++i)
    if (!values[size_t(i)].empty() && i != dup) list.push_back(values[size_t(i)]);
  return list;
}

void hist_Remember(const char16_t* printerName, std::u16string_view file, std::u16string_view value) {
  std::u16string v = Clip(value);
  if (v.empty()) return;
  const std::u16string path = hist_Path(printerName, file);
  std::vector<std::u16string> list = hist_BuildList(printerName, file, v);
  if (!ini_EnsureUtf16File(path)) return;
  std::vector<IniEntry> entries;
  // The list can hold up to 61 items, the new value plus 60 stored ones, but only 60 are written.
  // For example, with a full history and a new value, old key 60 is dropped and old key 59 moves
  // to key 60.
  for (size_t i = 0; i < list.size() && i < size_t(HIST_MAX_ENTRIES); ++i)
    entries.push_back({u"history", Key(int(i) + 1), list[i]});
  ini_WriteEntries(path, entries);
}
