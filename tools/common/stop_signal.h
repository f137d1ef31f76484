#pragma once
// How the command-line tools end: their exit statuses, Ctrl+C (SIGINT),
// SIGTERM or a closed terminal (SIGHUP) asking the work in progress to stop,
// and the check that what they printed reached standard output.

#include <string>

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitStopped = 130;  // 128 + SIGINT

// Installs the handlers. The first signal only sets the request that
// stop_requested reports, so that the work stops in order and removes what
// it wrote; a second one while that runs calls on_second (which must be
// async-signal-safe: it removes the files in progress) and ends the process
// at once with stop_exit_status().
void stop_signals_install(void (*on_second)());

// Whether a stop signal has come.
bool stop_requested();

// The exit status for the first stop signal that came, as a shell reports a
// process ended by it: 128 + the signal's number (130 for Ctrl+C, 143 for
// SIGTERM, 129 for SIGHUP). kExitStopped when none has come.
int stop_exit_status();

// Flushes and closes standard output. False with the reason in *error when
// anything the tool printed there did not get through (a full disk, a closed
// pipe): the tool then fails rather than lose its output quietly.
bool standard_output_close(std::string* error);
