// Geometry operations on a processed page. Each works in place when its result is not larger
// than the page buffer; otherwise the page moves into a buffer of this module's own, which is
// held until geom_ReleaseBuffers. Positions that fall outside the old page become white.
// Operations that have an enable setting do nothing when it is off.
#pragma once

#include <cstdint>

struct PrinterConfig;
struct PageImage;

// Kind 0: whitens a black run along the bottom row that ends in the bottom-right corner,
// and the black runs above it up to a tenth of the height, when the run is a stray corner
// of at most 32 pixels; a longer run is the page's content and stays.
void geom_CornerCleanup(PageImage* page);
// Keeps the configured rectangle.
void geom_Crop(const PrinterConfig* cfg, PageImage* page);
// Cuts white margins on the configured sides, keeping a small border.
void geom_Trim(const PrinterConfig* cfg, PageImage* page);
// Scales to target pixels (type 0) or by reduction factors (type 1).
void geom_Scale(const PrinterConfig* cfg, PageImage* page);
// Resamples a page to another resolution (nearest source pixel), rows aligned as every
// operation aligns them; the page then states that resolution. Nothing when the page has no
// resolution of its own or already has that one.
void geom_ScaleToResolution(PageImage* page, int32_t xdpi, int32_t ydpi);
// Rows become columns. False when the work buffer could not be allocated (page unchanged).
bool geom_Transpose(PageImage* page);
// Type 0 mirrors left-right, type 1 top-bottom.
void geom_Flip(PageImage* page, uint32_t type);
// Clockwise by 90, 180 or 270 degrees; any other angle does nothing.
void geom_Rotate(PageImage* page, int32_t angle);
// Complements every pixel (kinds 0, 2 and 3); the row padding stays white.
void geom_Invert(PageImage* page);
// Makes the row padding past the page's width white (the page's width is its own pixels;
// its rows may be longer). Every operation keeps the padding white and never shows it.
void geom_WhitenPadding(PageImage* page);
// Frees the buffer a page may have moved into; called once the page is saved.
void geom_ReleaseBuffers();

// Told when a scaled page's pixels move out of the buffer the page came in (that buffer and
// the page's kind), so that the buffer's owner may give it back at once; none by default.
using GeomBufferLeft = void (*)(const uint8_t* buffer, uint32_t kind);
void geom_SetBufferLeft(GeomBufferLeft onLeft);
