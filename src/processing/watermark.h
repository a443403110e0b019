// Watermarks of the current job.
#pragma once

struct PrinterConfig;

// START_DOC: frees the previous job's watermarks, then loads the printer's when enabled.
void watermark_LoadJob(const PrinterConfig* cfg);
// END_DOC: frees the job's watermarks.
void watermark_FreeJob();
