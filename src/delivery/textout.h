// Text extraction: the document's text runs written to a text file.
#pragma once

#include <cstddef>
#include <cstdint>

void txt_StartDoc();
// One run of text (len characters, terminated) with its vertical position.
void txt_AddRun(const char16_t* text, size_t len, int32_t nTextX, int32_t nTextY);
void txt_EndPage();
void txt_EndDoc();
// A new image file was named: the text file of a page-per-file job follows it.
void txt_RegisterForImage(const char16_t* imagePath);
