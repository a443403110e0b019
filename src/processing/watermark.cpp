/*
 * Loads watermark records from the printer's watermark.ini, writes them back, holds the running
 * job's list and draws its marks on each page. The table kWatermarkKeys drives reading
 * (ReadSection) and writing (watermark_SaveAll), so a key's order, default and limits sit in one
 * place. watermark_LoadJob, the job's startDoc hook, frees any earlier list and loads a new one
 * when watermarks are on. watermark_StartPage then draws each enabled record whose page range
 * holds the page: text through a rendered font mask, or a BMP image pixel by pixel, both through
 * annotation_PutPixel. watermark_FreeJob, the endDoc hook, drops the list and the fonts.
 */
#include "processing/watermark.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <numbers>
#include <vector>

#include "common/pageimage.h"
#include "common/str.h"
#include "job/jobdata.h"
#include "output/naming.h"
#include "platform/fonts.h"
#include "platform/fs.h"
#include "processing/bmpread.h"
#include "settings/ini.h"
#include "settings/log.h"
#include "settings/printerconfig.h"

namespace {

// The running job's list. It is null outside a job, when watermarks are off, or when allocation
// failed, and watermark_StartPage draws nothing while it is null.
std::unique_ptr<WatermarkList> g_jobList;
// Receives each expanded mark text before it is rendered.
WatermarkTextHook g_textHook = nullptr;

constexpr const char16_t* kSectionPrefix = u"watermark_";

// A slash is added only to a non-empty directory that lacks one, so an empty directory yields the
// bare name "watermark.ini".
std::u16string IniPath(std::u16string_view dir) {
  std::u16string path(dir);
  if (!path.empty() && path.back() != u'/') path += u'/';
  return path + u"watermark.ini";
}

// Sections are numbered from 1, so index 3 gives "watermark_3".
std::u16string SectionName(int index) { return str_Sprintf(u"%s%d", kSectionPrefix, index); }

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f'; }
// Case-insensitive substring test, used for every keyword. "Bold" and "BOLD" both match, and
// "tile-x" also contains "tile".
bool Has(std::u16string_view hay, std::u16string_view needle) {
  return str_FindNoCase(hay, needle) != std::u16string_view::npos;
}

// Reads a decimal number as "%d" would: white space, a sign, digits (saturating). False when
// there are no digits.
bool ReadNumber(std::u16string_view s, size_t& at, int64_t& value) {
  return str_ParseInt(s, at, value, SI_SPACES | SI_SATURATE);
}

// The keys of a [watermark_N] section, in their written order: the form of the value, the
// record field it fills, its value when the key is missing and the limits of a number.
enum WatermarkKeyKind : uint8_t {
  WK_TEXT,   // text, blanks at both ends trimmed; written with line breaks as spaces
  WK_U32,    // number by the platform's reader, limits compared unsigned
  WK_I32,    // number by the platform's reader, limits compared signed
  WK_STYLE,  // style words, filling style and bwritethru
  WK_COLOR,  // "r, g, b" or "auto", read by the type read before it
};

struct WatermarkKey {
  const char16_t* key;
  WatermarkKeyKind kind;
  size_t field;  // offset in WatermarkItem
  // Used only by the number kinds, as ini_GetInt's value for a missing key.
  int32_t def = 0;
  int64_t min = INT64_MIN;  // a number below min becomes min
  int64_t max = INT64_MAX;  // a number above max becomes over
  // The value given to a number above max. An angle of 400 becomes 360, and a type above WMT_IMAGE
  // becomes WMT_TEXT.
  int64_t over = 0;
};

#define WM_FIELD(name) offsetof(WatermarkItem, name)
// The order matters: the colour key's reader looks at the type, so "type" must come before
// "color". The order is also the order in which keys are written. Examples: size 5 becomes 8 and
// 500 becomes 400, and a missing opacity is 100. An opacity of -5 is stored unsigned as
// 4294967291, which is above 100, so it becomes 100.
const WatermarkKey kWatermarkKeys[] = {
    {u"enable", WK_U32, WM_FIELD(bEnabled)},
    {u"displayname", WK_TEXT, WM_FIELD(displayname)},
    {u"type", WK_U32, WM_FIELD(type), 0, INT64_MIN, WMT_IMAGE, WMT_TEXT},
    {u"watermark", WK_TEXT, WM_FIELD(textorimgfile)},
    {u"pagerange", WK_TEXT, WM_FIELD(pagerange)},
    {u"font", WK_TEXT, WM_FIELD(fontname)},
    {u"size", WK_I32, WM_FIELD(fontpointsize), 0, 8, 400, 400},
    {u"opacity", WK_U32, WM_FIELD(opacity), 100, INT64_MIN, 100, 100},
    {u"position", WK_U32, WM_FIELD(position), 0, INT64_MIN, 10, 10},
    {u"style", WK_STYLE, WM_FIELD(style)},
    {u"color", WK_COLOR, WM_FIELD(color)},
    {u"offsetx", WK_I32, WM_FIELD(offsetx)},
    {u"offsety", WK_I32, WM_FIELD(offsety)},
    {u"angle", WK_I32, WM_FIELD(angle), 0, INT64_MIN, 360, 360},
};
#undef WM_FIELD

template <typename T>
T* FieldOf(WatermarkItem* it, const WatermarkKey& k) {
  // Reaches the field through the byte offset held in the table. T must match the field's type,
  // which the key's kind selects.
  return reinterpret_cast<T*>(reinterpret_cast<unsigned char*>(it) + k.field);
}
template <typename T>
const T* FieldOf(const WatermarkItem* it, const WatermarkKey& k) {
  return reinterpret_cast<const T*>(reinterpret_cast<const unsigned char*>(it) + k.field);
}

// A number field's value, widened by its sign.
int64_t NumberOf(const WatermarkItem* it, const WatermarkKey& k) {
  // A U32 field is widened without sign, so a negative INI value read into it compares as a large
  // number against the limits.
  return k.kind == WK_U32 ? int64_t(*FieldOf<uint32_t>(it, k)) : int64_t(*FieldOf<int32_t>(it, k));
}

// A missing key gives empty text, or def for a number. WK_U32 casts the signed result, so -1 is
// stored as 4294967295 until ApplyLimits runs. The colour is parsed with the type already read,
// because of the table's order.
void ReadKey(const IniFile& f, const std::u16string& sec, const WatermarkKey& k, WatermarkItem* it) {
  switch (k.kind) {
    case WK_TEXT:
      str_Copy(FieldOf<char16_t>(it, k), WATERMARK_TEXT, str_TrimView(ini_GetString(f, sec, k.key, u"")));
      break;
    case WK_U32: *FieldOf<uint32_t>(it, k) = uint32_t(ini_GetInt(f, sec, k.key, k.def)); break;
    case WK_I32: *FieldOf<int32_t>(it, k) = ini_GetInt(f, sec, k.key, k.def); break;
    case WK_STYLE:
    case WK_COLOR: {
      Text260 text;
      str_Copy(text, str_TrimView(ini_GetString(f, sec, k.key, u"")));
      if (k.kind == WK_STYLE) it->style = watermark_ParseStyle(text, &it->bwritethru);
      else it->color = watermark_ParseColor(text, it->type);
      break;
    }
  }
}

// A text as one INI value: line breaks would start new lines of the file.
std::u16string OneLine(const char16_t* s) {
  // Reads at most WATERMARK_TEXT characters of the field.
  std::u16string v(s, str_Len(s, WATERMARK_TEXT));
  for (char16_t& c : v)
    if (c == u'\r' || c == u'\n') c = u' ';
  return v;
}

// Each kind is written in the form its ReadKey case reads back: style words through
// watermark_StyleText, and the colour as "r, g, b" or as empty when there is none.
std::u16string ValueText(const WatermarkItem& it, const WatermarkKey& k) {
  switch (k.kind) {
    case WK_TEXT: return OneLine(FieldOf<char16_t>(&it, k));
    case WK_U32:
    case WK_I32: return str_Sprintf(u"%d", NumberOf(&it, k));
    case WK_STYLE: return watermark_StyleText(it.style, it.bwritethru);
    case WK_COLOR: return watermark_ColorText(it.color);
  }
  return {};
}

// Only number keys are limited, and a field is rewritten only when its value changes. An angle of
// -30 stays -30, because there is no minimum, and Turn brings it into range later.
void ApplyLimits(WatermarkItem* it) {
  for (const WatermarkKey& k : kWatermarkKeys) {
    if (k.kind != WK_U32 && k.kind != WK_I32) continue;
    const int64_t v = NumberOf(it, k);
    const int64_t to = v < k.min ? k.min : v > k.max ? k.over : v;
    if (to == v) continue;
    if (k.kind == WK_U32) *FieldOf<uint32_t>(it, k) = uint32_t(to);
    else *FieldOf<int32_t>(it, k) = int32_t(to);
  }
  // an image mark that is tiled or stretched over the page is never turned
  const uint32_t s = it->style;
  if (it->type == WMT_IMAGE && it->angle != 0 &&
      (s == WMS_TILE || s == WMS_STRETCHEDTOWIDTH || s == WMS_STRETCHEDTOHEIGHT || s == WMS_STRETCHEDTOFIT))
    it->angle = 0;
}

// Every key is read, with defaults for missing ones, so a section replaces all table fields of the
// record. The scale ratios are cleared because they are computed when the mark is drawn.
void ReadSection(const IniFile& f, const std::u16string& sec, WatermarkItem* it) {
  for (const WatermarkKey& k : kWatermarkKeys) ReadKey(f, sec, k, it);
  it->scaleratiox = it->scaleratioy = 0;
  it->order = WATERMARK_ORDER_FILE;
  ApplyLimits(it);
}

bool IsTileStyle(uint32_t s) { return s == WMS_TILE || s == WMS_TILEX || s == WMS_TILEY; }

// Offsets of mask or image pixel (i, j) turned by the angle about the placement point.
struct Turn {
  // Negative angles are brought up by one turn: -90 gives 270. However, -360 gives 360, which
  // takes the cos/sin path with c≈1 and s≈0.
  int angle;
  double c = 1, s = 0;
  explicit Turn(int32_t a) : angle(a < 0 ? a % 360 + 360 : a) {
    // Quarter turns keep c=1 and s=0 and are mapped exactly in Apply. Any other angle, including
    // 360, uses the rounded trigonometric values.
    if (angle % 90 != 0 || angle >= 360) {
      const double t = angle * std::numbers::pi / 180.0;
      c = std::cos(t);
      s = std::sin(t);
    }
  }
  void Apply(int64_t i, int64_t j, int64_t* dx, int64_t* dy) const {
    switch (angle) {
      case 0: *dx = i; *dy = j; return;
      // At 90, mask pixel (3,0) lands 3 rows above the placement point, so a mask row runs upward.
      case 90: *dx = j; *dy = -i; return;
      case 180: *dx = -i; *dy = -j; return;
      case 270: *dx = -j; *dy = i; return;
      // Values are truncated toward zero. At 45 degrees, (10,0) gives dx=trunc(7.07)=7 and dy=-7.
      default:
        *dx = int64_t(std::trunc(double(i) * c + double(j) * s));
        *dy = int64_t(std::trunc(double(j) * c - double(i) * s));
    }
  }
};

}  // namespace

