#pragma once
// The progress bar on stderr while the show is captured: how much show time
// is captured, the capture's frames per second, its speed against real time
// and the time left. Quiet when stderr is not a terminal.

#include <cstdint>
#include <string>

struct CaptureProgress {
  bool enabled;            // stderr is a terminal and --quiet was not given
  int32_t columns;         // the terminal's width
  uint64_t start_ms;       // wall clock when the capture began
  uint64_t last_print_ms;  // when the line was last drawn
  bool drawn;              // a line is on the screen
};

// What one line shows.
struct CaptureProgressState {
  int64_t frames;        // video frames captured
  int32_t fps;           // video frame rate
  double total_seconds;  // show time expected in all (an estimate for a whole show)
  double wall_seconds;   // wall time since the start
};

// The line, at most `columns` characters, no line feed:
// "[##########..........] 0:41 / 1:14  310 fps  5.2x real time  0:06 left"
std::string capture_progress_line(const CaptureProgressState& state, int32_t columns);

void capture_progress_start(CaptureProgress* progress, bool quiet);
// Redraws the line, at most ten times a second.
void capture_progress_update(CaptureProgress* progress, int64_t frames, int32_t fps,
                             double total_seconds);
// Clears the line.
void capture_progress_end(CaptureProgress* progress);
// Wall seconds since capture_progress_start.
double capture_progress_wall_seconds(const CaptureProgress* progress);
