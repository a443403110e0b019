/*
 * Routes the server's private messages through the host the UI thread installs, or straight to
 * srvwin_Handle on the calling thread while none is set; srvwin_Handle turns each prompt's outcome
 * into an integer reply.
 */
#include "server/srvwindow.h"

#include "delivery/runapp.h"
#include "job/jobdata.h"
#include "ui/prompts.h"

static const SrvWindowHost* g_host = nullptr;

void srvwin_SetHost(const SrvWindowHost* host) { g_host = host; }

intptr_t srvwin_Send(uint32_t msg, intptr_t wParam, intptr_t lParam) {
  // A host lacking send falls back to running the handler here, as srvwin_Post does for a missing
  // post.
  if (g_host && g_host->send) return g_host->send(msg, wParam, lParam);
  return srvwin_Handle(msg, wParam, lParam);
}

void srvwin_Post(uint32_t msg, intptr_t wParam, intptr_t lParam) {
  if (g_host && g_host->post) {
    g_host->post(msg, wParam, lParam);
    return;
  }
  srvwin_Handle(msg, wParam, lParam);
}

intptr_t srvwin_Handle(uint32_t msg, intptr_t wParam, intptr_t lParam) {
  (void)wParam;
  (void)lParam;
  switch (msg) {
    case WM_TREVN_SAVEAS_PROMPT: return savedlg_PromptStandard() ? 1 : 0;
    case WM_TREVN_SHEET_PROMPT: return ShowSettingsSheet() ? 1 : 0;
    case WM_TREVN_FILEEXIST_PROMPT: return ui_FileExistPrompt(g_trevnsrvdata.dwExistPromptChoice);
    case WM_TREVN_DEFAULT_APP: run_DefaultApp(); return 0;
    default: return 0;
  }
}
