// Document-name rewriting for file naming, and the name taken from the document's text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "job/hooks.h"

struct PrinterConfig;

// Rewrites a source document name into the name used for naming (out: 260 units): unwanted
// strings cut out, or a /pattern/format/ filter applied. Always returns 1.
int docname_Rewrite(const PrinterConfig* cfg, const char16_t* sourceName, char16_t* out);

// A filter of the form /pattern/format/ or /pattern/format/g (longer than 4 characters).
bool docname_IsRegexFilter(std::u16string_view filter);
// Splits a regular-expression filter into its pattern and format (260 units each);
// *global tells whether it ends in /g.
void docname_ParseRegexFilter(std::u16string_view filter, char16_t* pattern, char16_t* format, bool* global);
// The two ways of rewriting a name (out: 260 units).
void docname_RemoveStrings(const PrinterConfig* cfg, const char16_t* sourceName, char16_t* out);
void docname_RegexRewrite(const PrinterConfig* cfg, const char16_t* sourceName, char16_t* out);
// Whether the pattern of a regular-expression filter compiles as the rewriting compiles it
// (true for any other filter); when it does not, *fault gets the engine's message and the
// offset of the fault.
bool docname_CheckPattern(const PrinterConfig* cfg, std::u16string* fault);

// [%RegexDocName]: the name found in the document's text. The job's files are named with the
// placeholder "regexdocname" and moved to their final names at the end of the job.
constexpr std::u16string_view REGEX_PLACEHOLDER = u"regexdocname";
constexpr size_t REGEX_TEXT_UNITS = 17408;  // the text buffer, the terminator included
constexpr size_t REGEX_CARRY_UNITS = 256;   // text kept from one page for a match across pages

void regexfn_StartDoc(const PrinterConfig* cfg);
void regexfn_AddText(const char16_t* text, size_t len);
void regexfn_EndPage();
// Runs the job's pattern over text; 1 when a name was found (it becomes the job's name).
int regexfn_ParseString(std::u16string_view text);
// Moves the job's files from their placeholder names to their final names.
void regexfn_FinalReplace();
void regexfn_EndDoc();
// A path of the job's files as it is after the end of the job (the placeholder resolved, or
// where the file was moved); unchanged when the feature is not in use.
std::u16string regexfn_ResolveName(std::u16string_view path);
// Whether the feature is in use for the current (or last) job, and the name found so far
// (empty while none was).
bool regexfn_IsActive();
std::u16string_view regexfn_FoundName();

// The text-derived document name over a job.
extern const JobHooks docname_JobHooks;
