// Text rendering for the watermarks: fonts found by fontconfig, glyphs drawn by FreeType into
// an 8-bit coverage mask. Sizes are in pixels; callers convert points at the screen's 96 DPI.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

constexpr int FONT_SCREEN_DPI = 96;

struct FontRequest {
  std::u16string_view face;  // family name; empty: the default font
  int32_t nEmPixels = 0;     // em height in pixels
  bool bBold = false;        // weight 700 instead of 400 (synthesised when the family has none)
  bool bItalic = false;      // italic, or slanted when the family has no italic
  bool bUnderline = false;
  bool bStrikeout = false;
};

enum FontResult : uint8_t {
  FONT_FACE,     // the requested family was used
  FONT_DEFAULT,  // the family was empty, unknown or unusable: the default font was used
  FONT_NONE,     // no font at all could be had; nothing was rendered
};

// 8-bit coverage, top row first, rows padded to a multiple of 4 bytes; non-zero is ink.
struct TextMask {
  uint32_t dwFullWidth = 0;   // size of the whole text with its margin
  uint32_t dwFullHeight = 0;
  uint32_t dwWidth = 0;       // size of the mask: the whole size, cut to the limits asked for
  uint32_t dwHeight = 0;
  uint32_t dwStride = 0;
  std::vector<uint8_t> bits;
};

// Renders the text left-aligned with the top of its line at (0, 0), antialiased. The whole
// mask is (sum of the advances + margin) by (ascent + descent + margin) pixels; only its part
// within maxWidth by maxHeight is kept.
FontResult font_RenderText(const FontRequest& req, std::u16string_view text, uint32_t margin,
                           uint32_t maxWidth, uint32_t maxHeight, TextMask* out);
// The families of the scalable fonts fontconfig knows (the fonts font_RenderText chooses
// from), sorted without regard to case, each once.
std::vector<std::u16string> font_ListFamilies();
// Closes the faces and the font configuration kept between calls (after a job); the next call
// loads the configuration anew, so fonts installed meanwhile are found.
void font_ReleaseAll();
