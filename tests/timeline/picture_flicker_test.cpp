// How hard the pictures flicker: on the frames of a whole run of the show, as
// the capture tool records them (60 pictures a second), the change from each
// frame to the next as the mean absolute difference of luma (0.299 R +
// 0.587 G + 0.114 B, 0..255) over the frame, and each frame's mean luma.
//
// The rings scene moves its two centres by up to 3.2 pixels a frame over
// rings 8 pixels apart, so much of the picture changes on every frame: that
// motion is the scene's own. What its colours set is how big each change is,
// and how dark the picture gets where the two centres meet and only the
// colour of both rings and black are left.
//
//   QUANDREL_FLICKER_TABLE=1  prints each scene's median change.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "render/frame.h"
#include "shell/virtual_show.h"
#include "tests/support/show_run.h"

namespace {

constexpr int32_t kPicturesPerSecond = 60;

// Stretches of show time well inside one scene each (the show starts with
// 2 s of black; scene 1's crossfade runs from 10.5 s, scene 2 from 14.75 s,
// scene 3 from 22.75 s and scene 4 from 27 s).
struct Stretch {
  const char* name;
  double from_s, to_s;
};
const Stretch kRingsCrossfade{"scene 1's crossfade to the rings", 10.75, 14.5};
const Stretch kRings{"scene 2, the rings", 15.0, 22.5};
const Stretch kRingsToGrid{"scene 3's crossfade to the grid", 23.0, 26.75};
const Stretch kGrid{"scene 4", 27.25, 69.5};

struct FramePicture {
  double seconds;
  double change;  // mean |luma difference| to the frame before
  double luma;    // mean luma
};

struct ShowFrames {
  int64_t picture = 0;  // pictures shown so far, the wait's steps included
  FrameBuffer shown{};
  FrameBuffer before{};
  std::vector<FramePicture> frames;
};

double pixel_luma(uint32_t p) {
  return 0.299 * double((p >> 16) & 0xFFu) + 0.587 * double((p >> 8) & 0xFFu) +
         0.114 * double(p & 0xFFu);
}

void run_frame(void* user, int32_t, const uint8_t* pixels, int32_t pitch) {
  auto* run = static_cast<ShowFrames*>(user);
  run->before = run->shown;
  for (int32_t row = 0; row < kFrameHeight; ++row)
    std::memcpy(run->shown.pixels + row * kFrameWidth, pixels + row * pitch, kFrameWidth * 4);
  double change = 0.0, luma = 0.0;
  for (int32_t i = 0; i < kFrameWidth * kFrameHeight; ++i) {
    const double now = pixel_luma(run->shown.pixels[i]);
    change += std::abs(now - pixel_luma(run->before.pixels[i]));
    luma += now;
  }
  constexpr double kPixels = kFrameWidth * kFrameHeight;
  run->frames.push_back(
      {double(run->picture) / kPicturesPerSecond, change / kPixels, luma / kPixels});
  ++run->picture;
}

void run_wait_step(void* user) {
  ++static_cast<ShowFrames*>(user)->picture;
}

const ShowFrames& show_frames() {
  static ShowFrames run;  // large: not on the stack
  static bool ran = false;
  if (!ran) {
    ran = true;
    VirtualShow show{};
    show.pictures_per_second = kPicturesPerSecond;
    show.on_frame = run_frame;
    show.on_wait_step = run_wait_step;
    show.user = &run;
    EXPECT_EQ(show_run_virtual(&show), 0);
  }
  return run;
}

std::vector<double> stretch_values(const Stretch& s, double FramePicture::*value) {
  std::vector<double> out;
  for (const FramePicture& f : show_frames().frames)
    if (f.seconds >= s.from_s && f.seconds < s.to_s) out.push_back(f.*value);
  return out;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
  return v[v.size() / 2];
}

TEST(PictureFlicker, TheRingsChangeNoMoreFromFrameToFrameThanTheyDo) {
  const bool table = std::getenv("QUANDREL_FLICKER_TABLE") != nullptr;
  for (const Stretch* s : {&kRingsCrossfade, &kRings, &kRingsToGrid, &kGrid}) {
    const std::vector<double> change = stretch_values(*s, &FramePicture::change);
    ASSERT_GT(change.size(), 100u) << s->name;
    if (table) std::printf("%-34s median change %5.1f of 255\n", s->name, median(change));
  }
  // The rings' three colours are the scene's own (yellow, orange, azure):
  // their median change is 61.9 (scene 1's crossfade 27.9, scene 3's 31.1).
  // A picture or palette change that makes them flicker harder fails here.
  EXPECT_LE(median(stretch_values(kRings, &FramePicture::change)), 62.5);
  // The grid scenes move smoothly: a few levels a frame.
  EXPECT_LE(median(stretch_values(kGrid, &FramePicture::change)), 4.0);
}

TEST(PictureFlicker, TheRingsDarkenNoFurtherWhereTheCentresMeet) {
  // Where the two centres meet, only the colour of both rings and black are
  // left for a few frames: the frame's mean luma falls from the scene's
  // median of 113.4 to 63.9 (0.56 of it), and no further.
  const std::vector<double> luma = stretch_values(kRings, &FramePicture::luma);
  ASSERT_FALSE(luma.empty());
  const double lowest = *std::min_element(luma.begin(), luma.end());
  if (std::getenv("QUANDREL_FLICKER_TABLE") != nullptr)
    std::printf("rings: mean luma median %.1f, lowest %.1f\n", median(luma), lowest);
  EXPECT_GE(lowest / median(luma), 0.56) << "lowest mean luma " << lowest;
}

}  // namespace
