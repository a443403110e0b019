// Job hooks: every subsystem that takes part in a job beside the dispatcher's own steps (page
// saving, naming) gives one record of callbacks, and the job calls them at fixed points. The
// records are listed in one place (the server's standard table); tests install a recording
// table in its place. A subsystem that is not built on this system says so in its record, and
// the dispatcher logs once per job when its setting asks for it.
#pragma once

#include <cstddef>
#include <cstdint>

struct PrinterConfig;
struct PageImage;

enum JobHookId : uint32_t {
  HOOK_SENTINEL,   // sentinel file
  HOOK_DOCNAME,    // document name taken from the text, filters
  HOOK_WATERMARK,  // watermarks of the job
  HOOK_TEXT,       // text extraction
  HOOK_STATUS,     // status window
  HOOK_REDIRECT,   // printer redirection
  HOOK_EMAIL,      // e-mail delivery
  HOOK_ARCHIVE,    // job archive (ZIP)
  HOOK_NOTIFY,     // events and messages for other applications
  HOOK_RUNAPP,     // application launch after printing
  HOOK_COUNT
};

// Absent callbacks are skipped.
struct JobHooks {
  const char16_t* szName = u"";  // as the log names the subsystem
  bool bAvailable = true;        // false: not built on this system
  // Whether the printer's settings ask for the subsystem (for the "not available" line).
  bool (*isWanted)(const PrinterConfig* cfg) = nullptr;
  void (*startDoc)(const PrinterConfig* cfg) = nullptr;
  // A run of the document's text (terminated at text[len]) with its position.
  void (*text)(const char16_t* text, size_t len, int32_t x, int32_t y) = nullptr;
  // The current page's text is complete.
  void (*pageEnd)() = nullptr;
  // A page is complete (null for a page of a text-only job).
  void (*pageReady)(const PageImage* page) = nullptr;
  // The next output file was named (or the current one moved to another path).
  void (*fileNamed)(const char16_t* path) = nullptr;
  // Around the writer of each page.
  void (*pageSaving)() = nullptr;
  void (*pageSaved)(PrinterConfig* cfg, PageImage* page, const char16_t* path) = nullptr;
  // End of the job; cancelled for a job that ends by cancellation.
  void (*endDoc)(bool cancelled) = nullptr;
};

struct JobHookTable {
  const JobHooks* hooks[HOOK_COUNT];
};

// Makes the table the one the job calls (null: no subsystem is called).
void jobhooks_Install(const JobHookTable* table);
// The record of a subsystem; an empty record when none is installed.
const JobHooks& jobhooks_Get(JobHookId id);

// Calls one subsystem's callback when it has one.
template <typename F, typename... A>
void jobhooks_Call(JobHookId id, F* JobHooks::*member, A... args) {
  if (F* fn = jobhooks_Get(id).*member) fn(args...);
}
