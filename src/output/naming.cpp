#include "output/naming.h"

#include "common/pending.h"
#include "common/str.h"
#include "platform/fs.h"
#include "server/serverdata.h"

// Macro expansion and path building come with the file writers.
TREVN_PENDING void fname_ExpandFolderMacros(const SheetData*, char16_t*) {}
TREVN_PENDING void fname_BuildOutputPath() {}
TREVN_PENDING bool fname_HasFileNumberMacro(const char16_t*) { return false; }
TREVN_PENDING bool fname_HasPageMacro(const char16_t*) { return false; }

void fname_ResetExistState() {
  g_trevnsrvdata.bExistAnswerForJob = 0;
  g_trevnsrvdata.dwExistPromptChoice = 2;
  g_trevnsrvdata.bSkipCurrentFile = 0;
}

// The prompt itself belongs to the user interface; a prompt that cannot be shown keeps the
// choice "new name".
intptr_t fname_FileExistPrompt() { return 2; }

int utils_CreateFolderPath(const char16_t* path, bool lastIsFile) {
  std::u16string_view p(path ? path : u"");
  if (lastIsFile) p = fs_DirName(p);
  if (p.empty()) return 1;
  return fs_CreateDirs(p) ? 1 : 0;
}

void fname_CleanupSpec(char16_t* name) {
  if (!name) return;
  for (char16_t* p = name; *p; ++p) {
    char16_t c = *p;
    if (c < 0x20 || c == 0x7F || c == u'/' || c == u'\\' || c == u':' || c == u'*' ||
        c == u'?' || c == u'"' || c == u'<' || c == u'>' || c == u'|')
      *p = u'_';
  }
  std::u16string_view v(name);
  if (v == u"." || v == u"..") {
    for (char16_t* p = name; *p; ++p) *p = u'_';
  }
}
