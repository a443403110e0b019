// The server's UI thread: a message loop standing in for the hidden window. Other threads
// send (and wait for the result) or post messages; timers fire on the loop's thread.
#pragma once

#include <cstdint>

using LoopHandler = intptr_t (*)(uint32_t msg, intptr_t wParam, intptr_t lParam);
using TimerProc = void (*)(uint32_t timerId);

// Makes the calling thread the loop's thread and sets the window procedure.
void loop_Init(LoopHandler handler);
// Runs until loop_Quit; returns the quit code.
int loop_Run();
// Ends the loop (from any thread); messages still queued are dropped.
void loop_Quit(int code = 0);
// Handled on the loop's thread; the caller waits. A call on the loop's thread itself runs
// the handler at once. Returns 0 when the loop has ended.
intptr_t loop_Send(uint32_t msg, intptr_t wParam = 0, intptr_t lParam = 0);
void loop_Post(uint32_t msg, intptr_t wParam = 0, intptr_t lParam = 0);
// A repeating timer (it fires every ms until killed); setting an existing id restarts it.
void loop_SetTimer(uint32_t timerId, uint32_t ms, TimerProc proc);
void loop_KillTimer(uint32_t timerId);
