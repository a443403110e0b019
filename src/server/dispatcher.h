// The job command dispatcher: turns the command stream into print jobs.
#pragma once

#include <string_view>

#include "job/channel.h"

struct PageImage;

// Runs one command on the mapped header and its payload (data or data->pData may be null)
// and writes the reply words into the header.
void ProcessCmd(APIHeader* h, APIData* data);

enum CmdOutcome {
  CMD_OUTCOME_DONE,     // the command ran (or was answered); signal "done"
  CMD_OUTCOME_INVALID,  // wrong validity marker: nothing ran; signal "done"
  CMD_OUTCOME_EXIT,     // EXIT: leave the command loop without signalling "done"
};

// The first steps of the server side of one command on its mapped header: the log line, the
// validity marker, the delayed-quit stop and EXIT. CMD_OUTCOME_DONE means: map the payload
// and run ProcessCmd.
CmdOutcome srv_CommandPrologue(APIHeader* h);
// Prologue and ProcessCmd for a header and payload already at hand.
CmdOutcome srv_RunCommand(APIHeader* h, APIData* data);

// The command loop's own refusals, logged with why (a log line without its time prefix):
// the open job, if any, is ended as cancelled with the steps of every cancellation.
void dispatch_CancelJob(std::u16string_view why);
// ... and the command is answered cancelled without running it, with why (and what became
// of the job's files) for the sender.
void dispatch_RefuseCommand(APIHeader* h, std::u16string_view why);

// Observer of every completed page, called before the page is processed (tools and tests).
using PageHook = void (*)(const PageImage* page, void* ctx);
void dispatch_SetPageHook(PageHook hook, void* ctx);
