/*
 * Checks the time and bar helpers: hours show only past an hour, seconds and milliseconds
 * truncate, and the bar clamps fractions outside 0 to 1.
 */
#include "tools/common/progress_text.h"

#include <gtest/gtest.h>

namespace {

TEST(ProgressText, TimesAndBar) {
  EXPECT_EQ(play_time_text(0.0), "0:00");
  EXPECT_EQ(play_time_text(61.9), "1:01");
  EXPECT_EQ(play_time_text(3725.0), "1:02:05");
  EXPECT_EQ(play_time_text_ms(201.4567), "3:21.456");
  EXPECT_EQ(play_progress_bar(0.5, 10), "[#####.....]");
  EXPECT_EQ(play_progress_bar(2.0, 4), "[####]");
  EXPECT_EQ(play_progress_bar(-1.0, 4), "[....]");
}

}  // namespace
