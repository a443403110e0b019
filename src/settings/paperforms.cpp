/*
 * Collects a printer's paper forms from two sources and edits the user's share of them.
 * paper_EnumForms reads PPD text from the spooler's queue, else from the installation folder.
 * paper_ParsePpd turns its *PaperDimension and *ImageableArea lines into printer forms, and
 * paper_UserForms adds the forms stored as sections form_1, form_2, ... of the printer's
 * paperforms.ini. Add, set and delete each load the user forms, change that list in memory and
 * hand it whole to WriteUserForms, which renumbers the sections from 1. All sizes are thousandths
 * of a millimetre, converted from PPD points by FromPoints and to and from typed text by the two
 * size functions.
 */
#include "settings/paperforms.h"

#include <cmath>
#include <cstdlib>

#include "common/str.h"
#include "platform/cups.h"
#include "platform/fs.h"
#include "platform/proc.h"
#include "settings/ini.h"
#include "settings/printerconfig.h"

namespace {

constexpr size_t kPpdMaxBytes = 1 << 20;
// Bounds both the sections paper_UserForms looks for and the count paper_AddForm will store, so a
// list it writes is read back whole.
constexpr int kMaxUserForms = 500;

// Points to thousandths of a millimetre, to the nearest tenth of a millimetre: a PPD gives
// points with two decimals, which is finer than that.
int32_t FromPoints(double pt) {
  // Example: 595.28 pt give 210001.56, which rounds to 2100 tenths, so 210000; 612 pt give exactly
  // 215900.
  const double um = pt * 25400.0 / 72.0;
  // A result beyond ten metres, or NaN, gives 0, which ValidSize rejects as a side, so such a form
  // is dropped.
  if (!(um > -1e7 && um < 1e7)) return 0;
  return int32_t(std::lround(um / 100.0) * 100);
}

// The numbers of a PPD value in double quotes.
std::vector<double> Numbers(std::string_view value, size_t want) {
  std::vector<double> out;
  // Only the text between the first and the last double quote is read. A value without two quotes
  // gives no numbers, and a carriage return after the closing quote is ignored.
  const size_t b = value.find('"'), e = value.rfind('"');
  if (b == std::string_view::npos || e <= b) return out;
  std::string inner(value.substr(b + 1, e - b - 1));
  const char* p = inner.c_str();
  // strtod skips the blanks between numbers, and reading stops at the first text that is no
  // number, so each caller checks the count it got.
  while (out.size() < want) {
    char* end = nullptr;
    const double d = std::strtod(p, &end);
    if (end == p) break;
    out.push_back(d);
    p = end;
  }
  return out;
}

bool SameName(std::u16string_view a, std::u16string_view b) { return str_CompareNoCase(a, b) == 0; }

bool ValidSize(const PaperForm& f) {
  // The imageable area must lie within the sheet with positive width and height, and both sides
  // are capped at PAPER_SIDE_MAX.
  return f.cx > 0 && f.cy > 0 && f.cx <= PAPER_SIDE_MAX && f.cy <= PAPER_SIDE_MAX && f.left >= 0 && f.top >= 0 &&
         f.right > f.left && f.bottom > f.top && f.right <= f.cx && f.bottom <= f.cy;
}

std::u16string FormsPath(const char16_t* printer) { return cfg_GetSettingsPath(printer, PAPER_FORMS_FILE); }

// The user's forms file is written whole, each form a section of its own.
bool WriteUserForms(const char16_t* printer, const std::vector<PaperForm>& forms) {
  const std::u16string path = FormsPath(printer);
  if (path.empty()) return false;
  std::vector<IniEntry> entries;
  int n = 0;
  for (const PaperForm& f : forms) {
    // Sections are numbered from 1 in list order, so the numbers stay consecutive after a delete;
    // paper_UserForms needs this because it stops at the first missing section.
    const std::u16string section = str_Sprintf(u"form_%d", ++n);
    entries.push_back({section, u"name", f.strName});
    const std::pair<const char16_t*, int32_t> nums[] = {{u"width", f.cx}, {u"height", f.cy},  {u"left", f.left},
                                                       {u"top", f.top},  {u"right", f.right}, {u"bottom", f.bottom}};
    for (const auto& [key, v] : nums) entries.push_back({section, key, str_Sprintf(u"%d", v)});
  }
  // No existing text is passed in, so the file ends up holding only these sections.
  const std::string bytes = ini_Rewrite(nullptr, 0, false, entries, INI_UTF16LE);
  return fs_WriteFileAtomic(path, bytes.data(), bytes.size());
}

}  // namespace

