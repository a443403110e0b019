#include "platform/fonts.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/str.h"

namespace {

// FreeType faces are not thread-safe; one lock covers the library, the cache and rendering.
std::mutex g_lock;
FT_Library g_library = nullptr;
// fontconfig's configuration, loaded at the first use and kept by this layer (not made the
// library's current one) so that it is destroyed at exit, with everything it holds.
FcConfig* g_config = nullptr;

struct OpenFace {
  std::string file;
  int index = 0;
  FT_Face face = nullptr;
};
// Faces stay open between pages of a job; a few distinct fonts at most. The oldest are closed
// at the start of a call, never while a call may still use them.
constexpr size_t kMaxOpenFaces = 8;
std::vector<OpenFace> g_faces;

struct FontMatch {
  std::string file;
  int index = 0;
  bool bFamily = false;    // the match carries the requested family
  bool bEmbolden = false;  // bold asked for, the font is lighter than semi-bold
  bool bOblique = false;   // italic asked for, the font is upright
};

// The font fontconfig gives for the family and style; with a code point (not 0), a font that
// has a glyph for it.
bool FindFont(const std::string& family, bool bold, bool italic, char32_t cover, FontMatch* m) {
  FcPattern* pat = FcPatternCreate();
  if (!pat) return false;
  if (!family.empty()) FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  if (cover) {
    FcCharSet* cs = FcCharSetCreate();
    if (cs && FcCharSetAddChar(cs, cover)) FcPatternAddCharSet(pat, FC_CHARSET, cs);
    if (cs) FcCharSetDestroy(cs);
  }
  FcPatternAddInteger(pat, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pat, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcPatternAddBool(pat, FC_SCALABLE, FcTrue);
  FcConfigSubstitute(g_config, pat, FcMatchPattern);
  FcDefaultSubstitute(pat);
  FcResult res = FcResultNoMatch;
  FcPattern* match = FcFontMatch(g_config, pat, &res);
  FcPatternDestroy(pat);
  if (!match) return false;
  FcChar8* file = nullptr;
  bool ok = FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file && *file;
  if (ok && cover) {
    FcCharSet* has = nullptr;
    ok = FcPatternGetCharSet(match, FC_CHARSET, 0, &has) == FcResultMatch && FcCharSetHasChar(has, cover);
  }
  if (ok) {
    m->file = reinterpret_cast<const char*>(file);
    if (FcPatternGetInteger(match, FC_INDEX, 0, &m->index) != FcResultMatch) m->index = 0;
    FcChar8* fam = nullptr;
    for (int i = 0; !family.empty() && FcPatternGetString(match, FC_FAMILY, i, &fam) == FcResultMatch; ++i)
      if (FcStrCmpIgnoreCase(fam, reinterpret_cast<const FcChar8*>(family.c_str())) == 0) m->bFamily = true;
    int weight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN;
    FcPatternGetInteger(match, FC_WEIGHT, 0, &weight);
    FcPatternGetInteger(match, FC_SLANT, 0, &slant);
    m->bEmbolden = bold && weight < FC_WEIGHT_DEMIBOLD;
    m->bOblique = italic && slant == FC_SLANT_ROMAN;
  }
  FcPatternDestroy(match);
  return ok;
}

FT_Face OpenCached(const FontMatch& m) {
  for (const OpenFace& f : g_faces)
    if (f.index == m.index && f.file == m.file) return f.face;
  FT_Face face = nullptr;
  if (FT_New_Face(g_library, m.file.c_str(), m.index, &face) != 0) return nullptr;
  g_faces.push_back({m.file, m.index, face});
  return face;
}

void CloseOldFaces() {
  while (g_faces.size() > kMaxOpenFaces) {
    FT_Done_Face(g_faces.front().face);
    g_faces.erase(g_faces.begin());
  }
}

FT_Face OpenSized(const FontMatch& m, const FontRequest& req) {
  FT_Face face = OpenCached(m);
  if (!face) return nullptr;
  if (FT_Set_Pixel_Sizes(face, 0, FT_UInt(req.nEmPixels)) != 0) return nullptr;
  return face;
}

// A face found and sized; null when the family cannot be used.
FT_Face Prepare(const std::string& family, const FontRequest& req, FontMatch* m) {
  if (!FindFont(family, req.bBold, req.bItalic, 0, m)) return nullptr;
  return OpenSized(*m, req);
}

// Fonts found for characters that the requested font lacks, kept with the configuration
// (finding one takes fontconfig about half a millisecond; pages repeat their marks).
using FallbackKey = std::tuple<std::string, bool, bool, char32_t>;
std::map<FallbackKey, std::optional<FontMatch>> g_fallbacks;

// The face that has a glyph for c, in the family's style where possible; null when no font
// has one.
FT_Face FallbackFace(const std::string& family, const FontRequest& req, char32_t c, FontMatch* m) {
  auto [it, added] = g_fallbacks.try_emplace(FallbackKey{family, req.bBold, req.bItalic, c});
  if (added) {
    FontMatch found;
    if (FindFont(family, req.bBold, req.bItalic, c, &found)) it->second = found;
  }
  if (!it->second) return nullptr;
  *m = *it->second;
  FT_Face face = OpenSized(*m, req);
  return face && FT_Get_Char_Index(face, c) != 0 ? face : nullptr;
}

std::u32string CodePoints(std::u16string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    out.push_back(c);
  }
  return out;
}

bool LoadGlyph(FT_Face face, char32_t c, const FontMatch& m) {
  if (FT_Load_Glyph(face, FT_Get_Char_Index(face, c), FT_LOAD_DEFAULT) != 0) return false;
  if (m.bEmbolden) FT_GlyphSlot_Embolden(face->glyph);
  if (m.bOblique) FT_GlyphSlot_Oblique(face->glyph);
  return true;
}

int Px(FT_Pos v26_6) { return int((v26_6 + 32) >> 6); }
int CeilPx(FT_Pos v26_6) { return int((v26_6 + 63) >> 6); }

// A horizontal band of full coverage (underline, strikeout).
void FillRows(TextMask* out, int top, int rows, uint32_t width) {
  for (int y = std::max(top, 0); y < top + rows && y < int(out->dwHeight); ++y)
    std::fill_n(out->bits.begin() + ptrdiff_t(y) * out->dwStride, std::min(width, out->dwWidth), uint8_t(255));
}

void DrawBitmap(TextMask* out, const FT_Bitmap& bm, int left, int top) {
  for (unsigned r = 0; r < bm.rows; ++r) {
    const int y = top + int(r);
    if (y < 0 || y >= int(out->dwHeight)) continue;
    // a negative pitch stores the rows bottom first
    const ptrdiff_t pitch = bm.pitch < 0 ? -ptrdiff_t(bm.pitch) : bm.pitch;
    const unsigned char* src = bm.buffer + ptrdiff_t(bm.pitch < 0 ? bm.rows - 1 - r : r) * pitch;
    uint8_t* dst = out->bits.data() + size_t(y) * out->dwStride;
    for (unsigned c = 0; c < bm.width; ++c) {
      const int x = left + int(c);
      if (x < 0 || x >= int(out->dwWidth)) continue;
      uint8_t v;
      switch (bm.pixel_mode) {
        case FT_PIXEL_MODE_GRAY: v = src[c]; break;
        case FT_PIXEL_MODE_MONO: v = (src[c >> 3] >> (7 - (c & 7))) & 1 ? 255 : 0; break;
        case FT_PIXEL_MODE_BGRA: v = src[4 * c + 3]; break;
        default: v = 0;
      }
      dst[x] = std::max(dst[x], v);
    }
  }
}

}  // namespace

