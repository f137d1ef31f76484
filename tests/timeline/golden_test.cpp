// Golden frames: hashes of presented pictures at fixed frames of a scripted
// run (40 ms of song time per frame, a step of 2.4), one or more per scene and
// period. They guard the whole picture path: assets, demo state, renderer,
// scenes and presentation.
//
//   QUANDREL_UPDATE_GOLDEN=1  prints a new table to paste below, and passes.
//   QUANDREL_WRITE_STILLS=DIR writes the stills and the strip of the docs.
//   QUANDREL_GOLDEN_OUT=DIR   where a differing frame is written (default .).

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "stage/demo_window.h"
#include "tests/timeline/frame_file.h"
#include "tests/timeline/show_harness.h"
#include "timeline/scenes.h"

namespace {

constexpr int32_t kStepMs = 40;

struct GoldenFrame {
  int32_t scene;  // 1..4
  int32_t frame;  // within the scene, from 1
  const char* what;
  const char* still;  // file name of the docs' still, or null
  uint64_t hash;
};

// clang-format off
const GoldenFrame kGoldenFrames[] = {
    {1, 1, "scene 1, first frame", nullptr, 0xc79babceb4b4ca65},
    {1, 150, "scene 1, image 1 fading in", "1_scene1_fade_in", 0xa6b2e243665aa7c0},
    {1, 213, "scene 1, image 1 at full white", nullptr, 0x35a8189df7cc9243},
    {1, 270, "scene 1, crossfade to the rings", "2_scene1_crossfade", 0xf573715be90137e6},
    {2, 100, "scene 2, the rings", "3_scene2_rings", 0xbab60edd6475a002},
    {2, 200, "scene 2, last frame", nullptr, 0x6d6e2023b5ef3b09},
    {3, 55, "scene 3, crossfade to the grid", "4_scene3_crossfade", 0xc8b9a5f2ae939089},
    {3, 107, "scene 3, last frame", nullptr, 0xb81968723baa1a44},
    {4, 1, "scene 4, first frame", nullptr, 0x4ce4abe664597088},
    {4, 130, "scene 4, period 0", "5_scene4_period0", 0x4c4e60a4cadda485},
    {4, 400, "scene 4, period 1", "6_scene4_period1", 0xcdaf8ac540d598e4},
    {4, 667, "scene 4, period 2", "7_scene4_period2", 0xf162881d953bc075},
    {4, 934, "scene 4, period 3", "8_scene4_period3", 0x8aef0757c873924a},
    {4, 1120, "scene 4, fade to black", "9_scene4_fade", 0x1b7d70e6dad3a71f},
};
// clang-format on

std::string env_or(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0' ? value : fallback;
}

struct Capture {
  int32_t scene = 0;
  int32_t scene_frames = 0;
  uint64_t hashes[std::size(kGoldenFrames)] = {};
  bool seen[std::size(kGoldenFrames)] = {};
  std::vector<FrameBuffer> frames;  // one per golden frame, in table order
};

TEST(GoldenFrames, ScriptedRunPresentsTheRecordedPictures) {
  static ShowHarness harness;  // large: not on the stack
  static Capture capture;
  capture.frames.resize(std::size(kGoldenFrames));
  harness.on_frame = [](ShowHarness& h, int32_t) {
    ++capture.scene_frames;
    for (size_t i = 0; i < std::size(kGoldenFrames); ++i) {
      if (kGoldenFrames[i].scene == capture.scene &&
          kGoldenFrames[i].frame == capture.scene_frames) {
        capture.hashes[i] = frame_hash(&h.shown);
        capture.seen[i] = true;
        capture.frames[i] = h.shown;
      }
    }
  };
  ASSERT_TRUE(show_harness_open(&harness, kStepMs));
  DemoState* state = demo_state_for_tests();
  void (*const scenes[])(DemoState*) = {run_scene_1, run_scene_2, run_scene_3, run_scene_4};
  for (int32_t scene = 1; scene <= 4 && g_quit == 0; ++scene) {
    capture.scene = scene;
    capture.scene_frames = 0;
    scenes[scene - 1](state);
  }
  show_harness_close(&harness);
  EXPECT_EQ(g_quit, 1);

  if (std::getenv("QUANDREL_UPDATE_GOLDEN") != nullptr) {
    std::printf("const GoldenFrame kGoldenFrames[] = {\n");
    for (size_t i = 0; i < std::size(kGoldenFrames); ++i) {
      const GoldenFrame& g = kGoldenFrames[i];
      std::string still = g.still != nullptr ? "\"" + std::string(g.still) + "\"" : "nullptr";
      std::printf("    {%d, %d, \"%s\", %s, 0x%016" PRIx64 "},\n", g.scene, g.frame, g.what,
                  still.c_str(), capture.hashes[i]);
    }
    std::printf("};\n");
  }

  const std::string stills_dir = env_or("QUANDREL_WRITE_STILLS", "");
  if (!stills_dir.empty()) {
    std::vector<FrameBuffer> strip;
    for (size_t i = 0; i < std::size(kGoldenFrames); ++i) {
      if (kGoldenFrames[i].still == nullptr) continue;
      const std::string path = stills_dir + "/" + kGoldenFrames[i].still + ".png";
      EXPECT_TRUE(frame_write_png(&capture.frames[i], path)) << path;
      strip.push_back(capture.frames[i]);
    }
    const std::string path = stills_dir + "/strip.png";
    EXPECT_TRUE(frames_write_png_strip(strip, 2, path)) << path;
  }

  const bool updating = std::getenv("QUANDREL_UPDATE_GOLDEN") != nullptr;
  const std::string out_dir = env_or("QUANDREL_GOLDEN_OUT", ".");
  for (size_t i = 0; i < std::size(kGoldenFrames); ++i) {
    const GoldenFrame& g = kGoldenFrames[i];
    EXPECT_TRUE(capture.seen[i]) << g.what << ": scene " << g.scene << " has no frame " << g.frame;
    if (!capture.seen[i] || updating || capture.hashes[i] == g.hash) continue;
    const std::string path = out_dir + "/golden_scene" + std::to_string(g.scene) + "_frame" +
                             std::to_string(g.frame) + ".png";
    const bool written = frame_write_png(&capture.frames[i], path);
    ADD_FAILURE() << g.what << " (scene " << g.scene << ", frame " << g.frame
                  << ") differs: hash 0x" << std::hex << capture.hashes[i] << ", recorded 0x"
                  << g.hash << std::dec
                  << (written ? "; written to " + path : "; could not write " + path);
  }
}

}  // namespace