std::vector<PaperForm> paper_ParsePpd(std::string_view ppd) {
  std::vector<PaperForm> forms;
  struct Area {
    std::u16string name;
    std::vector<double> v;
  };
  std::vector<Area> areas;
  size_t at = 0;
  while (at < ppd.size()) {
    size_t end = ppd.find('\n', at);
    if (end == std::string_view::npos) end = ppd.size();
    const std::string_view line = ppd.substr(at, end - at);
    at = end + 1;
    const bool dim = line.starts_with("*PaperDimension "), area = line.starts_with("*ImageableArea ");
    if (!dim && !area) continue;
    // 16 and 15 are the lengths of the two prefixes, each with its trailing blank.
    std::string_view rest = line.substr(dim ? 16 : 15);
    const size_t colon = rest.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view key = rest.substr(0, colon);
    // The translation after '/' is dropped, so Letter/US Letter gives the name Letter. The key is
    // then cut to PAPER_NAME_MAX bytes before conversion.
    if (const size_t slash = key.find('/'); slash != std::string_view::npos) key = key.substr(0, slash);
    key = key.substr(0, std::min(key.size(), PAPER_NAME_MAX));
    const std::u16string name = str_FromUtf8(key);
    if (name.empty()) continue;
    if (dim) {
      const std::vector<double> v = Numbers(rest.substr(colon + 1), 2);
      if (v.size() != 2) continue;
      PaperForm f;
      f.dwFlags = FORM_PRINTER;
      f.strName = name;
      f.cx = FromPoints(v[0]);
      f.cy = FromPoints(v[1]);
      f.right = f.cx;
      f.bottom = f.cy;
      bool seen = false;
      // The first *PaperDimension of a name wins, without regard to case.
      for (const PaperForm& g : forms) seen = seen || SameName(g.strName, name);
      if (!seen && ValidSize(f)) forms.push_back(f);
    } else {
      const std::vector<double> v = Numbers(rest.substr(colon + 1), 4);
      // Areas are set aside and matched after every line is read, since a PPD may give a form's
      // area before its dimension.
      if (v.size() == 4) areas.push_back({name, v});
    }
  }
  // the imageable area as PostScript gives it: from the lower left corner
  for (PaperForm& f : forms) {
    // Only the first area of a form's name is tried. When it fails ValidSize, the form keeps the
    // whole sheet as its area.
    for (const Area& a : areas) {
      if (!SameName(a.name, f.strName)) continue;
      PaperForm g = f;
      g.left = FromPoints(a.v[0]);
      // PPD values are llx lly urx ury from the lower left, so top and bottom are measured down
      // from the top edge. Example: Letter (cy 279400) with area 18 36 594 756 gets bottom 279400
      // - 12700 = 266700 and top 279400 - 266700 = 12700.
      g.bottom = f.cy - FromPoints(a.v[1]);
      g.right = FromPoints(a.v[2]);
      g.top = f.cy - FromPoints(a.v[3]);
      if (ValidSize(g)) f = g;
      break;
    }
  }
  return forms;
}

std::vector<PaperForm> paper_UserForms(const char16_t* printerName) {
  std::vector<PaperForm> out;
  const std::u16string path = FormsPath(printerName);
  if (path.empty()) return out;
  const IniFile ini = ini_Load(path);
  // The scan stops at the first missing section, so forms after a gap are not read.
  for (int n = 1; n <= kMaxUserForms; ++n) {
    const std::u16string section = str_Sprintf(u"form_%d", n);
    if (!ini_FindSection(ini, section)) break;
    PaperForm f;
    f.strName = std::u16string(str_TrimView(ini_GetString(ini, section, u"name", u"")));
    f.cx = ini_GetInt(ini, section, u"width", 0);
    f.cy = ini_GetInt(ini, section, u"height", 0);
    f.left = ini_GetInt(ini, section, u"left", 0);
    f.top = ini_GetInt(ini, section, u"top", 0);
    // A form without right or bottom takes the full sheet width or height as its area.
    f.right = ini_GetInt(ini, section, u"right", f.cx);
    f.bottom = ini_GetInt(ini, section, u"bottom", f.cy);
    bool seen = false;
    for (const PaperForm& g : out) seen = seen || SameName(g.strName, f.strName);
    // A repeated name (the first is kept), an empty or overlong name or an invalid size drops the
    // form without notice. dwFlags stays at its default, FORM_USER.
    if (!seen && !f.strName.empty() && f.strName.size() <= PAPER_NAME_MAX && ValidSize(f)) out.push_back(f);
  }
  return out;
}

