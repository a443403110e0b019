#include "job/jobdata.h"

ServerData g_trevnsrvdata;
SheetData g_sheetdata;

void job_NoteWriteFailure(std::u16string_view file, std::string_view reason) {
  ServerData& d = g_trevnsrvdata;
  if (d.dwJobStatus != JOB_STATUS_OK) return;
  d.dwJobStatus = JOB_STATUS_WRITE_FAILED;
  const std::u16string why = str_FromNarrow(reason);
  std::u16string_view name = file;
  const size_t slash = file.find_last_of(u'/');
  if (file.size() + 2 + why.size() >= API_MESSAGE_UNITS && slash != std::u16string_view::npos)
    name = file.substr(slash + 1);
  str_Format(d.szJobMessage, u"%s: %s", name, why);  // cut at the field's end
}
