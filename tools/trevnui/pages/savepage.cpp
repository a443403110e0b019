// Not built yet: the page is an empty one.
#include "sheet.h"

SheetPage* MakeSavePage(SheetRecord& rec, QWidget* parent) { return new SheetPage(rec, parent); }