std::vector<PaperForm> paper_EnumForms(const char16_t* printerName) {
  // the printer's queue is its name with underscores for blanks
  std::u16string queue(printerName);
  for (char16_t& c : queue)
    if (c == u' ') c = u'_';
  std::string ppd;
  // When the spooler gives no PPD, the installation folder's PPD is read. When both fail, ppd
  // stays empty and only user forms are returned.
  if (!spool_QueuePpd(queue, &ppd, kPpdMaxBytes)) {
    std::vector<uint8_t> bytes;
    if (fs_ReadFile(proc_InstallDir() + u"/" + PAPER_PPD_FILE, bytes, kPpdMaxBytes))
      ppd.assign(bytes.begin(), bytes.end());
  }
  std::vector<PaperForm> forms = paper_ParsePpd(ppd);
  // A user form named like a PPD form is left out, so the PPD form wins.
  for (PaperForm& u : paper_UserForms(printerName)) {
    bool seen = false;
    for (const PaperForm& g : forms) seen = seen || SameName(g.strName, u.strName);
    if (!seen) forms.push_back(std::move(u));
  }
  return forms;
}

bool paper_AddForm(const char16_t* printerName, const PaperForm& form) {
  const std::u16string_view name = str_TrimView(form.strName);
  // Validation uses the trimmed name, and the trimmed name is what gets stored.
  if (name.empty() || name.size() > PAPER_NAME_MAX || !ValidSize(form)) return false;
  // The name is checked against every form, PPD forms included, so paper_EnumForms never has to
  // drop a form added here.
  for (const PaperForm& g : paper_EnumForms(printerName))
    if (SameName(g.strName, name)) return false;
  std::vector<PaperForm> user = paper_UserForms(printerName);
  // Refuses at kMaxUserForms, the most forms paper_UserForms reads back.
  if (user.size() >= size_t(kMaxUserForms)) return false;
  PaperForm f = form;
  f.dwFlags = FORM_USER;
  f.strName = std::u16string(name);
  user.push_back(f);
  return WriteUserForms(printerName, user);
}

bool paper_SetForm(const char16_t* printerName, const PaperForm& form) {
  if (!ValidSize(form)) return false;
  std::vector<PaperForm> user = paper_UserForms(printerName);
  for (PaperForm& g : user) {
    // Only user forms are searched, and the name is compared untrimmed, so a PPD form's size
    // cannot be changed here. The stored name and flags are kept.
    if (!SameName(g.strName, form.strName)) continue;
    paper_TakeSize(&g, form);
    return WriteUserForms(printerName, user);
  }
  return false;
}

bool paper_DeleteForm(const char16_t* printerName, std::u16string_view name) {
  std::vector<PaperForm> user = paper_UserForms(printerName);
  for (size_t i = 0; i < user.size(); ++i) {
    if (!SameName(user[i].strName, name)) continue;
    // Erasing and rewriting moves every later section down by one number.
    user.erase(user.begin() + std::ptrdiff_t(i));
    return WriteUserForms(printerName, user);
  }
  return false;
}

std::u16string paper_SizeText(int32_t size, int32_t unit, int32_t dpi, bool width) {
  // Inches: 215900 gives 8.50000, padded to a width of 8.
  if (unit == 0) return str_Sprintf(u"%8.5f", double(size) / 25400.0);
  // Millimetres truncate, so 210500 gives 210.
  if (unit == 1) return str_Sprintf(u"%d", size / 1000);
  // Any other unit means pixels. The 64-bit product keeps size times dpi from overflowing.
  // Example: 215900 at 300 dpi gives 2550, and as a width it becomes 2552.
  int64_t px = int64_t(size) * dpi / 25400;
  if (width) px = (px + 3) / 4 * 4;
  return str_Sprintf(u"%d", px);
}

bool paper_ParseSize(std::u16string_view text, int32_t unit, int32_t* size) {
  const std::string s = str_ToUtf8(str_TrimView(text));
  if (s.empty()) return false;
  char* end = nullptr;
  const float v = std::strtof(s.c_str(), &end);
  // Rejects trailing text, negative values, NaN and values above 1e6. Because 1e6 inches is
  // 2.54e10, the product is clamped to the int32 maximum before the cast.
  if (end == s.c_str() || *end != 0 || !(v >= 0) || v > 1e6f) return false;
  // inches by the exact factor 25400: 8.5 inches are 215900, not a hair less
  const double um = unit == 0 ? double(v) * 25400.0 : double(v) * 1000;
  *size = int32_t(std::min(um, 2147483647.0));
  return true;
}
