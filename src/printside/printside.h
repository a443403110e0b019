// The printing side of the channel, linked by every program that prints to the server: the
// liveness ping, sending one command, starting a server and waiting for it, pre-creating the
// named objects and the exit signal. The server itself never calls these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "job/channel.h"

// Ping: true when the server of the printer and session answers within timeoutMs.
bool printside_Ping(const char16_t* printer, uint32_t session, uint32_t timeoutMs);

// Sends one command. request holds bytes 0 to 1135 of the header (the rest is ignored); its
// reply words are updated. payload: dwInDataLen bytes; reply: receives up to dwOutDataLen
// bytes (the server returns none). False when the command could not be run; then
// szJobMessage of request says why.
//
// A job holds the channel of its printer and session from its START_DOC to its end: the
// reply to END_DOC, a reply that says the job is cancelled, a command that fails, or
// printside_EndJob; the commands of other processes wait meanwhile. A command sent while
// this process holds no job takes the channel itself: from START_DOC on for the job, any
// other command for itself alone. A sender that waits for "done" notices within a second or
// two that the server has ended, and fails.
bool printside_SendCommand(uint32_t session, const char16_t* printer, APIHeader* request,
                           const void* payload, void* reply);
// The same with the payload written straight into the channel's data section: fill(to, n)
// writes its n bytes (no copy of the payload is needed beforehand), or returns false when it
// cannot; then the command is not sent and fails.
using PrintsidePayload = std::function<bool(uint8_t* to, size_t n)>;
bool printside_SendCommandFilled(uint32_t session, const char16_t* printer, APIHeader* request,
                                 const PrintsidePayload& fill, void* reply);

// How long a job waits at most for the job before it to end (10 minutes).
constexpr int64_t PRINTSIDE_JOB_WAIT_MS = 10 * 60 * 1000;
// Takes the channel for a job before its START_DOC, waiting at most waitMs for the job that
// holds it, so that the server can be made sure of after the wait. False, with why, when the
// wait ends first or the channel cannot be opened.
bool printside_BeginJob(uint32_t session, const char16_t* printer, int64_t waitMs, std::u16string* why);
// Gives the channel back (nothing when this process does not hold it). A job left open
// without END_DOC is cancelled by the server.
void printside_EndJob(uint32_t session, const char16_t* printer);

// Starts a server for the printer and session in the current context, with env (NAME=VALUE)
// added to its environment; true when started (or one already runs).
bool printside_StartServer(const char16_t* printer, uint32_t session, const std::vector<std::u16string>& env = {});
// Waits up to 10 seconds for a starting server to report.
void printside_WaitServerLoad(const char16_t* printer, uint32_t session);
// Makes sure a server answers for the session: started as the session's user when needed,
// else (for a privileged caller only) a server of the reserved service session. useSession
// receives the session to send to.
bool printside_EnsureServer(uint32_t session, const char16_t* printer, uint32_t* useSession);
// How printside_EnsureUserServer reached a server.
enum PrintsideReach {
  PRINTSIDE_NO_SERVER = 0,
  PRINTSIDE_RUNNING = 1,          // the user's server answered
  PRINTSIDE_SERVICE_MANAGER = 2,  // started in the user's session by the user's service manager
  PRINTSIDE_DIRECT = 3,           // started directly, detached (the user has no service manager)
};
// For a printing side that runs as the session's own user (the CUPS backend once it has
// taken the job owner's identity): the user's running server (the autostart entry starts it
// at login); else one started in the user's own session by the user's service manager
// (systemd-run --user, through the bus in the user's runtime folder), with the session's
// desktop environment, so that it does not live in the caller's process group; only where
// the user has no service manager, one started directly as a detached process.
PrintsideReach printside_EnsureUserServer(uint32_t session, const char16_t* printer);
// The command that has the user's service manager start the server: systemd-run with the
// environment values given (NAME=VALUE), then the server's command.
std::vector<std::u16string> printside_ServiceManagerArgv(const char16_t* printer, uint32_t session,
                                                         const std::vector<std::u16string>& env);
// Starts a program as the user of a session (a privileged caller may start it for any user,
// an unprivileged one only for itself); with exitCode, waits up to 20 seconds for it.
bool printside_RunAsSessionUser(uint32_t session, const std::vector<std::u16string>& argv,
                                int* exitCode = nullptr);
// Makes the folder of a session's objects ready, as a privileged printing side does before
// it takes the session user's identity: made for the user when missing, and anything of
// someone else's that holds its name (a squatter's folder, a link) put aside for the user's
// own (logged). False, with why, when the folder cannot be had.
bool printside_PrepareSession(uint32_t session, std::u16string* why = nullptr);
// Creates the objects of a printer and session before a server is started (always true).
bool printside_CreateObjects(const char16_t* printer, uint32_t session);
// Signals the exit event of the server of a printer and session.
void printside_SignalExit(const char16_t* printer, uint32_t session);

// The server program of the installation folder and its arguments for a printer and session.
std::vector<std::u16string> printside_ServerArgv(const char16_t* printer, uint32_t session);

// Drops the objects this process keeps open between commands, giving back any job (tests).
void printside_CloseChannels();