// ---------------------------------------------------------------------------------------
// Records and watermark.ini

void watermark_SetBlank(WatermarkItem* it) {
  *it = WatermarkItem{};
  // These defaults hold only where no section is read. A section refills every table field, so a
  // missing size key there gives 8 (0 raised to the minimum), not 10.
  it->type = WMT_TEXT;
  it->fontpointsize = 10;
  it->opacity = 100;
  it->position = 6;
  it->order = WATERMARK_ORDER_FILE;
}

// Font words add their bits, but layout words replace the whole value, and later tests win.
// "tile-x" also matches "tile" and ends as WMS_TILEX. "bold tile" gives WMS_TILE without bold.
// writethru is set separately and only when writethru is non-null.
uint32_t watermark_ParseStyle(std::u16string_view text, uint32_t* writethru) {
  uint32_t style = 0;
  if (Has(text, u"bold")) style += WMS_BOLD;
  if (Has(text, u"italic")) style += WMS_ITALIC;
  if (Has(text, u"underline")) style += WMS_UNDERLINE;
  if (Has(text, u"strikeout")) style += WMS_STRIKEOUT;
  if (Has(text, u"tile")) style = WMS_TILE;
  if (Has(text, u"tile-x")) style = WMS_TILEX;
  if (Has(text, u"tile-y")) style = WMS_TILEY;
  if (Has(text, u"stretchedtowidth")) style = WMS_STRETCHEDTOWIDTH;
  if (Has(text, u"stretchedtoheight")) style = WMS_STRETCHEDTOHEIGHT;
  if (Has(text, u"stretchedtofit")) style = WMS_STRETCHEDTOFIT;
  if (writethru) *writethru = Has(text, u"writethru") ? 1 : 0;
  return style;
}

