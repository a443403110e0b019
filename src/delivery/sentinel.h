// Sentinel file written at the end of a job.
#pragma once

// START_DOC: works out the job's sentinel path (expanding the output-folder macros first)
// and deletes an old file.
void sentinel_StartDoc();
// END_DOC and cancellation: writes the file.
void sentinel_EndDoc();
