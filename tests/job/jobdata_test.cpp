// The job's record of a write failure: the first one of a job is kept, as "FILE: REASON" with
// the file's name alone when its path leaves the reason too little room, cut at the field.
#include "job/jobdata.h"

#include <gtest/gtest.h>

#include <string>

TEST(JobData, FirstWriteFailureIsKeptForTheSender) {
  const std::string folder = "/home/someone/" + std::string(170, 'f');
  struct Case {
    std::string file, reason, message;
  } cases[] = {
      {"/out/report.pdf", "No space left on device", "/out/report.pdf: No space left on device"},
      {folder + "/report.tif", "File too large", "report.tif: File too large"},
      {"report.tif", "File too large", "report.tif: File too large"},
      {"/" + std::string(250, 'n'), "File too large", std::string(199, 'n')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    g_trevnsrvdata.dwJobStatus = JOB_STATUS_OK;  // as at START_DOC
    g_trevnsrvdata.szJobMessage[0] = 0;
    job_NoteWriteFailure(str_FromUtf8(c.file), c.reason);
    job_NoteWriteFailure(u"/out/later.pdf", "a later reason");
    EXPECT_EQ(g_trevnsrvdata.dwJobStatus, uint32_t(JOB_STATUS_WRITE_FAILED));
    EXPECT_EQ(str_ToUtf8(g_trevnsrvdata.szJobMessage), c.message);
  }
  g_trevnsrvdata.dwJobStatus = JOB_STATUS_OK;
  g_trevnsrvdata.szJobMessage[0] = 0;
}