// Empty text or "auto" gives WATERMARK_NOCOLOR for an image, so the bitmap's corner pixel becomes
// the transparent one, and black (0) for text. Every character other than a digit or a blank
// becomes a space, so "255,128,0" and "(255;128;0)" both read as three numbers, and "-5" reads as
// 5.
uint32_t watermark_ParseColor(std::u16string_view text, uint32_t type) {
  text = str_TrimView(text);
  if (text.empty() || Has(text, u"auto")) return type == WMT_IMAGE ? WATERMARK_NOCOLOR : 0;
  std::u16string s(text);
  for (char16_t& c : s)
    if (!IsDigit(c) && !IsSpace(c)) c = u' ';
  int64_t rgb[3] = {0, 0, 0};
  size_t at = 0;
  for (int64_t& v : rgb)
    if (!ReadNumber(s, at, v)) break;
  for (int64_t& v : rgb)
    if (v < 0 || v > 255) v = 0;
  // Missing or out-of-range parts are 0, and red goes in the low byte: "255, 128, 0" gives
  // 0x0080FF.
  return uint32_t(rgb[0] | rgb[1] << 8 | rgb[2] << 16);
}

// This writes what watermark_ParseStyle reads. A layout word is followed by a space and each font
// word by ", ", so bold with writethru gives "bold, writethru".
std::u16string watermark_StyleText(uint32_t style, uint32_t writethru) {
  std::u16string s;
  switch (style) {
    case WMS_TILE: s = u"tile "; break;
    case WMS_TILEX: s = u"tile-x "; break;
    case WMS_TILEY: s = u"tile-y "; break;
    case WMS_STRETCHEDTOWIDTH: s = u"stretchedtowidth "; break;
    case WMS_STRETCHEDTOHEIGHT: s = u"stretchedtoheight "; break;
    case WMS_STRETCHEDTOFIT: s = u"stretchedtofit "; break;
    default:
      if (style & WMS_BOLD) s += u"bold, ";
      if (style & WMS_ITALIC) s += u"italic, ";
      if (style & WMS_UNDERLINE) s += u"underline, ";
      if (style & WMS_STRIKEOUT) s += u"strikeout, ";
  }
  if (writethru) s += u"writethru";
  return s;
}

