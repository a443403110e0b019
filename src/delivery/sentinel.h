// Sentinel file: its path worked out at the start of a job (an old file deleted) and the file
// written at the very end, empty or made from the template sentineltemplate.txt of the
// printer's settings folder. The file appears whole: it is written under a temporary name in
// the same folder and renamed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "job/hooks.h"

struct PrinterConfig;

// The encodings a template may have (from its first bytes); the sentinel file gets the same.
enum TplEncoding : uint32_t { TPL_ANSI, TPL_UTF8, TPL_UTF16LE, TPL_UTF16BE };

struct Template {
  std::u16string strText;
  TplEncoding encoding = TPL_ANSI;
};

// Reads a template whole; false when it does not exist or cannot be read.
bool tpl_Load(std::u16string_view path, Template* tpl);
// Decodes a template's bytes by their byte-order mark (none: the ANSI code page).
Template tpl_Decode(const std::vector<uint8_t>& bytes);
// Lines end at CR, LF, CR LF or LF CR; a line end at the very end makes no further line.
std::vector<std::u16string> tpl_Lines(std::u16string_view text);
// The output's start: the byte-order mark of the encoding.
std::string tpl_Create(TplEncoding encoding);
// Appends text and CR LF in the encoding.
void tpl_WriteLine(std::string& out, std::u16string_view text, TplEncoding encoding);
// A whole template file: the byte-order mark of the encoding and the text as it is.
std::string tpl_Encode(std::u16string_view text, TplEncoding encoding);
// The printer's template, sentineltemplate.txt in its settings folder.
std::u16string tpl_Path(const char16_t* printerName);

void sentinel_StartDoc(const PrinterConfig* cfg);
void sentinel_EndDoc();
void sentinel_SaveFile();
// The job's sentinel path when the sentinel file is on, else empty ("[%sentinel]").
std::u16string sentinel_GetPath();

extern const JobHooks sentinel_JobHooks;
