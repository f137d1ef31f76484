// The scenes under a scripted song clock: how many frames each phase lasts,
// what a zero or huge step does, how the window's destruction ends the show.

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "platform/window.h"
#include "render/rings.h"
#include "stage/clock.h"
#include "stage/demo_window.h"
#include "stage/display.h"
#include "tests/timeline/frame_file.h"
#include "tests/timeline/show_harness.h"
#include "timeline/demo_state.h"
#include "timeline/scenes.h"

namespace {

constexpr int32_t kStep1_5 = 25;  // ms of song time per frame: a step of 1.5

bool frame_is_black(const FrameBuffer& frame) {
  for (uint32_t p : frame.pixels) {
    if (p != 0) return false;
  }
  return true;
}

bool frames_equal(const FrameBuffer& a, const FrameBuffer& b) {
  return std::memcmp(a.pixels, b.pixels, sizeof(a.pixels)) == 0;
}

class SceneTest : public ::testing::Test {
 protected:
  void open(int32_t step_ms) {
    ASSERT_TRUE(show_harness_open(&harness_, step_ms));
    state_ = demo_state_for_tests();
  }
  // Before open: the virtual host takes the script when the display opens.
  void close_after_frame(int32_t frame) {
    harness_.messages.push_back(VirtualScriptedMessage{frame, kMessageClose});
  }
  void TearDown() override { show_harness_close(&harness_); }

