// The hidden server window: the command thread reaches the UI thread only by sending
// (blocking until handled) or posting private messages to it.
#pragma once

#include <cstdint>

enum SrvMessage : uint32_t {
  WM_TREVN_DEFAULT_APP = 2054,
  WM_TREVN_SAVEAS_PROMPT = 2055,
  WM_TREVN_SHEET_PROMPT = 2056,
  WM_TREVN_FILEEXIST_PROMPT = 2057,
};

// Runs the message's handler on the UI thread and waits for its result. Without a running
// UI thread (tools and tests that drive the dispatcher directly) the handler runs on the
// caller's thread.
intptr_t srvwin_Send(uint32_t msg, intptr_t wParam = 0, intptr_t lParam = 0);
// Queues the message for the UI thread (or, without one, handles it at once).
void srvwin_Post(uint32_t msg, intptr_t wParam = 0, intptr_t lParam = 0);

// The window procedure: dispatches the private messages to their owners.
intptr_t srvwin_Handle(uint32_t msg, intptr_t wParam, intptr_t lParam);

// Installed by the server process once its UI thread runs.
struct SrvWindowHost {
  intptr_t (*send)(uint32_t msg, intptr_t wParam, intptr_t lParam);
  void (*post)(uint32_t msg, intptr_t wParam, intptr_t lParam);
};
void srvwin_SetHost(const SrvWindowHost* host);