FontResult font_RenderText(const FontRequest& req, std::u16string_view text, uint32_t margin,
                           uint32_t maxWidth, uint32_t maxHeight, TextMask* out) {
  *out = TextMask{};
  std::lock_guard<std::mutex> lock(g_lock);
  if (!g_library && FT_Init_FreeType(&g_library) != 0) {
    g_library = nullptr;
    return FONT_NONE;
  }
  if (!g_config && !(g_config = FcInitLoadConfigAndFonts())) return FONT_NONE;
  if (req.nEmPixels <= 0) return FONT_NONE;
  CloseOldFaces();
  const std::string family = str_ToUtf8(req.face);
  FontMatch m;
  FT_Face face = family.empty() ? nullptr : Prepare(family, req, &m);
  FontResult result = face && m.bFamily ? FONT_FACE : FONT_DEFAULT;
  if (!face) {
    m = FontMatch{};
    face = Prepare(std::string(), req, &m);
  }
  if (!face) return FONT_NONE;

  // Each character from the face, or, when the face has no glyph for it, from the font
  // fontconfig finds for that character (the face's missing-glyph box when there is none).
  struct Source {
    FT_Face face;
    FontMatch match;
  };
  std::vector<Source> sources{{face, m}};
  std::vector<std::pair<char32_t, size_t>> fallbacks;  // character -> index in sources
  const std::u32string cps = CodePoints(text);
  std::vector<size_t> from(cps.size(), 0);
  for (size_t i = 0; i < cps.size(); ++i) {
    const char32_t c = cps[i];
    if (c < 0x20 || FT_Get_Char_Index(face, c) != 0) continue;
    auto known = std::find_if(fallbacks.begin(), fallbacks.end(), [c](const auto& f) { return f.first == c; });
    if (known == fallbacks.end()) {
      FontMatch fm;
      FT_Face other = FallbackFace(family, req, c, &fm);
      size_t index = 0;
      if (other) {
        index = sources.size();
        for (size_t k = 1; k < sources.size(); ++k)
          if (sources[k].face == other) index = k;
        if (index == sources.size()) sources.push_back({other, fm});
      }
      known = fallbacks.insert(fallbacks.end(), {c, index});
    }
    from[i] = known->second;
  }

  const FT_Size_Metrics& sm = face->size->metrics;
  int ascent = CeilPx(sm.ascender), descent = CeilPx(-sm.descender);
  for (size_t k = 1; k < sources.size(); ++k) {
    ascent = std::max(ascent, CeilPx(sources[k].face->size->metrics.ascender));
    descent = std::max(descent, CeilPx(-sources[k].face->size->metrics.descender));
  }
  FT_Pos advance = 0;
  for (size_t i = 0; i < cps.size(); ++i)
    if (LoadGlyph(sources[from[i]].face, cps[i], sources[from[i]].match))
      advance += sources[from[i]].face->glyph->advance.x;
  const uint32_t textWidth = uint32_t(std::max(Px(advance), 0));
  const uint32_t textHeight = uint32_t(std::max(ascent + descent, 0));
  out->dwFullWidth = textWidth + margin;
  out->dwFullHeight = textHeight + margin;
  out->dwWidth = std::min(out->dwFullWidth, maxWidth);
  out->dwHeight = std::min(out->dwFullHeight, maxHeight);
  out->dwStride = (out->dwWidth + 3) & ~3u;
  out->bits.assign(size_t(out->dwStride) * out->dwHeight, 0);

  FT_Pos pen = 0;
  for (size_t i = 0; i < cps.size(); ++i) {
    if (Px(pen) >= int(out->dwWidth)) break;
    const Source& src = sources[from[i]];
    if (!LoadGlyph(src.face, cps[i], src.match)) continue;
    FT_GlyphSlot g = src.face->glyph;
    const FT_Pos step = g->advance.x;
    if (FT_Render_Glyph(g, FT_RENDER_MODE_NORMAL) == 0)
      DrawBitmap(out, g->bitmap, Px(pen) + g->bitmap_left, ascent - g->bitmap_top);
    pen += step;
  }

  const int thin = std::max(1, Px(FT_MulFix(face->underline_thickness, sm.y_scale)));
  if (req.bUnderline) {
    const int below = face->underline_position ? -Px(FT_MulFix(face->underline_position, sm.y_scale))
                                               : std::max(1, descent / 2);
    FillRows(out, ascent + below - thin / 2, thin, textWidth);
  }
  if (req.bStrikeout) {
    const TT_OS2* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    int above = ascent * 3 / 10, rows = thin;
    if (os2 && os2->yStrikeoutSize > 0) {
      above = Px(FT_MulFix(os2->yStrikeoutPosition, sm.y_scale));
      rows = std::max(1, Px(FT_MulFix(os2->yStrikeoutSize, sm.y_scale)));
    }
    FillRows(out, ascent - above, rows, textWidth);
  }
  return result;
}

