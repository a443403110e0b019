/*
 * Holds one fixed table row per output format and answers questions about the configured format
 * from it. It looks rows up by identifier, translates between identifiers and image.ini codes,
 * tells which colour modes a writer takes, and repairs a colour mode or compression code the
 * format cannot write. Each compression list belongs to one row and carries its own mask of valid
 * colour modes. An identifier outside the table falls back to TIFF's row or code in fmt_Of and
 * fmt_ToStored. Elsewhere it gives null, false, an empty name or no change.
 */
#include "output/formats.h"

#include "output/bmpwriter.h"
#include "output/gifwriter.h"
#include "output/jp2writer.h"
#include "output/jpegwriter.h"
#include "output/pdfwriter.h"
#include "output/pngwriter.h"
#include "output/tiffwriter.h"

namespace {

// These are masks of colour-mode bits used by the compression lists and format rows below.
constexpr uint8_t kMono = fmt_ModeBit(IC_MONO);
constexpr uint8_t kEightBit = fmt_ModeBit(IC_PALETTE) | fmt_ModeBit(IC_GREY);
constexpr uint8_t kTrue = fmt_ModeBit(IC_TRUECOLOR);

// TIFF: the fax codings for 1-bit pages, JPEG for 24-bit pages, the rest for every page.
const CompressionInfo kTiffCompressions[] = {
    {COMP_NONE, u"none", FMT_ALL_MODES},   {COMP_G3, u"g3", kMono},
    {COMP_G4, u"g4", kMono},               {COMP_PACKBITS, u"packbits", FMT_ALL_MODES},
    {COMP_DEFLATE, u"zip", FMT_ALL_MODES}, {COMP_JPEG, u"jpeg", kTrue},
    {COMP_LZW, u"lzw", FMT_ALL_MODES},
};

// BMP: 8-bit pages uncompressed or run-length coded.
const CompressionInfo kBmpCompressions[] = {
    {COMP_NONE, u"", kEightBit},
    {COMP_RLE8, u"rle8", kEightBit},
};

constexpr uint8_t K = FMT_KEEP;

// fmt_Find indexes this array by identifier, so each row has to sit at the position of its own id.
// Only the TIFF and PDF rows have start and end operations, and only they are multi-page.
const FormatInfo kFormats[FF_COUNT] = {
    {FF_BMP, 0, u".bmp", {nullptr, BMP_SavePage, nullptr}, FMT_ALL_MODES, IC_TRUECOLOR, false,
     kBmpCompressions, std::size(kBmpCompressions), {K, COMP_RLE8, COMP_RLE8, K}, kEightBit},
    {FF_TIFF, 1, u".tif", {TIFF_StartDoc, TIFF_SavePage, TIFF_EndDoc}, FMT_ALL_MODES, IC_TRUECOLOR,
     true, kTiffCompressions, std::size(kTiffCompressions),
     {COMP_G4, COMP_PACKBITS, COMP_PACKBITS, COMP_PACKBITS}, FMT_ALL_MODES},
    {FF_GIF, 5, u".gif", {nullptr, GIF_SavePage, nullptr}, kMono | kEightBit, IC_GREY, false,
     nullptr, 0, {K, K, K, K}, 0},
    {FF_PNG, 3, u".png", {nullptr, PNG_SavePage, nullptr}, FMT_ALL_MODES, IC_TRUECOLOR, false,
     nullptr, 0, {K, K, K, K}, 0},
    {FF_PDF, 4, u".pdf", {PDF_StartDoc, PDF_SavePage, PDF_EndDoc}, FMT_ALL_MODES, IC_TRUECOLOR,
     true, nullptr, 0, {K, K, K, K}, 0},
    {FF_JPEG, 2, u".jpg", {nullptr, JPEG_SavePage, nullptr}, fmt_ModeBit(IC_GREY) | kTrue,
     IC_TRUECOLOR, false, nullptr, 0, {K, K, K, K}, 0},
    {FF_JP2, 6, u".jp2", {nullptr, JP2_SavePage, nullptr}, fmt_ModeBit(IC_GREY) | kTrue,
     IC_TRUECOLOR, false, nullptr, 0, {K, K, K, K}, 0},
};

// This is a linear search over one format's short list, returning null when that format does not
// list the code.
const CompressionInfo* FindCompression(const FormatInfo& f, uint32_t code) {
  for (size_t i = 0; i < f.compressionCount; ++i)
    if (f.compressions[i].code == code) return &f.compressions[i];
  return nullptr;
}

}  // namespace