  ShowHarness harness_{};
  DemoState* state_ = nullptr;
};

// Scene 1 draws into layer A only in its second phase: a frame presented
// while layer A is still black belongs to the first.
TEST_F(SceneTest, Scene1PhasesEndOnThe341stAnd171stFrameAtStep1_5) {
  int32_t first_phase_frames = 0;
  harness_.on_frame = [&](ShowHarness&, int32_t) {
    if (frame_is_black(*g_layer_a)) ++first_phase_frames;
  };
  open(kStep1_5);
  run_scene_1(state_);
  // On the 340th frame the fade is exactly 255, which does not end the phase.
  EXPECT_EQ(first_phase_frames, 341);
  // Likewise the level on the 170th frame of the second phase.
  EXPECT_EQ(harness_.frames - first_phase_frames, 171);
  EXPECT_EQ(g_quit, 0);
  // The angles moved for the 171 frames of the second phase only.
  EXPECT_NEAR(state_->ring_angle_slow, 171 * 0.015, 1e-9);
  EXPECT_NEAR(state_->ring_angle_fast, 171 * 0.03, 1e-9);
}

TEST_F(SceneTest, Scene1EndsOnImage1InWhiteAndScene2OnItsTimer) {
  open(kStep1_5);
  run_scene_1(state_);
  // The last frame of the crossfade is the rings picture alone.
  FrameBuffer rings;
  draw_rings_picture(state_, state_->ring_angle_slow, state_->ring_angle_fast, &rings);
  EXPECT_TRUE(frames_equal(harness_.shown, rings));

  const int32_t before = harness_.frames;
  const double slow = state_->ring_angle_slow;
  run_scene_2(state_);
  // The timer is exactly 240 on the 320th frame, which ends the scene (>=).
  EXPECT_EQ(harness_.frames - before, 320);
  // Carried on from scene 1; it passed W once on the way.
  EXPECT_NEAR(state_->ring_angle_slow, slow + 320 * 0.015 - kAngleWrap, 1e-9);
  EXPECT_GT(state_->ring_angle_fast, 0.0);
  EXPECT_LE(state_->ring_angle_fast, kAngleWrap);
}

TEST_F(SceneTest, Scene3EndsOnThe171stFrameOnTheGridPictureAlone) {
  open(kStep1_5);
  run_scene_3(state_);
  EXPECT_EQ(harness_.frames, 171);
  FrameBuffer grid_picture;
  grid_render(state_->grid, &grid_picture);
  draw_grid_overlays(state_, &grid_picture);
  EXPECT_TRUE(frames_equal(harness_.shown, grid_picture));
  EXPECT_NEAR(state_->grid_angle_slow, 171 * 0.015, 1e-9);
  EXPECT_NEAR(state_->grid_angle_fast, 171 * 0.03, 1e-9);
}

// 17 ms is a step of 1.02, which a float does not hold exactly: the grid
// angles of scene 3 follow the float, scene 4's the double.
TEST_F(SceneTest, GridAnglesOfScene3FollowTheFloatStep) {
  close_after_frame(10);
  open(17);
  run_scene_3(state_);
  const double step = 17 * 0.06;
  const double float_step = static_cast<float>(step);
  ASSERT_NE(step, float_step);
  double with_float = 0;
  double with_double = 0;
  for (int i = 0; i < 10; ++i) {
    with_float = with_float + 0.02 * float_step;
    with_double = with_double + 0.02 * step;
  }
  EXPECT_EQ(state_->grid_angle_fast, with_float);
  EXPECT_NE(state_->grid_angle_fast, with_double);
  EXPECT_EQ(g_frame_step, static_cast<float>(step));
}

// Every frame of scene 4 is matched against the picture of each period for
// the grid as that frame laid it out.
struct Scene4Trace {
  std::vector<int32_t> periods;  // per frame; 4 for a fade frame
  int32_t fade_frames = 0;
  int32_t mismatches = 0;
};

void scene_4_trace(const DemoState* state, double step, ShowHarness& harness, Scene4Trace* trace) {
  const uint32_t last = trace->periods.empty() ? 0 : trace->periods.back();
  FrameBuffer expected;
  for (uint32_t period = last; period <= 4; ++period) {
    int32_t lev = 0;
    if (period == 4) {
      const double fade = (trace->fade_frames + 1) * step;
      lev = fade >= 255 ? 255 : static_cast<int32_t>(fade);
    }
    scene_4_expected_picture(state, period, lev, &expected);
    if (frames_equal(harness.shown, expected)) {
      trace->periods.push_back(static_cast<int32_t>(period));
      if (period == 4) ++trace->fade_frames;
      return;
    }
  }
  trace->periods.push_back(-1);
  ++trace->mismatches;
}

int32_t first_frame_of(const Scene4Trace& trace, int32_t period) {
  for (size_t i = 0; i < trace.periods.size(); ++i) {
    if (trace.periods[i] == period) return static_cast<int32_t>(i) + 1;
  }
  return -1;
}

TEST_F(SceneTest, Scene4EntersPeriod1OnThe427thFrameAndFadesOutIn170) {
  Scene4Trace trace;
  harness_.on_frame = [&](ShowHarness& h, int32_t) { scene_4_trace(state_, 1.5, h, &trace); };
  open(kStep1_5);
  run_scene_4(state_);
  EXPECT_EQ(trace.mismatches, 0);
  // After 426 frames the timer is exactly 320, which does not wrap.
  EXPECT_EQ(first_frame_of(trace, 1), 427);
  EXPECT_LT(first_frame_of(trace, 1), first_frame_of(trace, 2));
  EXPECT_LT(first_frame_of(trace, 2), first_frame_of(trace, 3));
  EXPECT_LT(first_frame_of(trace, 3), first_frame_of(trace, 4));
  // The fade reaches exactly 255 on its 170th frame and ends the show there.
  EXPECT_EQ(trace.fade_frames, 170);
  EXPECT_EQ(harness_.frames, first_frame_of(trace, 4) + 169);
  EXPECT_EQ(g_quit, 1);
  EXPECT_TRUE(frame_is_black(harness_.shown));
}

// The first frame of scene 4 continues scene 3's last: same layout and
// overlays, the grid angles moved on by one step.
TEST_F(SceneTest, Scene4ContinuesTheGridOfScene3) {
  open(kStep1_5);
  run_scene_3(state_);
  const double slow = state_->grid_angle_slow;
  const double fast = state_->grid_angle_fast;
  FrameBuffer expected;
  grid_layout_scene_waves(state_, slow + 0.01 * 1.5, fast + 0.02 * 1.5);
  grid_render(state_->grid, &expected);
  draw_grid_overlays(state_, &expected);
  harness_.on_frame = [](ShowHarness&, int32_t) { g_quit = 1; };
  run_scene_4(state_);
  EXPECT_TRUE(frames_equal(harness_.shown, expected));
}

// A step of 0: the song time did not move, the picture does not change.
TEST_F(SceneTest, AStepOf0PresentsTheSamePictureAgain) {
  void (*const scenes[])(DemoState*) = {run_scene_1, run_scene_2, run_scene_3, run_scene_4};
  for (int scene = 0; scene < 4; ++scene) {
    SCOPED_TRACE(testing::Message() << "scene " << scene + 1);
    std::vector<uint64_t> hashes;
    harness_ = ShowHarness{};
    harness_.on_frame = [&](ShowHarness& h, int32_t) { hashes.push_back(frame_hash(&h.shown)); };
    harness_.messages = {{3, kMessageClose}};
    open(0);
    state_->ring_angle_slow = 1.0;
    state_->grid_angle_slow = 2.0;
    scenes[scene](state_);
    ASSERT_EQ(hashes.size(), 3u);
    EXPECT_EQ(hashes[0], hashes[1]);
    EXPECT_EQ(hashes[1], hashes[2]);
    show_harness_close(&harness_);
  }
}

TEST_F(SceneTest, AFirstFrameWithAStepOf0PutsBothRingCentresAt320_120) {
  harness_.messages = {{1, kMessageClose}};
  open(0);
  run_scene_2(state_);
  FrameBuffer expected;
  draw_rings(320, 120, 320, 120, kRingColour1, kRingColour2, kRingColour3, &expected);
  const Image* image_1 = state_->images[kImageTitle];
  const Image* image_2 = state_->images[kImageSubtitle];
  blit_tinted_mask(image_1, 101, 6, 0, &expected);
  blit_rgba_image(image_2, 51, 66, &expected);
  EXPECT_EQ(image_centred_left(image_1, 160), 101);
  EXPECT_EQ(image_centred_top(image_2, 85), 66);
  EXPECT_TRUE(frames_equal(harness_.shown, expected));
}

// 100 s of song time per frame: each phase ends at once, a fade is clamped,
// the period moves on by one a frame, an angle sheds one W a frame.
TEST_F(SceneTest, AHugeStepEndsAPhaseAtOnceAndAdvancesThePeriodByOne) {
  constexpr int32_t kHugeMs = 100000;
  constexpr double kHuge = kHugeMs * 0.06;
  int32_t scene_frames[4] = {0, 0, 0, 0};
  int32_t scene = 0;
  Scene4Trace trace;
  harness_.on_frame = [&](ShowHarness& h, int32_t) {
    ++scene_frames[scene];
    if (scene == 3) scene_4_trace(state_, kHuge, h, &trace);
  };
  open(kHugeMs);
  run_scene_1(state_);
  EXPECT_EQ(state_->ring_angle_slow, 0.01 * kHuge - kAngleWrap);  // still above W
  EXPECT_GT(state_->ring_angle_slow, kAngleWrap);
  scene = 1;
  run_scene_2(state_);
  scene = 2;
  run_scene_3(state_);
  scene = 3;
  run_scene_4(state_);
  EXPECT_EQ(scene_frames[0], 2);
  EXPECT_EQ(scene_frames[1], 1);
  EXPECT_EQ(scene_frames[2], 1);
  EXPECT_EQ(trace.mismatches, 0);
  EXPECT_EQ(trace.periods, (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_TRUE(frame_is_black(harness_.shown));
  EXPECT_EQ(g_quit, 1);
}

// The window is destroyed after frame n: the frame in which the message is
// seen is the last, the remaining scenes do not start, the angles reached so
// far are stored. Scene frames at step 1.5: scene 1 1..512, scene 2
// 513..832, scene 3 833..1003, scene 4 from 1004.
struct DestroyCase {
  const char* where;
  int32_t after_frame;
  bool ring_angles_moved;
  bool grid_angles_moved;
  int32_t last_period;  // of scene 4, -1 when scene 4 did not run
};

class DestroyTest : public SceneTest, public ::testing::WithParamInterface<DestroyCase> {};

TEST_P(DestroyTest, EndsAfterTheFrameInWhichTheWindowWasDestroyed) {
  const DestroyCase& c = GetParam();
  Scene4Trace trace;
  harness_.on_frame = [&](ShowHarness& h, int32_t frame) {
    if (frame > 1003) scene_4_trace(state_, 1.5, h, &trace);
  };
  close_after_frame(c.after_frame);
  open(kStep1_5);
  show_run_scenes(state_);
  EXPECT_EQ(g_quit, 1);
  EXPECT_EQ(harness_.frames, c.after_frame);
  EXPECT_EQ(state_->ring_angle_slow != 0, c.ring_angles_moved);
  EXPECT_EQ(state_->grid_angle_slow != 0, c.grid_angles_moved);
  if (c.last_period < 0) {
    EXPECT_TRUE(trace.periods.empty());
  } else {
    EXPECT_EQ(trace.mismatches, 0);
    ASSERT_FALSE(trace.periods.empty());
    EXPECT_EQ(trace.periods.back(), c.last_period);
    EXPECT_FALSE(frame_is_black(harness_.shown));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, DestroyTest,
    ::testing::Values(DestroyCase{"scene 1, first phase", 100, false, false, -1},
                      DestroyCase{"scene 1, last frame of the first phase", 341, false, false, -1},
                      DestroyCase{"scene 1, second phase", 400, true, false, -1},
                      DestroyCase{"scene 2", 600, true, false, -1},
                      DestroyCase{"scene 3", 900, true, true, -1},
                      DestroyCase{"scene 4, period 0", 1100, true, true, 0},
                      DestroyCase{"scene 4, period 1", 1003 + 500, true, true, 1},
                      DestroyCase{"scene 4, period 3", 1003 + 1500, true, true, 3}),
    [](const ::testing::TestParamInfo<DestroyCase>& param_info) {
      std::string name = param_info.param.where;
      for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

}  // namespace
