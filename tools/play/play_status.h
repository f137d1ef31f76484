#pragma once
// The text of the terminal status line and progress bar.

#include <cstdint>
#include <string>

struct PlayStatus {
  int32_t order_position;
  int32_t song_length;
  int32_t pattern;
  int32_t row;
  double elapsed_seconds;
  double total_seconds;  // 0 = endless or unknown: no total and no bar
  int32_t pass;          // 1-based pass being played
  int32_t loops;         // passes to play; 0 = endless
};

// One line, at most `columns` characters, no line feed:
// "order 3/25  pattern 07  row 32  0:41 / 3:21  [#####.........]"
// "order 3/25  pattern 07  row 32  0:41  pass 2" (endless)
std::string play_status_line(const PlayStatus& status, int32_t columns);
