// The format registry: one row per output format with everything the rest of the system asks
// of a format: its code in image.ini, its file extension, its writer, the pixel kinds it
// writes, whether it makes one file per job, and the compression codes it takes with their
// names. Page saving, naming, page memory and the settings repairs all read this table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "settings/printerconfig.h"

struct PageImage;

// A format's writer: start of the job (a multi-page file opens its file), one page, end of
// the job (the file of a cancelled job is not kept). Absent operations succeed and do nothing. Each is false when what it writes could
// not be written; the writer logs why and notes it for the job (job_NoteWriteFailure).
struct WriterOps {
  bool (*startDoc)(PrinterConfig* cfg, const char16_t* path);
  bool (*savePage)(PrinterConfig* cfg, PageImage* page, const char16_t* path);
  bool (*endDoc)(PrinterConfig* cfg, bool keep);  // keep false: the job was cancelled
};

// Bit of a colour mode (ImageColorMode) or page kind (PageKind) in a mask.
constexpr uint8_t fmt_ModeBit(uint32_t mode) { return mode < 8 ? uint8_t(1u << mode) : 0; }
constexpr uint8_t FMT_ALL_MODES = 0x0F;
constexpr uint8_t FMT_KEEP = 0xFF;  // no compression rule for a colour mode

struct CompressionInfo {
  CompressMethod code;
  const char16_t* name;  // its [%Compress] text
  uint8_t modes;         // colour modes the code is valid for
};

struct FormatInfo {
  FileFormatId id;
  int32_t storedCode;         // image.ini fileformat
  const char16_t* extension;  // with its dot
  WriterOps writer;
  uint8_t modes;              // colour modes (and page kinds) the writer takes
  ImageColorMode fallbackMode;  // a colour mode it does not take becomes this one
  bool bMultiPage;            // one file per job (pagetype 0) and appending (2) possible
  const CompressionInfo* compressions;
  size_t compressionCount;
  // By colour mode: the code that replaces one the mode does not take (FMT_KEEP: any code
  // is left alone).
  uint8_t replaceCompression[4];
  uint8_t compressNameModes;  // colour modes in which [%Compress] names the compression
};

// The row of a format identifier; null for one outside the table.
const FormatInfo* fmt_Find(int32_t id);
// The row of the configured format; TIFF's row for an identifier outside the table.
const FormatInfo& fmt_Of(const PrinterConfig* cfg);

// image.ini fileformat code to format identifier (an unknown code gives TIFF) and back.
int32_t fmt_FromStored(int32_t stored);
int32_t fmt_ToStored(int32_t id);

// Whether the configured format writes pages of the colour mode (or page kind).
bool fmt_TakesMode(const PrinterConfig* cfg, uint32_t mode);
// Whether the compression code is known to any format (0 to 6 and 20).
bool fmt_IsKnownCompression(uint32_t code);
// The configured colour mode and compression made valid for the configured format.
void fmt_RepairColourMode(PrinterConfig* cfg);
void fmt_RepairCompression(PrinterConfig* cfg);

// The text of [%Compress] for the configuration ("" when none applies).
const char16_t* fmt_CompressionName(const PrinterConfig* cfg);
