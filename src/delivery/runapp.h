// Application launch after printing.
#pragma once

// END_DOC step: runs the configured application (nothing for a cancelled job).
void run_AfterPrinting();
// Opens the first file with its associated application (UI thread, posted message 2054).
void run_DefaultApp();