const FormatInfo* fmt_Find(int32_t id) {
  return id >= 0 && id < FF_COUNT ? &kFormats[id] : nullptr;
}

const FormatInfo& fmt_Of(const PrinterConfig* cfg) {
  const FormatInfo* f = fmt_Find(cfg->FileFormat);
  // A configured format outside the table is treated as TIFF rather than failing.
  return f ? *f : kFormats[FF_TIFF];
}

int32_t fmt_FromStored(int32_t stored) {
  for (const FormatInfo& f : kFormats)
    if (f.storedCode == stored) return f.id;
  // The first row carrying the code wins, and a code that no row carries reads as TIFF.
  return FF_TIFF;
}

int32_t fmt_ToStored(int32_t id) {
  const FormatInfo* f = fmt_Find(id);
  return f ? f->storedCode : kFormats[FF_TIFF].storedCode;
}

bool fmt_TakesMode(const PrinterConfig* cfg, uint32_t mode) {
  const FormatInfo* f = fmt_Find(cfg->FileFormat);
  // fmt_ModeBit gives 0 for a mode of 8 or more, so such a mode is never taken.
  return f && (f->modes & fmt_ModeBit(mode));
}

bool fmt_IsKnownCompression(uint32_t code) {
  // A code counts as known if any format lists it, even when the configured format does not.
  for (const FormatInfo& f : kFormats)
    if (FindCompression(f, code)) return true;
  return false;
}

void fmt_RepairColourMode(PrinterConfig* cfg) {
  const FormatInfo* f = fmt_Find(cfg->FileFormat);
  // Example: GIF with IC_TRUECOLOR lacks that bit in its mask, so the mode becomes IC_GREY, and
  // JPEG with IC_MONO becomes IC_TRUECOLOR. Modes above IC_TRUECOLOR are left alone.
  if (f && cfg->ImageColor <= IC_TRUECOLOR && !(f->modes & fmt_ModeBit(cfg->ImageColor)))
    cfg->ImageColor = f->fallbackMode;
}

void fmt_RepairCompression(PrinterConfig* cfg) {
  const FormatInfo* f = fmt_Find(cfg->FileFormat);
  if (!f || cfg->ImageColor > IC_TRUECOLOR) return;
  const uint8_t replacement = f->replaceCompression[cfg->ImageColor];
  // GIF, PNG, PDF, JPEG and JP2 have FMT_KEEP in every slot, so their code never changes here. BMP
  // keeps its code in the two modes marked K.
  if (replacement == FMT_KEEP) return;
  const CompressionInfo* c = FindCompression(*f, cfg->nCompressMethod);
  // A code is replaced when the format does not list it, and also when the list marks it invalid
  // for the mode. For example, TIFF with an unlisted code, or with G3 in a mode other than
  // IC_MONO, gets that mode's slot from TIFF's row.
  if (!c || !(c->modes & fmt_ModeBit(cfg->ImageColor))) cfg->nCompressMethod = replacement;
}

const char16_t* fmt_CompressionName(const PrinterConfig* cfg) {
  const FormatInfo* f = fmt_Find(cfg->FileFormat);
  // Only BMP's 8-bit modes and every TIFF mode name a compression. Every other format has a zero
  // mask and always gives an empty text.
  if (!f || !(f->compressNameModes & fmt_ModeBit(cfg->ImageColor))) return u"";
  const CompressionInfo* c = FindCompression(*f, cfg->nCompressMethod);
  // A code the format does not list gives an empty text, and so does BMP's uncompressed entry,
  // whose name is itself empty.
  return c ? c->name : u"";
}
