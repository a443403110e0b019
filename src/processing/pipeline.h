// Page processing: geometry and colour operations on a finished page, then saving.
#pragma once

struct PrinterConfig;
struct PageImage;

// Processes one completed page and saves it to the output path through Img_Save_Page. False
// when it could not be saved (the job has failed).
bool Img_Process(PrinterConfig* cfg, PageImage* page, const char16_t* outputPath);