std::u16string watermark_ColorText(uint32_t color) {
  // Empty text reads back as WATERMARK_NOCOLOR only for an image mark. For a text mark it gives 0.
  if (color == WATERMARK_NOCOLOR) return u"";
  return str_Sprintf(u"%d, %d, %d", int(color & 0xFF), int(color >> 8 & 0xFF), int(color >> 16 & 0xFF));
}

// Every record is blanked first, so a missing file or section leaves the defaults. Record i is
// read from section i+1. The result is false only when the file does not exist.
bool watermark_LoadAll(std::u16string_view settingsDir, WatermarkList* list) {
  for (WatermarkItem& it : list->items) watermark_SetBlank(&it);
  const IniFile f = ini_Load(IniPath(settingsDir));
  if (!f.bExists) return false;
  for (int i = 0; i < WATERMARK_COUNT; ++i) {
    const std::u16string sec = SectionName(i + 1);
    if (ini_FindSection(f, sec)) ReadSection(f, sec, &list->items[i]);
  }
  return true;
}

bool watermark_SaveAll(std::u16string_view settingsDir, WatermarkList* list) {
  // The list is reordered in place. The sort is stable, so records with equal orders keep their
  // slots. With orders 2, -1, 0, the -1 record is written as section 1.
  std::stable_sort(std::begin(list->items), std::end(list->items),
                   // a record the settings pages cleared has order -1 and goes first
                   [](const WatermarkItem& a, const WatermarkItem& b) { return int32_t(a.order) < int32_t(b.order); });
  std::vector<IniEntry> e;
  // Every slot is written with every key, enabled or not, so each section is rewritten whole.
  for (int i = 0; i < WATERMARK_COUNT; ++i) {
    const WatermarkItem& it = list->items[i];
    const std::u16string sec = SectionName(i + 1);
    for (const WatermarkKey& k : kWatermarkKeys) e.push_back(IniEntry{sec, k.key, ValueText(it, k)});
  }
  fs_CreateDirs(settingsDir, CFG_FOLDER_MODE);
  IniWriteOptions opt;
  opt.newFileEncoding = INI_UTF16LE;
  return ini_WriteEntries(IniPath(settingsDir), e, opt);
}

// ---------------------------------------------------------------------------------------
// The job's list.

void watermark_LoadJob(const PrinterConfig* cfg) {
  // Any earlier list and its fonts are freed first. The list is loaded only when the setting is
  // exactly 1, though watermark_StartPage only checks for non-zero. A failed allocation leaves the
  // list null.
  watermark_FreeJob();
  if (!cfg || cfg->bEnableWatermark != 1) return;
  g_jobList.reset(new (std::nothrow) WatermarkList);
  if (!g_jobList) return;
  const std::u16string path = cfg_GetSettingsPath(g_sheetdata.strPrinterName, u"watermark.ini");
  // Without a settings path the records are only blanked by watermark_SetBlank.
  if (path.empty()) {
    for (WatermarkItem& it : g_jobList->items) watermark_SetBlank(&it);
    return;
  }
  // The result is ignored: a missing file leaves the blanked records.
  watermark_LoadAll(fs_DirName(path), g_jobList.get());
}

void watermark_FreeJob() {
  g_jobList.reset();
  // This also releases the fonts the font module holds, including those rendered for marks.
  font_ReleaseAll();
}

WatermarkList* watermark_JobList() { return g_jobList.get(); }

