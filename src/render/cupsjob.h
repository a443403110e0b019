// The CUPS backend's decisions, apart from its process: the job's settings from the queue's
// PPD defaults and the job's options, the owner it may print for, the printer a queue
// reaches, and the exit code of a job's end.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/account.h"
#include "render/pdfjob.h"

struct CupsJobSettings {
  std::string formName = "A4";     // START_DOC's form
  const PdfForm* form = nullptr;   // the pages are fitted to it (null: an unknown size)
  int xdpi = 200, ydpi = 200;
  PdfColour colour = PDFR_MONO;
};

// The settings from the *Default lines of the queue's PPD text (PageSize, Resolution,
// ColorModel), then the job's options (PageSize or media, Resolution, ColorModel or
// print-color-mode) over them; a job's ColorModel wins over its print-color-mode (which CUPS
// adds to every job from the queue's default). Values it does not know leave the setting as
// it was.
CupsJobSettings cupsjob_Settings(std::string_view ppdText, const std::string& options);

// The account a job of this owner runs as: false, with why, when the owner has no account,
// or is a system account below the login range (uid below minUid, or the overflow account).
bool cupsjob_Owner(std::string_view owner, uint32_t minUid, UserAccount* account, std::string* why);
// The first user id that may print: configure.ini [backend] minuid of the installation
// folder, else the system's login range (UID_MIN).
uint32_t cupsjob_MinUid();

// The printer a queue reaches: queue names cannot hold blanks, so "Lum_Quillet_Fax" is the
// printer "Lum Quillet Fax"; no queue name is that printer too.
std::u16string cupsjob_PrinterName(std::string_view queue);
// A queue name for a printer name: blanks become underscores; characters CUPS refuses in a
// queue name ('/', '#', '\\', '\'', '"', control characters) become underscores as well.
std::string cupsjob_QueueName(std::string_view printer);

// The backend's exit code for a job's end.
int cupsjob_ExitCode(PdfJobStatus status);
