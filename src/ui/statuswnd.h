// Status window of a running job: progress, elapsed time and the job's cancel button. The
// window itself lives in the user-interface program; this side decides what it shows and
// posts it there, so that a job never waits on the window.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "job/hooks.h"

struct PrinterConfig;
struct SheetData;

extern const JobHooks statuswnd_JobHooks;

// Where the window goes, from the stored position text: place 0 to 9 (9: at x, y).
struct StsPlace {
  int32_t place = 2;
  int32_t x = 0, y = 0;
};
StsPlace sts_ParsePosition(std::u16string_view text);
// The sheet line (form, resolution, colour mode and, where it applies, compression).
std::u16string sts_SheetLine(const PrinterConfig* cfg, const SheetData* sheet);
// The processing steps the page line lists after the page size (UiStep values, in order).
std::vector<int32_t> sts_Steps(const PrinterConfig* cfg);

// Progress texts of the delivery steps and the path of a file they made; nothing when no
// window is open.
void sts_ShowProgress(const char16_t* text);
void sts_ShowFile(const char16_t* path);
// Whether the job's status window is up (the user-interface program is then in use).
bool sts_IsOpen();
