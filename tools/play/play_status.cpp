#include "tools/play/play_status.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

std::string play_time_text(double seconds) {
  const int64_t total = seconds > 0.0 ? int64_t(seconds) : 0;
  char text[32];
  if (total >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", (long long)(total / 3600),
                  (long long)(total / 60 % 60), (long long)(total % 60));
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", (long long)(total / 60),
                  (long long)(total % 60));
  }
  return text;
}

std::string play_time_text_ms(double seconds) {
  const int64_t ms = seconds > 0.0 ? int64_t(seconds * 1000.0) : 0;
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld.%03lld", (long long)(ms / 60000),
                (long long)(ms / 1000 % 60), (long long)(ms % 1000));
  return text;
}

std::string play_progress_bar(double fraction, int32_t width) {
  if (width < 1) width = 1;
  if (!(fraction > 0.0)) fraction = 0.0;  // also catches NaN
  if (fraction > 1.0) fraction = 1.0;
  const int32_t filled = int32_t(fraction * width);
  std::string bar = "[";
  bar.append(size_t(filled), '#');
  bar.append(size_t(width - filled), '.');
  bar.push_back(']');
  return bar;
}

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
  if (columns > 1 && int32_t(line.size()) > columns - 1) line.resize(size_t(columns - 1));
  return line;
}

int32_t play_terminal_columns(int fd) {
  struct winsize ws {};
  if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}
