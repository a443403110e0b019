/*
 * Defines the job records and composes szJobMessage, the text the sender is told about a failed or
 * cancelled job.
 */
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
  // Keeps only the file name when path, ": " and reason reach 200 units: a 190-unit path and
  // 12-unit reason do.
  if (file.size() + 2 + why.size() >= API_MESSAGE_UNITS && slash != std::u16string_view::npos)
    name = file.substr(slash + 1);
  str_Format(d.szJobMessage, u"%s: %s", name, why);  // cut at the field's end
}

void job_NoteCancelReason(std::u16string_view why) {
  ServerData& d = g_trevnsrvdata;
  // Leaves any earlier message, such as a write failure's, in place.
  if (d.szJobMessage[0] == 0) str_Copy(d.szJobMessage, API_MESSAGE_UNITS, why);
}

void job_NoteDroppedFile(std::u16string_view file, bool leftAsItWas) {
  ServerData& d = g_trevnsrvdata;
  const std::u16string before(d.szJobMessage, str_Len(d.szJobMessage, API_MESSAGE_UNITS));
  const std::u16string_view head = before.empty() ? u"" : u"; ";
  const char16_t* form = leftAsItWas ? u"%s%s%s is left as it was" : u"%s%sthe unfinished file %s is removed";
  const size_t words = leftAsItWas ? 17 : 31;
  std::u16string_view name = file;
  const size_t slash = file.find_last_of(u'/');
  // The same fit test counts the earlier message and its "; " too, so a long reason can cut the
  // path to its name.
  if (before.size() + head.size() + file.size() + words >= API_MESSAGE_UNITS && slash != std::u16string_view::npos)
    name = file.substr(slash + 1);
  str_Format(d.szJobMessage, form, before, head, name);  // cut at the field's end
}
