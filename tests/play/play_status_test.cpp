/*
 * Checks that play_status_line formats a PlayStatus into one status line that stays shorter than
 * the terminal width it is given.
 */
#include "tools/play/play_status.h"

#include <gtest/gtest.h>

namespace {

TEST(PlayStatus, LineFitsTheTerminal) {
  PlayStatus s{};
  s.order_position = 2;
  s.song_length = 25;
  s.pattern = 7;
  s.row = 32;
  s.elapsed_seconds = 41.0;
  s.total_seconds = 201.0;
  s.loops = 1;
  const std::string wide = play_status_line(s, 100);
  // The order position shows one-based (2 becomes 3), and 201 seconds shows as 3:21.
  EXPECT_EQ(wide.rfind("order 3/25  pattern 07  row 32  0:41 / 3:21  [", 0), 0u) << wide;
  EXPECT_LT(wide.size(), 100u);
  // A 30-column terminal gets exactly 29 characters, one short of the width.
  EXPECT_EQ(play_status_line(s, 30).size(), 29u);
  s.loops = 0;
  s.pass = 2;
  s.total_seconds = 0.0;
  // With no loops and no total, the line drops the total time and ends with the pass number.
  EXPECT_EQ(play_status_line(s, 100), "order 3/25  pattern 07  row 32  0:41  pass 2");
}

}  // namespace
