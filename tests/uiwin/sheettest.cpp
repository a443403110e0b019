/*
 * Gives the settings-sheet tests a sheet record loaded for a named printer, an INI reader that
 * keeps sections and keys in file order, and a byte map of a folder. Modals uses a 5 ms timer to
 * check the active modal widget. It hands each new, matching window to the next scripted step,
 * deferred to the event loop. Press likewise queues its click, so the caller's step returns before
 * the dialog closes.
 */
#include "sheettest.h"

#include <QAbstractButton>
#include <QDialog>
#include <filesystem>

#include "common/str.h"

SheetRecord LoadRecord(const std::string& printer) {
  SheetRecord rec;
  str_Copy(rec.sheet.strPrinterName, str_FromUtf8(printer));
  rec.sheet.dwXDpi = rec.sheet.dwYDpi = 300;
  rec.sheet.bCanSupportColor = 1;
  rec.load();
  return rec;
}

IniText ReadIniText(const std::string& path) {
  const std::vector<uint8_t> raw = ReadBytes(path);
  // A leading FF FE byte pair (the UTF-16 little-endian mark) sends the file through ReadUtf16;
  // anything else is taken byte for byte.
  const std::string text = raw.size() >= 2 && raw[0] == 0xFF && raw[1] == 0xFE
                               ? ReadUtf16(path)
                               : std::string(raw.begin(), raw.end());
  IniText ini;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      // The name runs to the first ']'. With none, find gives npos, and npos - 1 makes substr take
      // the rest, so "[abc" still yields "abc".
      ini.push_back({line.substr(1, line.find(']') - 1), {}});
      continue;
    }
    const size_t eq = line.find('=');
    // Lines without '=' and pairs before any section are dropped. The split is at the first '=',
    // so "a=b=c" gives key "a" and value "b=c".
    if (eq == std::string::npos || ini.empty()) continue;
    ini.back().second.push_back({line.substr(0, eq), line.substr(eq + 1)});
  }
  return ini;
}

std::vector<std::string> KeysOf(const IniText& ini, const std::string& section) {
  std::vector<std::string> keys;
  for (const auto& [name, entries] : ini)
    if (name == section)
      for (const auto& [k, v] : entries) keys.push_back(k);
  return keys;
}

std::string ValueOf(const IniText& ini, const std::string& section, const std::string& key) {
  for (const auto& [name, entries] : ini)
    if (name == section)
      for (const auto& [k, v] : entries)
        if (k == key) return v;
  return "<missing>";
}

std::map<std::string, std::vector<uint8_t>> FolderBytes(const std::string& dir) {
  std::map<std::string, std::vector<uint8_t>> files;
  std::error_code ec;
  // The error_code overload turns a missing folder into an empty map. Keys are full path strings,
  // sorted by the map.
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir, ec))
    if (e.is_regular_file()) files[e.path().string()] = ReadBytes(e.path().string());
  return files;
}

Modals::Modals(std::vector<Step> steps, int limitMs) : steps_(std::move(steps)), limitMs_(limitMs) {
  timer_.setInterval(5);
  QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
  timer_.start();
}

void Modals::Poll() {
  waitedMs_ += 5;
  QWidget* w = QApplication::activeModalWidget();
  if (waitedMs_ > limitMs_) {
    if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
    else if (w) w->close();
    return;
  }
  // last_ stops one window from taking two steps. Once a message box has taken last_, the window
  // under it differs again and can fit the next step.
  if (!w || w == last_ || next_ >= steps_.size()) return;
  const std::string& match = steps_[next_].match;
  if (!match.empty() && !w->inherits(match.c_str()) && w->objectName().toStdString() != match) return;
  last_ = w;
  const auto run = steps_[next_++].run;
  QPointer<QWidget> target = w;
  // Deferred so the step can open its own modal window. The QPointer skips the step if the window
  // is gone by then.
  QTimer::singleShot(0, [run, target] {
    if (target) run(target);
  });
}

void Press(QWidget* dialog, const char* name) {
  auto* b = dialog ? dialog->findChild<QAbstractButton*>(name) : nullptr;
  if (b) QTimer::singleShot(0, b, &QAbstractButton::click);
}