std::vector<std::u16string> font_ListFamilies() {
  std::vector<std::u16string> out;
  std::lock_guard<std::mutex> lock(g_lock);
  if (!g_config && !(g_config = FcInitLoadConfigAndFonts())) return out;
  FcPattern* pat = FcPatternBuild(nullptr, FC_SCALABLE, FcTypeBool, FcTrue, static_cast<char*>(nullptr));
  FcObjectSet* os = FcObjectSetBuild(FC_FAMILY, static_cast<char*>(nullptr));
  FcFontSet* set = pat && os ? FcFontList(g_config, pat, os) : nullptr;
  if (pat) FcPatternDestroy(pat);
  if (os) FcObjectSetDestroy(os);
  if (!set) return out;
  for (int i = 0; i < set->nfont; ++i) {
    // a font may carry its family in several languages: the first is its own name
    FcChar8* family = nullptr;
    if (FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &family) == FcResultMatch && family && *family)
      out.push_back(str_FromUtf8(reinterpret_cast<const char*>(family)));
  }
  FcFontSetDestroy(set);
  std::sort(out.begin(), out.end(), [](const std::u16string& a, const std::u16string& b) {
    const int c = str_CompareNoCase(a, b);
    return c != 0 ? c < 0 : a < b;
  });
  out.erase(std::unique(out.begin(), out.end(),
                        [](const std::u16string& a, const std::u16string& b) { return str_CompareNoCase(a, b) == 0; }),
            out.end());
  return out;
}

void font_ReleaseAll() {
  std::lock_guard<std::mutex> lock(g_lock);
  for (OpenFace& f : g_faces) FT_Done_Face(f.face);
  g_faces.clear();
  g_fallbacks.clear();
  if (g_config) FcConfigDestroy(g_config);
  g_config = nullptr;
}

namespace {

// Closes the library and the configuration when the process ends.
struct FontShutdown {
  ~FontShutdown() {
    font_ReleaseAll();
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_library) FT_Done_FreeType(g_library);
    g_library = nullptr;
  }
} g_shutdown;

}  // namespace
