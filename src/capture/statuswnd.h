// Status window of a running job: progress, elapsed time and the job's cancel button.
#pragma once

#include <string_view>

struct PageImage;

// START_DOC: note the start time and open the window with its refresh timer.
void statuswnd_StartDoc();
// A page is done (nullptr for a page of a text-only job).
void statuswnd_PageDone(const PageImage* page);
// END_DOC and cancellation: stop the refresh timer and close the window (once per job).
void statuswnd_EndDoc();
// Progress text and file path shown by the delivery steps.
void statuswnd_ShowProgress(std::u16string_view text);
void statuswnd_ShowFile(std::u16string_view path);

// The current output file changed (message 2052).
void statuswnd_FileChanged();

// Handlers of the hidden window's messages 2049 and 2050 (UI thread).
void statuswnd_OnOpen();
void statuswnd_OnClose();
