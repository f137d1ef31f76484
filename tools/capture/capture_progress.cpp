/*
 * Draws a single status line on stderr that each redraw overwrites in place.
 * capture_progress_start resets the state, turns drawing on only for a terminal without quiet, and
 * records the start time. capture_progress_update builds the line through capture_progress_line
 * from the frame count and the elapsed wall time. capture_progress_end erases the line. Call start
 * first, because start_ms is what both update and capture_progress_wall_seconds measure from.
 */
#include "tools/capture/capture_progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "platform/clock.h"
#include "tools/common/progress_text.h"

namespace {

constexpr uint64_t kRedrawMs = 100;

std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

}  // namespace

std::string capture_progress_line(const CaptureProgressState& state, int32_t columns) {
  const double captured = static_cast<double>(state.frames) / state.fps;
  // Raising total to at least the captured time keeps the bar from passing full and the time left
  // from going negative when the estimate is too short.
  const double total = std::max(state.total_seconds, captured);
  std::string tail = " " + play_time_text(captured) + " / " + play_time_text(total);
  if (state.wall_seconds > 0.0 && state.frames > 0) {
    const double capture_fps = static_cast<double>(state.frames) / state.wall_seconds;
    const double speed = captured / state.wall_seconds;
    // For example, 41 s captured in 8 wall seconds gives a speed of 5.125x, so (74 - 41) / 5.125
    // leaves about 6.4 s.
    const double left = (total - captured) / speed;
    tail += "  " + fixed(capture_fps, 0) + " fps  " + fixed(speed, 1) + "x real time  " +
            play_time_text(left) + " left";
  }
  // The tail is kept whole and the bar takes what room is left, up to 30; with 80 columns and a
  // 50-character tail the bar gets 27.
  const int32_t bar_width = std::min<int32_t>(30, columns - static_cast<int32_t>(tail.size()) - 3);
  std::string line;
  if (bar_width >= 5) line = play_progress_bar(total > 0.0 ? captured / total : 0.0, bar_width);
  line += tail;
  // The line is cut to columns - 1 characters, and std::max keeps a zero or negative width from
  // turning into a huge size.
  if (static_cast<int32_t>(line.size()) > columns - 1) line.resize(std::max(0, columns - 1));
  return line;
}

void capture_progress_start(CaptureProgress* progress, bool quiet) {
  *progress = CaptureProgress{};
  progress->enabled = !quiet && isatty(STDERR_FILENO) == 1;
  progress->columns = progress->enabled ? play_terminal_columns(STDERR_FILENO) : 80;
  progress->start_ms = platform_now_ms();
}

void capture_progress_update(CaptureProgress* progress, int64_t frames, int32_t fps,
                             double total_seconds) {
  if (!progress->enabled) return;
  const uint64_t now = platform_now_ms();
  // The first draw always happens because drawn is still false.
  if (progress->drawn && now - progress->last_print_ms < kRedrawMs) return;
  progress->last_print_ms = now;
  const CaptureProgressState state{frames, fps, total_seconds,
                                   capture_progress_wall_seconds(progress)};
  // The carriage return goes back to the line start, and the erase sequence clears whatever a
  // longer earlier line left.
  std::fprintf(stderr, "\r%s\033[K", capture_progress_line(state, progress->columns).c_str());
  std::fflush(stderr);
  progress->drawn = true;
}

void capture_progress_end(CaptureProgress* progress) {
  if (progress->enabled && progress->drawn) {
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
  }
  progress->drawn = false;
}

double capture_progress_wall_seconds(const CaptureProgress* progress) {
  return static_cast<double>(platform_now_ms() - progress->start_ms) / 1000.0;
}
