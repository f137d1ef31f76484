#include "tools/play/play_status.h"

#include <gtest/gtest.h>

namespace {

TEST(PlayStatus, TimesAndBar) {
  EXPECT_EQ(play_time_text(0.0), "0:00");
  EXPECT_EQ(play_time_text(61.9), "1:01");
  EXPECT_EQ(play_time_text(3725.0), "1:02:05");
  EXPECT_EQ(play_time_text_ms(201.4567), "3:21.456");
  EXPECT_EQ(play_progress_bar(0.5, 10), "[#####.....]");
  EXPECT_EQ(play_progress_bar(2.0, 4), "[####]");
  EXPECT_EQ(play_progress_bar(-1.0, 4), "[....]");
}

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
  EXPECT_EQ(wide.rfind("order 3/25  pattern 07  row 32  0:41 / 3:21  [", 0), 0u) << wide;
  EXPECT_LT(wide.size(), 100u);
  EXPECT_EQ(play_status_line(s, 30).size(), 29u);
  s.loops = 0;
  s.pass = 2;
  s.total_seconds = 0.0;
  EXPECT_EQ(play_status_line(s, 100), "order 3/25  pattern 07  row 32  0:41  pass 2");
}

}  // namespace
