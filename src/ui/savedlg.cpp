/*
 * Works out what the Save-As and file-exists prompts show, and writes their answers back into the
 * printer settings. savedlg_Summary turns the form size and resolution into a page size in pixels.
 * savedlg_FileTypes and savedlg_PreselectedType give the filter list and the 1-based position of
 * the preselected filter. savedlg_Start picks the starting folder and name, and savedlg_ApplyPath
 * stores the chosen path back into the settings. fexist_NewPath builds a new output path. The
 * functions keep no state; they read or change only the settings and sheet passed to them.
 */
#include "ui/savedlg.h"

#include "common/str.h"
#include "job/jobdata.h"
#include "output/naming.h"
#include "platform/fs.h"
#include "platform/proc.h"
#include "settings/printerconfig.h"

// The cut happens only when the fourth unit from the end is a dot. "report.tif" becomes "report",
// "photo.jpeg" stays whole, and ".txt" becomes empty.
std::u16string_view savedlg_CutExtension(std::u16string_view name) {
  return name.size() >= 4 && name[name.size() - 4] == u'.' ? name.substr(0, name.size() - 4) : name;
}

// Form names match without regard to case. For an unknown form, width and height are left as they
// were.
bool savedlg_FormSize(std::u16string_view form, int32_t* width, int32_t* height) {
  // the forms the printing side sends, as the spooler keeps them
  static const struct {
    const char16_t* name;
    int32_t w, h;
  } kForms[] = {{u"A4", 210000, 297000},       {u"Letter", 215900, 279400}, {u"Legal", 215900, 355600},
                {u"A3", 297000, 420000},       {u"A5", 148000, 210000},     {u"FaxA4", 215900, 297000},
                {u"FaxLetter", 215900, 279400}};
  for (const auto& f : kForms)
    if (str_CompareNoCase(form, f.name) == 0) {
      *width = f.w;
      *height = f.h;
      return true;
    }
  return false;
}

std::u16string savedlg_Summary(const SheetData* sheet, const PrinterConfig* cfg, bool textOnly) {
  int32_t w = 0, h = 0;
  // The result is ignored, so an unknown form leaves w and h at 0 and the summary shows 0 x 0
  // pixels.
  savedlg_FormSize(sheet->strFormName, &w, &h);
  const int64_t align = sheet->bCanSupportColor ? 4 : 32;
  // Thousandths of a millimetre times dpi over 25400 gives pixels. The width is then rounded up to
  // a multiple of 4 on colour-capable sheets and of 32 otherwise. A4 at 300 dpi gives
  // 210000*300/25400 = 2480: it stays 2480 in colour and becomes 2496 in monochrome. The height is
  // 297000*300/25400 = 3507.
  int64_t px = int64_t(w) * sheet->dwXDpi / 25400;
  px = (px + align - 1) / align * align;
  const int64_t py = int64_t(h) * sheet->dwYDpi / 25400;
  static const char16_t* const kColour[] = {u"Monochrome", u"256 color", u"Grayscale", u"True color"};
  // ImageColor values of 4 or more show as Monochrome.
  const char16_t* mode = textOnly ? u"Text only" : kColour[cfg->ImageColor < 4 ? cfg->ImageColor : 0];
  return str_Sprintf(u"%s, %d x %d DPI, %d x %d pixels, %s", sheet->strFormName, sheet->dwXDpi, sheet->dwYDpi,
                     px, py, mode);
}

std::vector<std::u16string> savedlg_FileTypes(bool textOnly, bool colour) {
  if (textOnly) return {u"All (*)", u"Text File (*.txt)"};
  static const char16_t* const kTypes[] = {
      u"BMP Image File [*.bmp] (*.bmp)", u"TIFF Image File [*.tif] (*.tif)", u"GIF Image File [*.gif] (*.gif)",
      u"PNG Image File [*.png] (*.png)", u"PDF Image File [*.pdf] (*.pdf)",  u"JPEG Image File [*.jpg] (*.jpg)",
      u"JPEG 2000 Image File [*.jp2] (*.jp2)"};
  // Without colour, only the first five types (BMP, TIFF, GIF, PNG, PDF) are offered; JPEG and
  // JPEG 2000 are left out.
  return std::vector<std::u16string>(std::begin(kTypes), std::begin(kTypes) + (colour ? 7 : 5));
}

// A text-only job preselects position 2, the text file filter. Otherwise the zero-based FileFormat
// is moved to the 1-based position, so format 0 selects the first filter.
int savedlg_PreselectedType(const PrinterConfig* cfg, bool textOnly) { return textOnly ? 2 : cfg->FileFormat + 1; }

SaveAsStart savedlg_Start(const PrinterConfig* cfg, const SheetData* sheet, bool textOnly) {
  SaveAsStart s;
  // When the stored folder does not exist, the prompt starts in the documents folder.
  s.folder = fs_DirExists(cfg->szHistFolder) ? std::u16string(cfg->szHistFolder) : proc_DocumentsDir();
  // The stored text file name is measured up to at most 256 units.
  const std::u16string_view textName(cfg->szTextFileName, str_Len(cfg->szTextFileName, 256));
  Text260 name;
  // The stored text file name is used only when it is non-empty and does not start with a space;
  // otherwise the name comes from the template.
  if (textOnly && !textName.empty() && textName[0] != u' ') {
    const std::u16string_view folder = fs_DirName(textName);
    // Only a name holding a slash moves the starting folder; a bare name keeps the folder chosen
    // above.
    if (textName.find(u'/') != std::u16string_view::npos)
      s.folder = fs_DirExists(folder) ? std::u16string(folder) : proc_DocumentsDir();
    // The name's three-letter extension is replaced by .txt, so "notes.log" becomes "notes.txt".
    s.name = std::u16string(savedlg_CutExtension(fs_BaseName(textName))) + u".txt";
  } else {
    str_Copy(name, cfg->szHistBaseFileName);
    // The template's [%DocName] is replaced by the source document name, bounded by TEXT_MAX.
    fname_ReplaceMacro(name, u"[%DocName]", sheet->strSrcDocName, TEXT_MAX);
    s.name = name;
    if (textOnly) s.name += u".txt";
  }
  // An empty result falls back to "document".
  if (s.name.empty()) s.name = u"document";
  return s;
}

// For "/home/u/out/scan.tif", the template becomes "scan" and the folder "/home/u/out/", with a
// trailing slash. A path without a slash changes only the names and returns false.
bool savedlg_ApplyPath(PrinterConfig* cfg, std::u16string_view path, bool textOnly) {
  const size_t slash = path.rfind(u'/');
  const std::u16string_view name = slash == std::u16string_view::npos ? path : path.substr(slash + 1);
  str_Copy(cfg->szHistBaseFileName, savedlg_CutExtension(name));
  if (textOnly) str_Copy(cfg->szTextFileName, savedlg_CutExtension(name));
  if (slash == std::u16string_view::npos) return false;
  str_Copy(cfg->szHistFolder, std::u16string(path.substr(0, slash)) + u"/");
  return true;
}

// A slash is added only when the folder lacks one. Folder "/out", name "scan.tif" and extension
// ".pdf" give "/out/scan.pdf". The extension is appended as given.
std::u16string fexist_NewPath(std::u16string_view folder, std::u16string_view name, std::u16string_view extension) {
  std::u16string p(folder);
  if (p.empty() || p.back() != u'/') p += u'/';
  p += savedlg_CutExtension(str_TrimView(name));
  p += extension;
  return p;
}
