#include "job/jobdata.h"

ServerData g_trevnsrvdata;
SheetData g_sheetdata;
