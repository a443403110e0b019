// Watermarks: up to ten text or BMP-image marks per printer, kept in watermark.ini of the
// printer's settings folder, drawn into each page before any other processing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "job/hooks.h"

struct PrinterConfig;
struct PageImage;

constexpr int WATERMARK_COUNT = 10;
constexpr size_t WATERMARK_TEXT = 261;           // text fields, terminator included
constexpr uint32_t WATERMARK_NOCOLOR = 0x1FFFFFF;  // image marks: the top-left pixel is transparent
constexpr uint32_t WATERMARK_ORDER_FILE = 255;    // order of a record read from the file

enum WatermarkType : uint32_t { WMT_TEXT = 0, WMT_IMAGE = 1 };

// Style value: font bits, or one placement value that replaces them.
enum WatermarkStyle : uint32_t {
  WMS_BOLD = 1,
  WMS_ITALIC = 2,
  WMS_UNDERLINE = 4,
  WMS_STRIKEOUT = 8,
  WMS_TILE = 16,
  WMS_STRETCHEDTOWIDTH = 32,
  WMS_STRETCHEDTOHEIGHT = 64,
  WMS_STRETCHEDTOFIT = 128,
  WMS_TILEX = 512,
  WMS_TILEY = 1024,
};

struct WatermarkItem {
  char16_t displayname[WATERMARK_TEXT];
  char16_t fontname[WATERMARK_TEXT];
  char16_t textorimgfile[WATERMARK_TEXT];  // the text, or the BMP file's full path
  char16_t pagerange[WATERMARK_TEXT];
  uint32_t type;           // WatermarkType
  uint32_t bEnabled;
  uint32_t style;          // WatermarkStyle
  uint32_t color;          // red + green x 256 + blue x 65536, or WATERMARK_NOCOLOR
  int32_t fontpointsize;   // 8 to 400 once read
  uint32_t opacity;        // percent, at most 100
  uint32_t position;       // placement code 0 to 10
  int32_t offsetx;         // positions 0 (pixels) and 1 (percent of the page)
  int32_t offsety;
  int32_t angle;           // degrees counter-clockwise, at most 360
  double scaleratiox;      // stretch factors of an image mark, set while drawing
  double scaleratioy;
  uint32_t bwritethru;     // image marks: every pixel drawn, none transparent
  uint32_t order;          // sort key of watermark_SaveAll, compared signed (-1 first)
};

// The ten records of a job (or of the settings pages), section 1 first.
struct WatermarkList {
  WatermarkItem items[WATERMARK_COUNT];
};

// A record as a missing section gives it: disabled, text type, size 10, opacity 100,
// position 6, order 255.
void watermark_SetBlank(WatermarkItem* item);
// Reads watermark.ini of the settings folder into the list; a missing file or section gives
// blank records. True when the file was there.
bool watermark_LoadAll(std::u16string_view settingsDir, WatermarkList* list);
// Sorts the list by order (stable) and writes its ten sections to watermark.ini, keeping the
// file's other lines; a new file is UTF-16. False when the file cannot be written.
bool watermark_SaveAll(std::u16string_view settingsDir, WatermarkList* list);

// Style text to style value (tokens without regard to case); *writethru gets the
// "writethru" token.
uint32_t watermark_ParseStyle(std::u16string_view text, uint32_t* writethru);
// Colour text ("r, g, b" or "auto"/empty) of a mark of the given type.
uint32_t watermark_ParseColor(std::u16string_view text, uint32_t type);
// The written forms of style and colour.
std::u16string watermark_StyleText(uint32_t style, uint32_t writethru);
std::u16string watermark_ColorText(uint32_t color);

// START_DOC: frees the previous job's watermarks, then loads the printer's when enabled.
void watermark_LoadJob(const PrinterConfig* cfg);
// END_DOC: frees the job's watermarks.
void watermark_FreeJob();
// The job's list; null when none is loaded.
WatermarkList* watermark_JobList();
// The job's hooks: the list loaded at the start of the job and freed at its end.
extern const JobHooks watermark_JobHooks;

// Draws the job's marks that apply to the current page (g_trevnsrvdata.dwPageCount) into a
// 1-bit, grey or colour page. outputPath: the page's output file ([%filename], [%file]).
void watermark_StartPage(const PrinterConfig* cfg, PageImage* page, const char16_t* outputPath);
// Whether page n (first page 1) lies in the range text.
bool watermark_IsPageInRange(uint32_t n, const char16_t* range);

// The text a text mark draws on the current page: macros expanded, the appended extension
// removed, [%filename] and [%file] replaced by outputPath's name and whole path.
void watermark_ExpandText(const char16_t* text, const char16_t* outputPath,
                          char16_t out[WATERMARK_TEXT]);
// Placement of a w x h mark on a W x H page (w, h at most W, H). Position 1 offsets above
// 100 are set to 100 in the record.
void watermark_Placement(WatermarkItem* item, uint32_t pageW, uint32_t pageH, uint32_t w,
                         uint32_t h, uint32_t* x, uint32_t* y);

// Drawing one mark.
void textannotation_DrawItem(const PrinterConfig* cfg, PageImage* page, const char16_t* outputPath,
                             WatermarkItem* item);
// Draws an 8-bit mask (non-zero bytes are ink) in the given colour with the record's
// placement, angle and opacity.
void textannotation_DrawItem_Helper(PageImage* page, const uint8_t* mask, uint32_t maskW,
                                    uint32_t maskH, uint32_t maskStride, WatermarkItem* item,
                                    uint32_t color);
void imageannotation_DrawItem(const PrinterConfig* cfg, PageImage* page, WatermarkItem* item);
// Writes the record to the log, one field a line.
void watermark_log(const PrinterConfig* cfg, const WatermarkItem* item);

// Puts one pixel with opacity percent; positions outside the page are ignored. 1-bit pages
// take white when the red byte is not 0; opacity applies to grey and colour pages.
void annotation_PutPixel(PageImage* page, int64_t x, int64_t y, uint32_t color, uint32_t opacity);
// Width in pixels that marks are placed and clipped by: 8 x stride for a 1-bit page.
uint32_t annotation_PageWidth(const PageImage* page);

// Test hook: called with each text mark's expanded text just before it is rendered.
using WatermarkTextHook = void (*)(std::u16string_view text);
void watermark_SetTextHook(WatermarkTextHook hook);