// The end hook ignores its flag, so the list is freed whether or not the job completed.
const JobHooks watermark_JobHooks = {
    .szName = u"Watermarks",
    .startDoc = watermark_LoadJob,
    .endDoc = [](bool) { watermark_FreeJob(); },
};

void watermark_SetTextHook(WatermarkTextHook hook) { g_textHook = hook; }

// ---------------------------------------------------------------------------------------
// Pages

bool watermark_IsPageInRange(uint32_t n, const char16_t* range) {
  // A null range reads as empty. The keywords match anywhere in the text, whatever their case:
  // "all", "first" (page 1 only), "odd" and "even". So "1-2, odd" matches page 3. Empty or blank
  // text matches every page, and text with no digit and no keyword matches none.
  const std::u16string_view all(range ? range : u"", range ? str_Len(range, WATERMARK_TEXT) : 0);
  if (all.empty() || Has(all, u"all") || (Has(all, u"first") && n == 1) ||
      (Has(all, u"odd") && n % 2 == 1) || (Has(all, u"even") && n % 2 == 0))
    return true;
  const std::u16string_view text = str_TrimView(all);
  if (text.empty()) return true;
  if (std::none_of(text.begin(), text.end(), IsDigit)) return false;
  size_t start = 0;
  // Pieces are split at ';', ',' or ':'. Running up to start == size turns a trailing separator
  // into an empty piece, which is skipped.
  while (start <= text.size()) {
    size_t stop = text.find_first_of(u";,:", start);
    if (stop == std::u16string_view::npos) stop = text.size();
    std::u16string piece(str_TrimView(text.substr(start, stop - start)));
    start = stop + 1;
    if (piece.empty()) continue;
    // For "5-7" on page 6, the dashes become spaces, giving 5 and 7, so the piece matches. "7-5"
    // matches as well through min/max. "10-end" matches every page from 10. A piece with no
    // leading number is skipped.
    if (piece.find_first_of(u"-~") != std::u16string::npos) {
      for (char16_t& c : piece)
        if (c == u'-' || c == u'~') c = u' ';
      size_t at = 0;
      int64_t a = 0, b = 0;
      if (!ReadNumber(piece, at, a)) continue;
      if (Has(piece, u"end")) {
        if (int64_t(n) >= a) return true;
        continue;
      }
      // a piece such as "5-" without a second number stands for its first page
      if (!ReadNumber(piece, at, b)) b = a;
      if (int64_t(n) >= std::min(a, b) && int64_t(n) <= std::max(a, b)) return true;
    } else {
      size_t at = 0;
      int64_t a = 0;
      // A piece without a dash matches one page. "3" matches page 3 only.
      if (ReadNumber(piece, at, a) && a == int64_t(n)) return true;
    }
  }
  return false;
}

uint32_t annotation_PageWidth(const PageImage* page) {
  // A BW page is limited to the bits its stride holds: width 1700 with stride 200 gives min(1700,
  // 1600) = 1600.
  return page->nKind == PAGE_BW ? std::min(page->dwWidth, page->dwStride * 8) : page->dwWidth;
}

void annotation_PutPixel(PageImage* page, int64_t x, int64_t y, uint32_t color, uint32_t opacity) {
  // Points off the page are dropped, so turned, tiled or stretched marks are clipped here.
  if (x < 0 || y < 0 || y >= int64_t(page->dwHeight) || x >= int64_t(annotation_PageWidth(page)))
    return;
  uint8_t* row = page->pPixels + size_t(y) * page->dwStride;
  const uint32_t r = color & 0xFF, g = color >> 8 & 0xFF, b = color >> 16 & 0xFF;
  const double alpha = opacity / 100.0;
  // Truncating blend: at opacity 50, new 200 over old 100 gives trunc(100 + 50) = 150.
  auto mix = [alpha](uint32_t now, uint8_t old) {
    return uint8_t(std::trunc(alpha * now + (1 - alpha) * old));
  };
  switch (page->nKind) {
    case PAGE_BW: {
      const uint8_t bit = uint8_t(0x80 >> (x & 7));
      // Only the red byte decides a BW pixel: non-zero sets the bit and zero clears it, and
      // opacity is not used.
      if (r) row[x >> 3] |= bit;
      else row[x >> 3] &= uint8_t(~bit);
      break;
    }
    case PAGE_GREY: {
      if (x >= int64_t(page->dwStride)) return;
      // The weights sum to 256, so white (255,255,255) stays 255 after the shift.
      const uint32_t grey = (77 * r + 151 * g + 28 * b) >> 8;
      row[x] = opacity >= 100 ? uint8_t(grey) : mix(grey, row[x]);
      break;
    }
    case PAGE_RGB: {
      // The three bytes of a pixel must fit inside the row's stride.
      if (3 * x + 2 >= int64_t(page->dwStride)) return;
      uint8_t* p = row + 3 * x;
      if (opacity >= 100) {
        p[0] = uint8_t(r);
        p[1] = uint8_t(g);
        p[2] = uint8_t(b);
      } else {
        p[0] = mix(r, p[0]);
        p[1] = mix(g, p[1]);
        p[2] = mix(b, p[2]);
      }
      break;
    }
    default:
      break;
  }
}

