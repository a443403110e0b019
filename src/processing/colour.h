// Colour of processed pages: the palette each kind carries, the 256-colour reduction of
// 24-bit pages and the inversion of palette pages.
#pragma once

#include <cstdint>

struct PrinterConfig;
struct PageImage;

// Kind 0: entry 0 black, entry 1 white. Kind 2: the grey ramp.
void colour_SetBwPalette(PageImage* page);
void colour_SetGreyPalette(PageImage* page);
// Reduces a 24-bit page to 256 colours in place, with a palette made from the page: a page
// of at most 256 colours keeps them exactly; a page of more gets the colours of a median cut
// of its histogram refined by k-means, and each pixel the nearest of them. Rows are padded
// to a multiple of 4 pixels (never beyond the rows they are made from) with the index of
// white (or, when the palette is full without it, of its lightest colour). The page becomes
// kind 1.
void colour_Reduce256(PageImage* page);
// The palette index of white used by the last reduction (row padding, transposition).
uint8_t colour_WhiteIndex();
// A palette page is inverted through its palette; the indices stay.
void colour_InvertPalette(PageImage* page);
