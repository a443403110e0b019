/*
 * Works out which printers belong to this system. prn_List collects entries from the [printers]
 * section of printers.ini in the installation folder first, then the matching spool queues,
 * renamed by prn_NameOfQueue, without merging names. prn_IsOurs rebuilds that list on every call
 * and compares names without regard to case.
 */
#include "settings/printers.h"

#include "common/str.h"
#include "platform/cups.h"
#include "platform/proc.h"
#include "settings/ini.h"

bool prn_IsOurDriver(std::u16string_view driverFile) {
  return str_FindNoCase(driverFile, u"lumfax") != std::u16string_view::npos;
}

bool prn_IsOurDevice(std::u16string_view deviceUri) {
  // A URI shorter than the six-character prefix is rejected before the case-insensitive compare.
  return deviceUri.size() >= 6 && str_CompareNoCase(deviceUri.substr(0, 6), u"trevn:") == 0;
}

std::u16string prn_NameOfQueue(std::u16string_view queue) {
  std::u16string n(queue);
  for (char16_t& c : n)
    if (c == u'_') c = u' ';
  return n;
}

std::vector<OurPrinter> prn_List() { return prn_List(spool_ListQueues()); }

std::vector<OurPrinter> prn_List(const std::vector<SpoolQueue>& queues) {
  std::vector<OurPrinter> out;
  IniFile ini = ini_Load(proc_InstallDir() + u"/printers.ini");
  if (const IniSection* s = ini_FindSection(ini, u"printers")) {
    for (const std::u16string& line : s->lines) {
      std::u16string_view name, driver;
      // A line is skipped if it doesn't split into name and driver, has an empty name, or names a
      // driver that isn't ours.
      if (ini_SplitLine(line, name, driver) && !name.empty() && prn_IsOurDriver(driver))
        out.push_back({std::u16string(name), std::u16string(driver)});
    }
  }
  for (const SpoolQueue& q : queues)
    if (prn_IsOurDriver(q.strDriverFile) || prn_IsOurDevice(q.strDeviceUri)) out.push_back({prn_NameOfQueue(q.strName), q.strDriverFile});
  return out;
}

bool prn_IsOurs(std::u16string_view name, std::u16string* canonical) {
  // The first match wins, so an ini entry's spelling beats a queue's spelling of the same name.
  for (const OurPrinter& p : prn_List()) {
    if (str_CompareNoCase(p.strName, name) != 0) continue;
    if (canonical) *canonical = p.strName;
    return true;
  }
  return false;
}
