// The whole run of demo_main on the virtual host with the virtual audio
// device: repeatable to the last pixel and sample, ended by scene 4's fade or
// by the window's destruction at any point, always with exit code 0.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/virtual_platform.h"
#include "platform/window.h"
#include "render/grid.h"
#include "render/image.h"
#include "shell/demo.h"
#include "shell/virtual_show.h"
#include "stage/demo_window.h"
#include "tests/support/show_run.h"
#include "tests/timeline/frame_file.h"
#include "timeline/demo_state.h"

namespace {

struct ShowRecord {
  std::vector<uint64_t> frame_hashes;
  uint64_t audio_hash = 0xcbf29ce484222325u;
  int64_t audio_frames = 0;
  FrameBuffer last{};
  // The first frame that shows scene 4's second period (the grid under
  // image 5); 0 while none has.
  int32_t first_period_1_frame = 0;
  bool close_in_period_1 = false;
};

bool shows_period_1(const FrameBuffer& shown) {
  if (g_demo_state == nullptr) return false;
  static FrameBuffer expected;
  grid_render(g_demo_state->grid, &expected);
  blit_rgba_image(g_demo_state->images[kImageFrame], 0, 0, &expected);
  return std::memcmp(expected.pixels, shown.pixels, sizeof(expected.pixels)) == 0;
}

void run_frame(void* user, int32_t number, const uint8_t* pixels, int32_t pitch) {
  auto* run = static_cast<ShowRecord*>(user);
  for (int32_t row = 0; row < kFrameHeight; ++row) {
    std::memcpy(run->last.pixels + row * kFrameWidth, pixels + row * pitch, kFrameWidth * 4);
  }
  run->frame_hashes.push_back(frame_hash(&run->last));
  if (run->first_period_1_frame == 0 && shows_period_1(run->last)) {
    run->first_period_1_frame = number;
    if (run->close_in_period_1) virtual_platform_post(kMessageClose);
  }
}

void run_audio(void* user, const int16_t* pcm, int32_t frames) {
  auto* run = static_cast<ShowRecord*>(user);
  const auto* bytes = reinterpret_cast<const uint8_t*>(pcm);
  for (int32_t i = 0; i < frames * 4; ++i) {
    run->audio_hash ^= bytes[i];
    run->audio_hash *= 0x100000001b3u;
  }
  run->audio_frames += frames;
}

// Runs the show; the next run starts from the same state.
int32_t show_run(ShowRecord* run, std::vector<VirtualScriptedMessage> messages = {}) {
  VirtualShow show{};
  show.on_frame = run_frame;
  show.on_audio = run_audio;
  show.user = run;
  show.messages = messages.data();
  show.message_count = static_cast<int32_t>(messages.size());
  return show_run_virtual(&show);
}

bool frame_is_black(const FrameBuffer& frame) {
  for (uint32_t p : frame.pixels) {
    if (p != 0) return false;
  }
  return true;
}

TEST(ShowRunSlow, CompleteRunsAreIdenticalAndEndOnBlack) {
  ShowRecord first;
  ASSERT_EQ(show_run(&first), 0);
  EXPECT_EQ(g_quit, 1);
  expect_shut_down();
  EXPECT_TRUE(frame_is_black(first.last));
  EXPECT_GT(first.first_period_1_frame, 0);
  // About 72 s of song time at one 60th of a second per frame.
  EXPECT_GT(first.frame_hashes.size(), 60u * 70);
  EXPECT_LT(first.frame_hashes.size(), 60u * 80);

  ShowRecord second;
  ASSERT_EQ(show_run(&second), 0);
  ASSERT_EQ(first.frame_hashes.size(), second.frame_hashes.size());
  for (size_t i = 0; i < first.frame_hashes.size(); ++i) {
    ASSERT_EQ(first.frame_hashes[i], second.frame_hashes[i]) << "frame " << i + 1 << " differs";
  }
  EXPECT_EQ(first.audio_frames, second.audio_frames);
  EXPECT_EQ(first.audio_hash, second.audio_hash);
}

// The window is closed after frame n (frame 1 is the black frame before the
// wait): the show ends after the frame in which the message was dispatched.
struct CloseCase {
  const char* where;
  int32_t after_frame;
  int32_t frames_shown;
};

class ShowCloseTest : public ::testing::TestWithParam<CloseCase> {};

TEST_P(ShowCloseTest, EndsTheShowWithExitCode0) {
  const CloseCase& c = GetParam();
  ShowRecord run;
  ASSERT_EQ(show_run(&run, {{c.after_frame, kMessageClose}}), 0);
  EXPECT_EQ(g_quit, 1);
  EXPECT_EQ(static_cast<int32_t>(run.frame_hashes.size()), c.frames_shown);
  expect_shut_down();
}

INSTANTIATE_TEST_SUITE_P(Points, ShowCloseTest,
                         ::testing::Values(
                             // Queued before the wait, handled at scene 1's first pump.
                             CloseCase{"as_the_window_appears", 0, 2},
                             CloseCase{"after_the_black_frame", 1, 2},
                             CloseCase{"in_scene_1", 100, 100},
                             CloseCase{"in_scene_2", 1000, 1000}),
                         [](const ::testing::TestParamInfo<CloseCase>& param_info) {
                           return std::string(param_info.param.where);
                         });

TEST(ShowRun, CloseDuringPeriod1OfScene4ShowsTheGridUnderImage5Last) {
  ShowRecord run;
  run.close_in_period_1 = true;
  ASSERT_EQ(show_run(&run), 0);
  ASSERT_GT(run.first_period_1_frame, 0);
  EXPECT_EQ(static_cast<int32_t>(run.frame_hashes.size()), run.first_period_1_frame);
  EXPECT_FALSE(frame_is_black(run.last));
  expect_shut_down();
}

}  // namespace
