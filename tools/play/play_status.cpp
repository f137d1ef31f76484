#include "tools/play/play_status.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/common/progress_text.h"

// Builds a one-line status from the position, time and pass, then adds a progress bar if it fits,
// and trims the line to fit the terminal.
std::string play_status_line(const PlayStatus& s, int32_t columns) {
  char head[160];
  std::snprintf(head, sizeof head, "order %d/%d  pattern %02d  row %02d  %s", s.order_position + 1,
                s.song_length, s.pattern, s.row, play_time_text(s.elapsed_seconds).c_str());
  std::string line = head;
  if (s.total_seconds > 0.0) line += " / " + play_time_text(s.total_seconds);
  if (s.loops != 1) {
    char pass[48];
    if (s.loops == 0) {
      std::snprintf(pass, sizeof pass, "  pass %d", s.pass);
    } else {
      std::snprintf(pass, sizeof pass, "  pass %d/%d", s.pass, s.loops);
    }
    line += pass;
  }
  // The bar takes what is left of the line, within reason; an endless play
  // has none.
  const int32_t room = columns - 1 - int32_t(line.size()) - 4;  // two blanks, two brackets
  if (s.total_seconds > 0.0 && room >= 10) {
    line += "  " + play_progress_bar(s.elapsed_seconds / s.total_seconds, std::min(room, 40));
  }
  // The last column stays empty; when columns is 1 or less, no trimming is done.
  if (columns > 1 && int32_t(line.size()) > columns - 1) line.resize(size_t(columns - 1));
  return line;
}
