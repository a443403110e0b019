// Job notifications for other applications: named events and messages at the start and end
// of the job and around each saved page (where the cancel event is also looked at).
//
// Events are the project's named events, made like the channel's objects (the session's
// user, the printing side's group, never world-writable). Messages go over the user's D-Bus
// session bus (platform/dbus.h): a registered message name is the member of a signal, or of
// a method call when it is sent to a receiver that answers; the data-block message is the
// member "CopyData" with the code and a 256-byte block; a window title is the bus name of
// the receiver, and without one the message is a signal to all.
#pragma once

#include <cstdint>

#include "job/hooks.h"

enum NotifyCode : uint32_t {
  NOTIFY_START_DOC = 100,
  NOTIFY_END_DOC = 101,    // also for a cancelled job
  NOTIFY_START_PAGE = 102, // before the page is written
  NOTIFY_END_PAGE = 103,   // after the page was written and printed on the redirection printers
};

enum NotifyMsgType : uint32_t {
  NOTIFY_MSG_REGISTERED = 0,
  NOTIFY_MSG_COPYDATA = 1,
};

// How long a receiver may take to answer a sent message (TREVN_TEST_NOTIFY_REPLY_MS shortens
// it for tests).
constexpr int NOTIFY_REPLY_TIMEOUT_MS = 5000;
int notify_ReplyTimeoutMs();

void notify_StartDoc(const PrinterConfig* cfg);
void notify_StartPage();
// After the page: also cancels the job when the cancel event was signalled.
void notify_EndPage();
void notify_EndDoc();
void notify_SendMessage(uint32_t code);
// Signals the event of that name (nothing for an empty name or with events off).
void notify_SignalEvent(const char16_t* name);

extern const JobHooks notify_JobHooks;