// The mark size is first limited to the page. Position 0 uses the offsets as pixels. Position 1
// uses them as percentages, capped at 100 and written back into the record. Positions 2 to 10 form
// a grid of corners, edges and centre, with a 4-pixel margin on some sides. Case 6 on a 1000×800
// page with a 200×100 mark gives (400, 350). A negative result, such as offsetx -20 with position
// 0, becomes the page width.
void watermark_Placement(WatermarkItem* it, uint32_t pageW, uint32_t pageH, uint32_t w, uint32_t h,
                         uint32_t* x, uint32_t* y) {
  const int64_t W = pageW, H = pageH;
  w = std::min(w, pageW);
  h = std::min(h, pageH);
  int64_t px, py;
  switch (it->position) {
    case 0: px = it->offsetx; py = it->offsety; break;
    case 1:
      if (it->offsetx > 100) it->offsetx = 100;
      if (it->offsety > 100) it->offsety = 100;
      px = W * it->offsetx / 100;
      py = H * it->offsety / 100;
      break;
    case 2: px = 4; py = 4; break;
    case 3: px = (W - w) / 2; py = 4; break;
    case 4: px = W - w - 4; py = 4; break;
    case 5: px = 4; py = (H - h) / 2; break;
    case 6: px = (W - w) / 2; py = (H - h) / 2; break;
    case 7: px = W - w; py = (H - h) / 2; break;
    case 8: px = 4; py = H - h; break;
    case 9: px = (W - w) / 2; py = H - h; break;
    default: px = W - w; py = H - h; break;
  }
  // unsigned results: a negative one is as large as any, and is limited to the page's size
  *x = uint32_t(px < 0 || px > W ? W : px);
  *y = uint32_t(py < 0 || py > H ? H : py);
}

void watermark_ExpandText(const char16_t* text, const char16_t* outputPath, char16_t out[WATERMARK_TEXT]) {
  out[0] = 0;
  if (!text) return;
  // A text under two characters is copied as it is, without macro expansion.
  if (str_Len(text, WATERMARK_TEXT) < 2) {
    str_Copy(out, WATERMARK_TEXT, text);
    return;
  }
  fname_ExpandMacros(&g_sheetdata, text, out, g_sheetdata.strSrcDocName,
                     int32_t(g_trevnsrvdata.dwPageCount), true);
  // the expansion appended the output format's extension
  const size_t n = str_Len(out, WATERMARK_TEXT);
  // Four characters are cut only when the fourth from the end is a dot: "Page 3.tif" becomes "Page
  // 3".
  if (n >= 4 && out[n - 4] == u'.') out[n - 4] = 0;
  const std::u16string_view path(outputPath ? outputPath : u"",
                                 outputPath ? str_Len(outputPath, TEXT_MAX) : 0);
  // A null output path puts empty text in place of both macros.
  fname_ReplaceMacro(out, u"[%filename]", fs_BaseName(path), TEXT_MAX);
  fname_ReplaceMacro(out, u"[%file]", path, TEXT_MAX);
}

// The mask holds one byte per pixel, and each non-zero byte is drawn. The placed size is the mask
// clipped to the page. Each pixel is turned about the placement point, so a turned mark may leave
// the page and be clipped. An angle above 360 is clamped in the record itself.
void textannotation_DrawItem_Helper(PageImage* page, const uint8_t* mask, uint32_t maskW,
                                    uint32_t maskH, uint32_t maskStride, WatermarkItem* it,
                                    uint32_t color) {
  const uint32_t W = annotation_PageWidth(page), H = page->dwHeight;
  const uint32_t w = std::min(maskW, W), h = std::min(maskH, H);
  if (it->angle > 360) it->angle = 360;
  uint32_t x0, y0;
  watermark_Placement(it, W, H, w, h, &x0, &y0);
  log_Srv(u"textannotation_DrawItem_Helper: offset=(%d, %d)", x0, y0);
  const Turn turn(it->angle);
  for (uint32_t j = 0; j < h; ++j) {
    const uint8_t* row = mask + size_t(j) * maskStride;
    for (uint32_t i = 0; i < w; ++i) {
      if (!row[i]) continue;
      int64_t dx, dy;
      turn.Apply(i, j, &dx, &dy);
      annotation_PutPixel(page, int64_t(x0) + dx, int64_t(y0) + dy, color, it->opacity);
    }
  }
}

