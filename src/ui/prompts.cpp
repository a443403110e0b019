#include "ui/prompts.h"

#include "job/jobdata.h"
#include "platform/fs.h"
#include "platform/proc.h"
#include "settings/log.h"
#include "settings/printerconfig.h"
#include "ui/uiclient.h"

// The windows live in the user-interface program, which stands in for the resource library:
// "loading" it is starting it.
std::u16string res_LibraryPath() { return uic_ProgramPath(); }

bool res_Load() { return uic_Start(g_trevnsrvdata.dwSessionId); }

// The program exits by itself once its last window is closed.
void res_Unload() {}

void ui_MessageBox(const char16_t* text, const char16_t* caption) {
  log_Srv(u"%s: %s", caption, text);
  if (!log_IsEnabled(log_ProcessObject(), LOG_TREVNSRV))
    log_DebugText(std::u16string(caption) + u": " + text);
}

namespace {

// Every prompt needs the program; without it the user is told as far as possible (the log)
// and the prompt counts as cancelled.
bool ui_LoadForPrompt() {
  if (res_Load()) return true;
  ui_MessageBox(u"Cannot Load Resource DLL", u"FindResource Error");
  return false;
}

}  // namespace

bool ShowSettingsSheet() {
  const SheetData& s = g_sheetdata;
  log_Srv(u"module=%s", proc_ExecutablePath());
  if (!ui_LoadForPrompt()) return false;
  UiMessage reply;
  const UiMessage open{UIM_SHEET_OPEN,
                       {s.dwXDpi, s.dwYDpi, int32_t(s.bCanSupportColor), IsTextOnlyJob(&g_printercfg) ? 1 : 0},
                       {std::u16string(s.strPrinterName), std::u16string(s.strSrcDocName), std::u16string(s.strFormName)}};
  if (!uic_Ask(open, UIM_SHEET_DONE, &reply)) return false;
  return reply.Int(0) == 1;
}

bool savedlg_PromptStandard() {
  if (!ui_LoadForPrompt()) return false;
  return false;
}

// Without the prompt the choice stays as it is.
uint32_t ui_FileExistPrompt(uint32_t current) {
  ui_LoadForPrompt();
  return current;
}
