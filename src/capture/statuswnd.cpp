#include "capture/statuswnd.h"

#include "common/pending.h"

// The window itself comes with the user interface; until then every call is a no-op and the
// job runs as with hidestsdialog on.
TREVN_PENDING void statuswnd_StartDoc() {}
TREVN_PENDING void statuswnd_PageDone(const PageImage*) {}
TREVN_PENDING void statuswnd_EndDoc() {}
TREVN_PENDING void statuswnd_ShowProgress(std::u16string_view) {}
TREVN_PENDING void statuswnd_ShowFile(std::u16string_view) {}
TREVN_PENDING void statuswnd_OnOpen() {}
TREVN_PENDING void statuswnd_OnClose() {}
TREVN_PENDING void statuswnd_FileChanged() {}
