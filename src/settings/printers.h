// This system's printers: those listed in printers.ini of the installation folder and the
// CUPS queues whose driver data file name contains "lumfax" or that print to our backend
// (device trevn:), by prn_NameOfQueue.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct OurPrinter {
  std::u16string strName;
  std::u16string strDriverFile;
};

struct SpoolQueue;

std::vector<OurPrinter> prn_List();
// The same with the CUPS queues already listed.
std::vector<OurPrinter> prn_List(const std::vector<SpoolQueue>& queues);
// Whether a printer of that name (without regard to case) is one of ours; canonical
// receives its name as the system spells it.
bool prn_IsOurs(std::u16string_view name, std::u16string* canonical = nullptr);
// The printer a CUPS queue of ours prints to: queue names cannot hold blanks, so each
// underscore of the queue's name stands for a blank ("Lum_Quillet_Fax" is "Lum Quillet Fax").
std::u16string prn_NameOfQueue(std::u16string_view queue);
// A driver data file of ours: its name contains "lumfax" in any case.
bool prn_IsOurDriver(std::u16string_view driverFile);
// A queue's device of ours: the backend trevn.
bool prn_IsOurDevice(std::u16string_view deviceUri);
