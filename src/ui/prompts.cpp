#include "ui/prompts.h"

#include "job/jobdata.h"
#include "output/naming.h"
#include "platform/fs.h"
#include "platform/proc.h"
#include "settings/log.h"
#include "settings/printerconfig.h"
#include "ui/savedlg.h"
#include "ui/statuswnd.h"
#include "ui/uiclient.h"

// The windows live in the user-interface program, which stands in for the resource library:
// "loading" it is starting it.
bool res_Load() { return uic_Start(g_trevnsrvdata.dwSessionId); }

namespace {

// A message box's text in the log (or, without a log, the debugger output).
void LogBox(const char16_t* text, const char16_t* caption) {
  log_Srv(u"%s: %s", caption, text);
  if (!log_IsEnabled(log_ProcessObject(), LOG_TREVNSRV))
    log_DebugText(std::u16string(caption) + u": " + text);
}

// Every prompt needs the program; without it the user is told as far as possible (the log)
// and the prompt counts as cancelled.
bool ui_LoadForPrompt() {
  if (res_Load()) return true;
  LogBox(u"Cannot Load Resource DLL", u"FindResource Error");
  return false;
}

// Shows a prompt and waits for its answer. Once answered, the program is let go (it ends
// with its windows) unless the status window still needs it.
bool Ask(const UiMessage& open, uint16_t doneType, UiMessage* reply) {
  const bool answered = uic_Ask(open, doneType, reply);
  if (answered && !sts_IsOpen()) uic_Stop();
  return answered;
}

}  // namespace

void ui_MessageBox(const char16_t* text, const char16_t* caption) {
  LogBox(text, caption);
  if (!res_Load()) return;
  UiMessage reply;
  Ask({UIM_MESSAGEBOX_OPEN, {}, {std::u16string(text), std::u16string(caption)}}, UIM_MESSAGEBOX_DONE, &reply);
}

bool ShowSettingsSheet() {
  const SheetData& s = g_sheetdata;
  log_Srv(u"module=%s", proc_ExecutablePath());
  if (!ui_LoadForPrompt()) return false;
  UiMessage reply;
  const UiMessage open{UIM_SHEET_OPEN,
                       {s.dwXDpi, s.dwYDpi, int32_t(s.bCanSupportColor), IsTextOnlyJob(&g_printercfg) ? 1 : 0},
                       {std::u16string(s.strPrinterName), std::u16string(s.strSrcDocName), std::u16string(s.strFormName)}};
  if (!Ask(open, UIM_SHEET_DONE, &reply)) return false;
  return reply.Int(0) == 1;
}

bool savedlg_PromptStandard() {
  PrinterConfig& cfg = g_printercfg;
  SheetData& s = g_sheetdata;
  const bool textOnly = IsTextOnlyJob(&cfg);
  if (!ui_LoadForPrompt()) return false;
  const SaveAsStart start = savedlg_Start(&cfg, &s, textOnly);
  log_Srv(u"savedlg_PromptStandard: folder=%s, name=%s", start.folder, start.name);
  UiMessage open{UIM_SAVEAS_OPEN,
                 {s.dwXDpi, s.dwYDpi, int32_t(s.bCanSupportColor), textOnly ? 1 : 0,
                  savedlg_PreselectedType(&cfg, textOnly)},
                 {std::u16string(s.strPrinterName), std::u16string(s.strSrcDocName), std::u16string(s.strFormName),
                  start.folder, start.name, savedlg_Summary(&s, &cfg, textOnly)}};
  for (std::u16string& t : savedlg_FileTypes(textOnly, s.bCanSupportColor != 0)) open.texts.push_back(std::move(t));
  UiMessage reply;
  if (!Ask(open, UIM_SAVEAS_DONE, &reply) || reply.Int(0) != 1) {
    log_Srv(u"savedlg_PromptStandard: cancelled");
    return false;
  }
  if (reply.Int(2) == 1) {
    // the sheet saved the printer's files meanwhile; the type chosen here stays
    const uint32_t jobId = cfg.dwPrintJobid;
    cfg_LoadAll(s.strPrinterName, &cfg, &s);
    cfg.dwPrintJobid = jobId;
  }
  if (!textOnly && reply.Int(1) >= 1 && reply.Int(1) <= FF_COUNT) cfg.FileFormat = reply.Int(1) - 1;
  cfg_ApplyColorCapability(&cfg, &s);
  cfg_WriteField(s.strPrinterName, &cfg, CFG_FIELD(FileFormat));
  const std::u16string path = reply.Text(0);
  if (savedlg_ApplyPath(&cfg, path, textOnly)) cfg_WriteField(s.strPrinterName, &cfg, CFG_FIELD(szHistFolder));
  log_Srv(u"savedlg_PromptStandard: %s", path);
  return true;
}

uint32_t ui_FileExistPrompt(uint32_t current) {
  ServerData& d = g_trevnsrvdata;
  PrinterConfig& cfg = g_printercfg;
  if (!ui_LoadForPrompt()) {
    log_Srv(u"file-exists prompt: no window, the choice stays %d", current);
    return current;
  }
  Text260 unique;
  fname_MakeUniqueName(d.szCurOutputPath, unique);
  const std::u16string_view ext = fname_FileExtension(&cfg);
  UiMessage reply;
  const UiMessage open{UIM_FILEEXIST_OPEN,
                       {int32_t(current)},
                       {std::u16string(g_sheetdata.strPrinterName), std::u16string(d.szCurOutputPath),
                        std::u16string(cfg.szHistFolder), std::u16string(fs_BaseName(unique)), std::u16string(ext)}};
  if (!Ask(open, UIM_FILEEXIST_DONE, &reply)) {
    log_Srv(u"file-exists prompt: no answer, the choice stays %d", current);
    return current;
  }
  const uint32_t choice = reply.Int(0) >= 0 && reply.Int(0) <= 2 ? uint32_t(reply.Int(0)) : current;
  if (choice == 2) str_Copy(d.szCurOutputPath, fexist_NewPath(cfg.szHistFolder, reply.Text(0), ext));
  if (reply.Int(1)) d.bExistAnswerForJob = 1;
  if (reply.Int(2) && choice != 0) {
    d.bExistAnswerForJob = 1;
    cfg.dwFileExistAction = choice == 1 ? 2 : 1;
    cfg_WriteField(g_sheetdata.strPrinterName, &cfg, CFG_FIELD(dwFileExistAction));
  }
  log_Srv(u"file-exists prompt: choice %d for %s", choice, d.szCurOutputPath);
  return choice;
}
