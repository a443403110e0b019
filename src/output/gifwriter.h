// The GIF writer: one LZW-compressed image per file, optionally interlaced.
#pragma once

#include <cstdint>

#include "common/bytesink.h"

struct PrinterConfig;
struct PageImage;

// Writes the whole GIF stream of a page's pixels (GIF89a with a graphic control extension when
// transparent is 0 or more, else GIF87a). False when a write fails or the sizes cannot be
// coded.
bool gif_Encode(ByteSink& sink, int width, int height, bool interlaced, int background, int transparent,
                int bitsPerPixel, const uint8_t* red, const uint8_t* green, const uint8_t* blue,
                const PageImage* page);

bool GIF_SavePage(PrinterConfig* cfg, PageImage* page, const char16_t* path);
