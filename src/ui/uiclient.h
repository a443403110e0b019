// The server's side of the user-interface program trevnui: starts it when a window is due,
// posts messages to it and hands its messages to one handler. The program exits when its last
// window closes; a program that is absent, cannot start, finds no display or dies counts as
// "no window", and nothing here ever waits on it without a time limit.
#pragma once

#include <cstdint>
#include <string>

#include "ui/uiproto.h"

// The program's path in the installation folder.
std::u16string uic_ProgramPath();
// Starts the program for the session's desktop unless it runs; false when it cannot be had.
bool uic_Start(uint32_t session);
bool uic_Running();
// Queues a message without waiting for the program; false when it is gone.
bool uic_Post(const UiMessage& m);
// Called on the reader thread for every message of the program, and once with type 0 when
// the program has gone.
void uic_SetHandler(void (*fn)(const UiMessage& m));
// Waits at most ms for the program's next message of a type (false: none came, or it has gone).
bool uic_WaitFor(uint16_t type, int64_t ms, UiMessage* out);
// Posts a prompt's request and waits for its answer of replyType as long as the user takes,
// while the program keeps answering pings. False when the program has gone or stopped
// answering (then it is ended and the prompt counts as cancelled).
bool uic_Ask(const UiMessage& request, uint16_t replyType, UiMessage* reply);
// Lets the program go: it exits once its windows are closed; it is never waited for. A program
// that has stopped answering is ended instead (hung).
void uic_Stop(bool hung = false);
