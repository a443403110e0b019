// Pages after About: none yet.
#include "sheet.h"

std::vector<SheetPage*> MakeExtraPages(SheetRecord&, QWidget*) { return {}; }
