// Job notifications for other applications: named events and messages.
#pragma once

// START_DOC: opens the message interface (code 100) and signals the startdoc event.
void notify_StartDoc();
// END_DOC and cancellation: message 101, then the enddoc event.
void notify_EndDoc();
 
// Img_Save_Page: before the writer (message 102, startpage event) and after it and the
// redirection printing (message 103, endpage event, the cancel-event check).
void notify_StartPage();
void notify_EndPage();
