// Not built yet: the page is an empty one.
#include "sheet.h"

SubPage* MakeEmailSubPage(SheetRecord& rec, QWidget* parent) { return new SubPage(rec, parent); }
