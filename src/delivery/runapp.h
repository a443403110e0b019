// Application launch after printing: at the end of a job that was not cancelled, the job's
// first file opened with the desktop's application for it, or the command line of app.ini
// run once (or once per file), or one of its built-in commands.
//
// A command line is split into its arguments first (spawn_SplitCommandLine) and the macros
// are expanded inside each argument afterwards, so that a value (a document or file name)
// is always exactly one argument; the program is started directly, never through a shell.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "job/hooks.h"

struct PrinterConfig;

// The END_DOC step.
void run_AfterPrinting(bool cancelled);
// Opens the job's first file with the desktop's application for it (xdg-open), without
// waiting for it. Runs where run_SetDefaultAppRequest sends it (the server's window thread).
void run_DefaultApp();
// How run_AfterPrinting hands run_DefaultApp to another thread; without one it runs at once.
void run_SetDefaultAppRequest(void (*post)());
// Runs the configured command line(s) of the job.
void run_userapp();

constexpr size_t RUN_NO_FILE = SIZE_MAX;
// The macros of a text, in one pass (no value is read for macros again): the naming macros
// (as a file name's, with the document name and the page count), the single-file macros
// ([%file], [%filenoext], [%page], [%sentinel], [%folder]) and, for entry i of the FileList,
// the per-file macros ([%allfilesindex], its number from 1, [%allfiles], [%allfilenames],
// [%allfilesnoext], [%allfilenamesnoext]). A literal final dot and three characters are cut
// first, as from a file name.
std::u16string run_ExpandAppMacros(std::u16string_view text, size_t entry = RUN_NO_FILE);
// Whether a text holds one of the per-file macros (so it is used once per file).
bool run_HasAllFilesMacro(std::u16string_view text);
// Handles a built-in command (sleep, deletefile, setdefprinter, ShellExecute); false when
// the line is a program to start. tmplArgs: the line's arguments before their macros are
// expanded (for the FileList entry pass).
bool run_SpecialCommand(const std::vector<std::u16string>& tmplArgs, size_t pass);
// Starts the program of args, waiting as the settings say. False when it cannot be started.
bool util_RunAppAndWait(const std::vector<std::u16string>& args, const PrinterConfig* cfg);
// Sets the user's default printer back when a built-in command changed it.
void run_RestoreDefaultPrinter();
// A command line for the log: arguments with blanks or quotes quoted.
std::u16string run_DisplayCommand(const std::vector<std::u16string>& args);

extern const JobHooks runapp_JobHooks;
