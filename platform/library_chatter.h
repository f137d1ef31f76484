#pragma once
// The libraries behind SDL (ALSA, the X and Wayland clients) print their own
// complaints on stderr while a device or the display is being opened, in
// lines that name neither the program nor what to do. The program says what
// failed itself, in one line; while a ChatterMute lives, stderr leads nowhere.
// POSIX hosts only.

struct ChatterMute {
  int saved;  // the real stderr while muted; -1 when muting failed
  ChatterMute();
  ~ChatterMute();
  ChatterMute(const ChatterMute&) = delete;
  ChatterMute& operator=(const ChatterMute&) = delete;
};

// Where a message that must be seen goes: the real stderr, muted or not.
// Safe to call from a signal handler.
int chatter_report_fd();
