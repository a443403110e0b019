// E-mail delivery and the job archive.
#pragma once

// START_DOC: frees the e-mail state left by the previous job.
void email_FreeJob();
// END_DOC steps (each does nothing for a cancelled job).
void email_Send();
void job_Archive();
