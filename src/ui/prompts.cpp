#include "ui/prompts.h"

#include "platform/fs.h"
#include "platform/proc.h"
#include "settings/log.h"

std::u16string res_LibraryPath() { return proc_InstallDir() + u"/velkinprinterres.dll"; }

// The dialogs come with the user interface: until then the library is never there.
bool res_Load() { return false; }
void res_Unload() {}

void ui_MessageBox(const char16_t* text, const char16_t* caption) {
  log_Srv(u"%s: %s", caption, text);
  if (!log_IsEnabled(log_ProcessObject(), LOG_TREVNSRV))
    log_DebugText(std::u16string(caption) + u": " + text);
}

namespace {

// Every prompt's dialog comes from the resource library; without it the user is told and the
// prompt is not shown. The dialogs themselves come with the user interface: until then no
// prompt is shown.
bool ui_ShowFromLibrary() {
  if (!res_Load()) {
    ui_MessageBox(u"Cannot Load Resource DLL", u"FindResource Error");
    return false;
  }
  res_Unload();
  return false;
}

}  // namespace

bool ShowSettingsSheet() { return ui_ShowFromLibrary(); }

bool savedlg_PromptStandard() { return ui_ShowFromLibrary(); }

// Without the prompt the choice stays as it is.
uint32_t ui_FileExistPrompt(uint32_t current) {
  ui_ShowFromLibrary();
  return current;
}
