// The demo state over the embedded pictures, and the scene clock.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "assets/assets.h"
#include "render/rings.h"
#include "stage/clock.h"
#include "stage/music.h"
#include "tests/support/global_restore.h"
#include "tests/timeline/show_harness.h"
#include "timeline/demo_state.h"

namespace {

TEST(ImageSwapRedBlue, ExchangesTheLowestAndThirdByteOfEveryPixel) {
  uint8_t bytes[8] = {0x10, 0x20, 0x30, 0xFF, 0x01, 0x02, 0x03, 0x04};
  Image image{2, 1, bytes};
  image_swap_red_blue(&image);
  uint32_t words[2];
  std::memcpy(words, bytes, sizeof(words));
  EXPECT_EQ(words[0], 0xFF102030u);
  EXPECT_EQ(words[1], 0x04010203u);
  image_swap_red_blue(&image);  // and back
  EXPECT_EQ(bytes[0], 0x10);
  EXPECT_EQ(bytes[2], 0x30);
}

TEST(DemoState, WrapsTheAssetsConvertsImage9AndBuildsTheGrid) {
  std::vector<uint8_t> image_5(asset_image_5(), asset_image_5() + 320 * 240 * 4);
  DemoState* state = demo_state_for_tests();
  const uint8_t* image_9 = image_9_as_stored();
  ASSERT_NE(state, nullptr);
  for (int i = 0; i < kAssetImageCount; ++i) {
    SCOPED_TRACE(kAssetImages[i].name);
    EXPECT_EQ(int32_t(state->images[i]->width), kAssetImages[i].width);
    EXPECT_EQ(int32_t(state->images[i]->height), kAssetImages[i].height);
    // The asset itself, not a copy.
    EXPECT_EQ(state->images[i]->pixels, asset_image(AssetImageIndex(i)));
  }
  // Memory order R, G, B, A becomes the word 0xAARRGGBB; other images stay.
  const auto* converted = static_cast<const uint8_t*>(state->images[kImageTexture]->pixels);
  for (size_t i = 0; i < 320 * 240 * 4; i += 4) {
    ASSERT_EQ(converted[i], image_9[i + 2]) << "pixel " << i / 4;
    ASSERT_EQ(converted[i + 1], image_9[i + 1]);
    ASSERT_EQ(converted[i + 2], image_9[i]);
    ASSERT_EQ(converted[i + 3], image_9[i + 3]);
  }
  EXPECT_EQ(0, std::memcmp(asset_image_5(), image_5.data(), image_5.size()));

  const WarpGrid* grid = state->grid;
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(grid->node_columns, 33);
  EXPECT_EQ(grid->node_rows, 25);
  EXPECT_EQ(grid->cell_width, 10);
  EXPECT_EQ(grid->cell_height, 10);
  EXPECT_EQ(grid->origin_x, 0);
  EXPECT_EQ(grid->origin_y, 0);
  EXPECT_EQ(grid->texture, state->images[kImageTexture]);
  EXPECT_EQ(g_distance_table[4][3], 5.0);  // the rings' table is filled
  EXPECT_EQ(state->ring_angle_slow, 0.0);
  EXPECT_EQ(state->grid_angle_fast, 0.0);
}

TEST(DemoState, FreeTakesNull) {
  demo_state_free(nullptr);
}

// ---- The scene clock ----

struct ClockCase {
  int64_t start_ms;
  int64_t next_ms;
  double step;
};

TEST(SceneClock, StepsAreSongMillisecondsTimes0_06) {
  const ClockCase cases[] = {
      {2000, 2000, 0.0},   // no song time passed: exactly 0
      {2000, 2020, 1.2},   // 20 ms
      {2000, 2025, 1.5},   // 25 ms
      {0, 1000, 60.0},     // one second
      {5000, 4990, -0.6},  // a reading behind the last one is passed on as it is
  };
  Song song{};
  const GlobalRestore<Song*> hold(g_song, &song);
  for (const ClockCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start_ms << " -> " << c.next_ms);
    song_set_time_ms(&song, c.start_ms);
    ASSERT_TRUE(clock_start());
    EXPECT_EQ(g_clock_last_ms, c.start_ms);
    song_set_time_ms(&song, c.next_ms);
    EXPECT_DOUBLE_EQ(clock_step(), c.step);
    EXPECT_EQ(g_clock_last_ms, c.next_ms);
    EXPECT_EQ(clock_step(), 0.0);  // measured from the reading just taken
  }
}

TEST(SceneClock, FirstStepMeasuresFromTheStartReadingNotFromZero) {
  Song song{};
  const GlobalRestore<Song*> hold(g_song, &song);
  song_set_time_ms(&song, 2000);  // the start-up wait
  ASSERT_TRUE(clock_start());
  song_set_time_ms(&song, 2017);
  EXPECT_DOUBLE_EQ(clock_step(), 17 * 0.06);
}

TEST(SceneClock, ANullSongReadsAsTimeZero) {
  const GlobalRestore<Song*> hold(g_song, nullptr);
  EXPECT_TRUE(clock_start());
  EXPECT_EQ(clock_step(), 0.0);
}

}  // namespace
