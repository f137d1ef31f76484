#pragma once
// Why the show could not start: what failed, in words for the one line the
// process prints ("no display available"), and the host's own explanation.
// Set by whichever piece of the stage failed (the display, the music); read by
// whoever ran the show.

extern const char* g_startup_failure;  // null after a good start-up
extern const char* g_startup_detail;   // "" when the host gave no reason
extern const char* g_startup_advice;   // what the user can do instead; "" when nothing

// Notes what failed, copying detail (may be null) while it is fresh; returns
// false for the caller to pass on.
bool startup_failed(const char* what, const char* detail);
// Notes what the user can do about the failure (copied; null for nothing).
void startup_advise(const char* advice);
