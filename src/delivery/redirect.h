// Printer redirection: every saved page printed again on real printers.
#pragma once

void printer_StartDoc();
void printer_EndDoc();
