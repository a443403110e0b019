/*
 * Turns a CUPS queue's PPD defaults and a job's option string into the form, resolution and colour
 * mode of a print job. It also checks that the job's owner is a login account, maps between queue
 * and printer names, and turns a job's end status into a backend exit code. cupsjob_Settings
 * starts from the struct's defaults and passes every PPD *Default line, then every job option,
 * through the same Apply. A later value therefore overwrites an earlier one, and keys or values
 * Apply does not know change nothing.
 */
#include "render/cupsjob.h"

#include <cstdio>

#include "common/str.h"
#include "platform/cups.h"
#include "platform/proc.h"
#include "settings/printers.h"
#include "settings/ini.h"

namespace {

// "300dpi", "204x196dpi"
bool ParseResolution(const std::string& v, int* x, int* y) {
  // The "AxBdpi" form is tried first: on "300dpi" that scan stops at the missing 'x' and returns
  // 1, so the single-value form then gives 300 for both axes; "204x196dpi" gives 204 and 196.
  int a = 0, b = 0;
  char unit[8] = {};
  if (std::sscanf(v.c_str(), "%dx%d%7s", &a, &b, unit) == 3 && std::string(unit) == "dpi") {
  } else if (std::sscanf(v.c_str(), "%d%7s", &a, unit) == 2 && std::string(unit) == "dpi") {
    b = a;
  } else {
    return false;
  }
  // Each axis must lie in 50 to 2400; on any failure *x and *y keep their earlier values.
  if (a < 50 || b < 50 || a > 2400 || b > 2400) return false;
  *x = a;
  *y = b;
  return true;
}

// IPP media names of the forms (PWG 5101.1).
const char* FormOfMedia(const std::string& media) {
  // An unknown media name gives null, and Apply then looks the value up directly as a form name.
  static const struct {
    const char* media;
    const char* form;
  } kMedia[] = {{"iso_a4_210x297mm", "A4"},       {"na_letter_8.5x11in", "Letter"}, {"na_legal_8.5x14in", "Legal"},
                {"iso_a3_297x420mm", "A3"},       {"iso_a5_148x210mm", "A5"}};
  for (const auto& m : kMedia)
    if (media == m.media) return m.form;
  return nullptr;
}

void Apply(CupsJobSettings* s, const std::string& key, const std::string& value) {
  if (key == "PageSize" || key == "media" || key == "PageRegion") {
    const char* name = FormOfMedia(value);
    const PdfForm* f = pdfr_FindForm(name ? name : value);
    // A name that pdfr_FindForm does not find leaves both form and formName as they were.
    if (f) {
      s->form = f;
      s->formName = f->name;
    }
  } else if (key == "Resolution") {
    ParseResolution(value, &s->xdpi, &s->ydpi);
  } else if (key == "ColorModel") {
    if (value == "BlackWhite") s->colour = PDFR_MONO;
    else if (value == "Gray") s->colour = PDFR_GREY;
    else if (value == "RGB") s->colour = PDFR_COLOUR;
  } else if (key == "print-color-mode") {
    if (value == "bi-level") s->colour = PDFR_MONO;
    else if (value == "monochrome") s->colour = PDFR_GREY;
    else if (value == "color") s->colour = PDFR_COLOUR;
  }
}

}  // namespace

CupsJobSettings cupsjob_Settings(std::string_view ppdText, const std::string& options) {
  CupsJobSettings s;
  // The default "A4" is looked up here so that form is set even when neither the PPD nor the
  // options name a size.
  s.form = pdfr_FindForm(s.formName);
  size_t at = 0;
  while (at < ppdText.size()) {
    size_t end = ppdText.find('\n', at);
    if (end == std::string_view::npos) end = ppdText.size();
    std::string_view line = ppdText.substr(at, end - at);
    at = end + 1;
    // For example, "*DefaultResolution: 300dpi" gives key "Resolution" and, after trimming, value
    // "300dpi".
    if (line.substr(0, 8) != "*Default") continue;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string key(line.substr(8, colon - 8));
    std::string value(line.substr(colon + 1));
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
    Apply(&s, key, value);
  }
  // CUPS adds the queue's print-color-mode to every job; the PPD's ColorModel, when the job
  // names one, is the user's choice and wins over it
  const auto opts = spool_ParseOptions(options);
  bool haveColorModel = false;
  // The whole option list is scanned first because the options are applied in order, and a
  // print-color-mode after ColorModel would otherwise overwrite it.
  for (const auto& kv : opts) haveColorModel = haveColorModel || kv.first == "ColorModel";
  for (const auto& [key, value] : opts)
    if (!(haveColorModel && key == "print-color-mode")) Apply(&s, key, value);
  return s;
}

bool cupsjob_Owner(std::string_view owner, uint32_t minUid, UserAccount* account, std::string* why) {
  const std::string name(owner);
  if (!acct_Find(owner, account)) {
    *why = "the job's owner \"" + name + "\" has no account here";
    return false;
  }
  if (account->uid < minUid || account->uid == ACCT_OVERFLOW_UID) {
    *why = "the job's owner \"" + name + "\" is a system account (uid " + std::to_string(account->uid) +
           "), not a login from uid " + std::to_string(minUid) + " on";
    return false;
  }
  return true;
}

uint32_t cupsjob_MinUid() {
  IniFile ini = ini_Load(proc_InstallDir() + u"/configure.ini");
  int64_t v = 0;
  const std::u16string value = ini_GetString(ini, u"backend", u"minuid", u"");
  // A missing, negative, non-numeric or too large minuid falls back to the system's login range.
  if (str_ParseWholeInt(value, v, 0) && v >= 0 && v < 0x7FFFFFFF) return uint32_t(v);
  return acct_LoginUidMin();
}

std::u16string cupsjob_PrinterName(std::string_view queue) {
  if (queue.empty()) return u"Lum Quillet Fax";
  return prn_NameOfQueue(str_FromUtf8(queue));
}

std::string cupsjob_QueueName(std::string_view printer) {
  std::string q(printer);
  // Bytes from 0x80 up pass unchanged, so UTF-8 names keep their non-ASCII characters; for
  // example, "Lum Quillet/Fax" gives "Lum_Quillet_Fax".
  for (char& c : q)
    if (c == ' ' || c == '/' || c == '#' || c == '\\' || c == '\'' || c == '"' || (unsigned char)c < 0x20 || c == 0x7F)
      c = '_';
  return q;
}

int cupsjob_ExitCode(PdfJobStatus status) {
  switch (status) {
    // PDFJOB_FAILED, and any value outside these cases, falls through to SPOOL_BACKEND_FAILED.
    case PDFJOB_PRINTED:
      return SPOOL_BACKEND_OK;
    case PDFJOB_CANCELLED:
    case PDFJOB_WRITE_FAILED:
    case PDFJOB_BAD_PAGE:
      return SPOOL_BACKEND_CANCEL;
    case PDFJOB_FAILED:
      break;
  }
  return SPOOL_BACKEND_FAILED;
}
