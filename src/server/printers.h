// This system's printers: those listed in printers.ini of the installation folder and the
// CUPS queues whose driver data file name contains "lumfax".
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct OurPrinter {
  std::u16string strName;
  std::u16string strDriverFile;
};

std::vector<OurPrinter> prn_List();
// Whether a printer of that name (without regard to case) is one of ours; canonical
// receives its name as the system spells it.
bool prn_IsOurs(std::u16string_view name, std::u16string* canonical = nullptr);
// A driver data file of ours: its name contains "lumfax" in any case.
bool prn_IsOurDriver(std::u16string_view driverFile);