void textannotation_DrawItem(const PrinterConfig*, PageImage* page, const char16_t* outputPath,
                             WatermarkItem* it) {
  char16_t text[WATERMARK_TEXT];
  watermark_ExpandText(it->textorimgfile, outputPath, text);
  // A text that expands to nothing draws nothing.
  if (!text[0]) return;
  if (g_textHook) g_textHook(text);

  // the size refers to the screen's resolution, not the page's
  const int32_t points = std::clamp(it->fontpointsize, 8, 400);
  FontRequest req;
  req.face = std::u16string_view(it->fontname, str_Len(it->fontname, WATERMARK_TEXT));
  // Adding 36, half of 72, rounds to the nearest pixel. For example, 12 points at 120 DPI gives
  // (1440+36)/72 = 20.
  req.nEmPixels = (points * FONT_SCREEN_DPI + 36) / 72;
  req.bBold = it->style & WMS_BOLD;
  req.bItalic = it->style & WMS_ITALIC;
  req.bUnderline = it->style & WMS_UNDERLINE;
  req.bStrikeout = it->style & WMS_STRIKEOUT;
  const uint32_t margin = req.bItalic ? 4 : 2;

  TextMask mask;
  const FontResult got = font_RenderText(req, text, margin, annotation_PageWidth(page), page->dwHeight, &mask);
  // FONT_NONE means no mask was rendered, so the mark is skipped. FONT_DEFAULT means it was drawn
  // in the default face.
  if (got == FONT_NONE) {
    log_Srv(u"text annotation error, NULL == hFont, %s", it->fontname);
    return;
  }
  if (got == FONT_DEFAULT && it->fontname[0])
    log_Srv(u"textannotation_DrawItem: font %s not found, the default font is used", it->fontname);
  // On a BW page, only pure white stays white and every other colour becomes 0.
  // annotation_PutPixel then sets the bit for white and clears it for the rest.
  const uint32_t color =
      page->nKind == PAGE_BW ? (it->color == 0xFFFFFF ? 0xFFFFFFu : 0u) : it->color;
  textannotation_DrawItem_Helper(page, mask.bits.data(), mask.dwWidth, mask.dwHeight, mask.dwStride,
                                 it, color);
}

// An unreadable BMP is logged and skipped. The image is clipped to the page, and an empty result
// draws nothing. Tiled or stretched styles pin the placement to 0 on their axes.
void imageannotation_DrawItem(const PrinterConfig*, PageImage* page, WatermarkItem* it) {
  BmpImage img;
  std::u16string why;
  if (!bmp_ReadFile(it->textorimgfile, &img, &why)) {
    log_Srv(u"error, drawinfo->bitmap = NULL");
    log_Srv(u"%s", it->textorimgfile);
    log_Srv(u"BMP file refused: %s", why);
    return;
  }
  log_Srv(u"imageannotation_DrawItem:");
  log_Srv(u"(%d, %d)", img.dwWidth, img.dwHeight);
  log_Srv(u"drawinfo.biCompression=%d", img.dwCompression);
  log_Srv(u"ds.dsBm.bmBitsPixel=%d", img.nBitsPerPixel);

  const uint32_t W = annotation_PageWidth(page), H = page->dwHeight;
  const uint32_t w = std::min(img.dwWidth, W), h = std::min(img.dwHeight, H);
  if (w == 0 || h == 0) return;
  if (it->angle > 360) it->angle = 360;
  uint32_t x0, y0;
  watermark_Placement(it, W, H, w, h, &x0, &y0);
  const uint32_t style = it->style;
  if (style == WMS_TILE || style == WMS_STRETCHEDTOFIT) x0 = y0 = 0;
  if (style == WMS_STRETCHEDTOWIDTH || style == WMS_TILEX) x0 = 0;
  if (style == WMS_STRETCHEDTOHEIGHT || style == WMS_TILEY) y0 = 0;
  log_Srv(u"imageannotation_DrawItem_Helper: offset=(%d, %d)", x0, y0);

  // The top-left pixel is the transparent key when the record has no colour. Otherwise the
  // record's colour is the transparent one, and writethru draws every pixel.
  const uint32_t key = bmp_Pixel(img, 0, 0);
  switch (style) {
    case WMS_TILE: case WMS_TILEX: case WMS_TILEY:
      it->scaleratiox = it->scaleratioy = 0;
      break;
    // The ratio is page size over clipped image size: a 1600-pixel page and a 400-pixel image give
    // 4.0. It is stored in the record and recomputed on each page.
    case WMS_STRETCHEDTOWIDTH: it->scaleratiox = double(W) / w; it->scaleratioy = 0; break;
    case WMS_STRETCHEDTOHEIGHT: it->scaleratiox = 0; it->scaleratioy = double(H) / h; break;
    case WMS_STRETCHEDTOFIT: it->scaleratiox = double(W) / w; it->scaleratioy = double(H) / h; break;
    default: break;
  }
  // Offsets are scaled only for stretched styles. Each source pixel is then put once, at its
  // turned offset times the ratio, rounded half up.
  const bool scaled = style != 0 && !IsTileStyle(style);
  const double sx = it->scaleratiox, sy = it->scaleratioy;
  // The tile loops run to across inclusive, so one extra copy covers the remainder. On a
  // 1000-pixel row with a 300-pixel image, copies start at 0, 300, 600 and 900, and the last is
  // clipped at 1000.
  const uint32_t across = W / w, down = H / h;
  const Turn turn(it->angle);
  for (uint32_t j = 0; j < h; ++j) {
    for (uint32_t i = 0; i < w; ++i) {
      const uint32_t c = bmp_Pixel(img, i, j);
      const bool draw = it->bwritethru || (it->color == WATERMARK_NOCOLOR ? c != key : c != it->color);
      if (!draw) continue;
      int64_t dx, dy;
      turn.Apply(i, j, &dx, &dy);
      if (scaled) {
        if (sx != 0 && sx != 1) dx = int64_t(std::trunc(sx * double(dx) + 0.5));
        if (sy != 0 && sy != 1) dy = int64_t(std::trunc(sy * double(dy) + 0.5));
      }
      const int64_t x = int64_t(x0) + dx, y = int64_t(y0) + dy;
      switch (style) {
        case WMS_TILE:
          for (uint32_t a = 0; a <= across; ++a)
            for (uint32_t b = 0; b <= down; ++b)
              annotation_PutPixel(page, x + int64_t(a) * w, y + int64_t(b) * h, c, it->opacity);
          break;
        case WMS_TILEX:
          for (uint32_t a = 0; a <= across; ++a) annotation_PutPixel(page, x + int64_t(a) * w, y, c, it->opacity);
          break;
        case WMS_TILEY:
          for (uint32_t b = 0; b <= down; ++b) annotation_PutPixel(page, x, y + int64_t(b) * h, c, it->opacity);
          break;
        default:
          annotation_PutPixel(page, x, y, c, it->opacity);
      }
    }
  }
}

