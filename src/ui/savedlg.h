// The rules of the Save-As and file-exists prompts that both the server and the
// user-interface program follow: what the prompts show and what their answers change.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct PrinterConfig;
struct SheetData;

// A name without a final dot and three characters ("report.tif" -> "report").
std::u16string_view savedlg_CutExtension(std::u16string_view name);

// The summary line of the Save-As prompt: form, resolution, page size in pixels and the colour
// mode (or the text-only note).
std::u16string savedlg_Summary(const SheetData* sheet, const PrinterConfig* cfg, bool textOnly);
// Width and height of a form in thousandths of a millimetre (portrait); false when unknown.
bool savedlg_FormSize(std::u16string_view form, int32_t* width, int32_t* height);

// The file types offered, as name filters ("TIFF Image File [*.tif] (*.tif)"), and the
// position (from 1) of the preselected one.
std::vector<std::u16string> savedlg_FileTypes(bool textOnly, bool colour);
int savedlg_PreselectedType(const PrinterConfig* cfg, bool textOnly);

// The folder and the name the prompt starts with.
struct SaveAsStart {
  std::u16string folder, name;
};
SaveAsStart savedlg_Start(const PrinterConfig* cfg, const SheetData* sheet, bool textOnly);

// The chosen path applied to the settings in memory: the template (and the text file name of
// a text-only job) from its name, the output folder from its folder. True when it had a
// folder (which the caller stores).
bool savedlg_ApplyPath(PrinterConfig* cfg, std::u16string_view path, bool textOnly);

// The path a new name of the file-exists prompt stands for: the output folder, the name with
// a three-letter extension cut, and the format's extension.
std::u16string fexist_NewPath(std::u16string_view folder, std::u16string_view name, std::u16string_view extension);
