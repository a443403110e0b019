// Output file naming: the macro expander, the output folder, per-file paths with the
// implicit page number, file numbering and the file-exists actions.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/clock.h"

struct PrinterConfig;
struct SheetData;
class FileSink;

constexpr size_t FNAME_MAX_STEM = 252;  // an expanded name is cut here before its extension
// A document name for texts expanded before the job has one: its macros stay as written.
extern const char16_t FNAME_DOCNAME_AS_WRITTEN[];

// Replaces every occurrence of macro in text (without regard to case), left to right, not
// expanding inserted values again; stops before a replacement would make the text reach
// limit units (0: the text's length plus 2). text holds 260 units.
void fname_ReplaceMacro(char16_t* text, std::u16string_view macro, std::u16string_view value, size_t limit);
// The zero-padded forms of a pattern such as "[0?d%Page]" for 2 to 8 digits; -1 empties them.
void fname_ExpandPadded(char16_t* text, std::u16string_view pattern, int64_t value);

// Expands a template into out (260 units) and appends the format's extension. The document
// name is inserted as it is, its own macro brackets never expanded; a null, empty or blank
// name is "document". pageAlways gives [%Page] its number even for a multi-page file.
// FNAME_DOCNAME_AS_WRITTEN as the name leaves the document-name macros as they are written.
void fname_ExpandMacros(const SheetData* sheet, const char16_t* tmpl, char16_t* out,
                        const char16_t* docName, int32_t pageNumber, bool pageAlways);
// The same with a given time (the expander reads the clock once per call).
void fname_ExpandMacrosAt(const SheetData* sheet, const char16_t* tmpl, char16_t* out,
                          const char16_t* docName, int32_t pageNumber, bool pageAlways,
                          const LocalTime& now);
// A macro of the caller's own and its value (found without regard to case).
struct FnameValue {
  std::u16string_view macro, value;
};
// The macros of a text that is not a file name (a command line's argument, a line of a
// template) expanded as a file name's would be, into out (260 units): no extension cut or
// appended; the result is cut at FNAME_MAX_STEM units as a name's stem is. The caller's own
// macros are expanded in the same pass as the document name: their values, like the name,
// are data, never read for macros.
void fname_ExpandText(const SheetData* sheet, const char16_t* text, char16_t* out, const char16_t* docName,
                      int32_t pageNumber, bool pageAlways, const FnameValue* values = nullptr, size_t nValues = 0);
// Expands the folder macros of folder (260 units) in place.
void fname_ExpandFolderMacros(const SheetData* sheet, char16_t* folder);

// Makes szCurOutputPath for the next output file and appends it to the job's FileList, or
// sets bSkipCurrentFile (the existing file is then not the job's and is not listed). Does
// nothing for a text-only job.
void fname_BuildOutputPath();
// Resets the file-exists prompt state of the job.
void fname_ResetExistState();
// Asks the user what to do with an output file that exists (its path given): 0 skip,
// 1 overwrite, 2 new name. Without one, no prompt can be shown and the choice stays as it is
// (new name at the start of a job).
using FileExistPrompt = uint32_t (*)(const char16_t* path);
void fname_SetFileExistPrompt(FileExistPrompt prompt);

bool fname_HasMacroChars(const char16_t* text);
bool fname_HasPageMacro(const char16_t* tmpl);
bool fname_HasFileNumberMacro(const char16_t* tmpl);
bool fname_HasSecondMacro(const char16_t* tmpl);
bool fname_HasTimeMacro(const char16_t* tmpl);
const char16_t* fname_FileExtension(const PrinterConfig* cfg);
const char16_t* fname_ColorName(const PrinterConfig* cfg);

// A file name of a stem and a tail (the extension, or " (2).tif") that a folder takes: the
// stem is cut, at a character boundary, so that the whole name holds at most maxBytes bytes
// of UTF-8 (the file system's limit, fs_NameMax) and maxUnits UTF-16 units. The tail stays.
std::u16string fname_FitName(std::u16string_view stem, std::u16string_view tail, size_t maxBytes,
                             size_t maxUnits = SIZE_MAX);

// A path split at its extension's dot: the path without it and the extension ("" for a
// file name without a dot).
struct FnameParts {
  std::u16string_view stem, ext;
};
FnameParts fname_SplitExtension(std::u16string_view path);

// A free variant of an existing path: "%s (%d).%s" with the first number not in use, its
// name fitted to the folder (fname_FitName). With companion extensions the number is also
// free for the same name with each of them (an image and the text file beside it keep one
// name).
void fname_MakeUniqueName(const char16_t* path, char16_t* out /* 260 units */,
                          std::span<const std::u16string> companionExts = {});
// The job's current output file moves to another path (a writer that cannot use the path it
// was given): szCurOutputPath and the job's FileList entry follow.
void fname_SwitchCurrentFile(const char16_t* newPath);

// The job's one file (a multi-page file, open in sink) is not kept: the job was cancelled, or
// it ends with no page in a new file. A new file is removed and a file the pages were to be
// added to stays as it was; either way it leaves the job's FileList. One line in the log says
// so, after the writer's operation op, and a cancelled job's sender is told
// (job_NoteDroppedFile).
void fname_DropJobFile(const char16_t* op, FileSink* sink, bool cancelled);

// Creates the folders of a path (the last component is a file when lastIsFile).
// Returns 0 when one cannot be created or the path has no separator.
int fname_CreateFolderPath(const char16_t* path, bool lastIsFile);

// File-name clean-up of a name from a print job: / \ : * ? " < > | and control characters
// become "_", and the result is never "." or "..". In place.
void fname_CleanupSpec(char16_t* name);
