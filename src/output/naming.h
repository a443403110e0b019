// Output file naming: macro expansion, the output folder, per-file paths, numbering and the
// file-exists actions.
#pragma once

#include <cstdint>
#include <string_view>

struct PrinterConfig;
struct SheetData;

// Expands the folder macros of folder (260 units) in place.
void fname_ExpandFolderMacros(const SheetData* sheet, char16_t* folder);
// Makes szCurOutputPath for the next output file (or sets bSkipCurrentFile) and appends it
// to the job's FileList. Does nothing for a text-only job.
void fname_BuildOutputPath();
// Resets the file-exists prompt state of the job.
void fname_ResetExistState();
// Handler of the hidden window's file-exists prompt (message 2057): the choice.
intptr_t fname_FileExistPrompt();
// Template tests.
bool fname_HasFileNumberMacro(const char16_t* tmpl);
bool fname_HasPageMacro(const char16_t* tmpl);

// Creates the folders of a path (the last component is a file when lastIsFile).
// Returns 0 when one cannot be created.
int utils_CreateFolderPath(const char16_t* path, bool lastIsFile);

// File-name clean-up of a name from a print job: / \ : * ? " < > | and control characters
// become "_", and the result is never "." or "..". In place.
void fname_CleanupSpec(char16_t* name);
