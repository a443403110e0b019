// Termination signals (SIGTERM, SIGINT, SIGHUP): the end of the user's session.
#pragma once

// The callback runs inside the signal handler: it may only do async-signal-safe work.
void sig_OnTermination(void (*callback)());
