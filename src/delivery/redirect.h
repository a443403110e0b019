// Printer redirection: every saved page printed again on real printers.
#pragma once

void printer_StartDoc();
void printer_EndDoc();

struct PrinterConfig;
struct PageImage;
// Prints a processed page on each configured redirection printer.
void printer_PrintPage(PrinterConfig* cfg, PageImage* page, const char16_t* path);