void watermark_log(const PrinterConfig*, const WatermarkItem* it) {
  log_Srv(u"watermark_log:");
  log_Srv(u"displayname=%s", it->displayname);
  log_Srv(u"bEnabled=%d", it->bEnabled);
  log_Srv(u"textorimgfile=%s", it->textorimgfile);
  log_Srv(u"fontname=%s", it->fontname);
  log_Srv(u"pagerange=%s", it->pagerange);
  log_Srv(u"angle=%d", it->angle);
  log_Srv(u"color=0x%x", it->color);
  log_Srv(u"fontpointsize=%d", it->fontpointsize);
  log_Srv(u"style=0x%x", it->style);
  log_Srv(u"offsetx=%d", it->offsetx);
  log_Srv(u"offsety=%d", it->offsety);
  log_Srv(u"opacity=%d", it->opacity);
  log_Srv(u"position=%d", it->position);
  log_Srv(u"type=%d", it->type);
  log_Srv(u"scaleratiox=%4.2f", it->scaleratiox);
  log_Srv(u"scaleratioy=%4.2f", it->scaleratioy);
  log_Srv(u"bwritethru=%d", it->bwritethru);
}

void watermark_StartPage(const PrinterConfig* cfg, PageImage* page, const char16_t* outputPath) {
  // Nothing is drawn without a configuration, pixels, the watermark setting or a loaded job list.
  if (!cfg || !page || !page->pPixels || cfg->bEnableWatermark == 0 || !g_jobList) return;
  const char16_t* path = outputPath ? outputPath : g_trevnsrvdata.szCurOutputPath;
  const uint32_t n = g_trevnsrvdata.dwPageCount;
  // Records are drawn in list order, so a later mark covers an earlier one. A record is skipped
  // when it is disabled, has no text or file, is an image whose file does not exist, or has a
  // range that excludes the page. Its details are logged only while the page count is below 2.
  for (WatermarkItem& it : g_jobList->items) {
    if (!it.bEnabled || !it.textorimgfile[0]) continue;
    if (it.type == WMT_IMAGE && !fs_FileExists(it.textorimgfile)) continue;
    if (!watermark_IsPageInRange(n, it.pagerange)) continue;
    if (n < 2) watermark_log(cfg, &it);
    log_Srv(u"watermark_StartPage: %d", n);
    if (it.type == WMT_IMAGE) imageannotation_DrawItem(cfg, page, &it);
    else textannotation_DrawItem(cfg, page, path, &it);
  }
}
