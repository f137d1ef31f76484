// The title and the caption read over whatever moves beneath them: on the
// frames of a whole run of the show, as the capture tool records them (60
// pictures a second), every half second from 11 s to 38 s, the share of each
// text's letter pixels whose contrast to the ground around them is 4.5:1 or
// more (relative luminance as the web's contrast guidelines define it).
//
// Both texts are black masks whose letters are fully inked and whose ground
// is left clear. A letter pixel is measured against the mean luminance of
// the clear pixels within 5 pixels of it (a stroke's interior, with no ground
// that near, is judged by its edges); what lies under a letter is the ground
// it is read against.
//
// A few moments are allowed less than 90 %, each for a reason of the scenes'
// drawing that no picture can change (kAllowances); there a text must still
// keep the share it has.
//
//   QUANDREL_TEXT_STILLS=DIR  writes each measured frame as DIR/text_SS.S.png.
//   QUANDREL_TEXT_TABLE=1     prints the share of every moment.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "render/frame.h"
#include "shell/virtual_show.h"
#include "tests/support/show_run.h"
#include "tests/timeline/frame_file.h"

namespace {

constexpr int32_t kPicturesPerSecond = 60;
constexpr int32_t kReach = 5;           // pixels of ground around a letter pixel
constexpr double kLegibleRatio = 4.5;   // the guidelines' ratio for body text
constexpr double kLegibleShare = 0.90;  // of a text's letter pixels

// Where the scenes draw a text and when it is on the screen. The title stays
// from scene 1 to the end of scene 4's first period (37.7 s); the caption
// comes in with scene 3 (22.75 s).
struct ShownText {
  const char* name;
  AssetImageIndex image;
  int32_t x, y;  // top-left pixel on the frame
  double from_s, to_s;
};
const ShownText kTexts[] = {
    {"title", kImageTitle, 101, 6, 11.0, 37.5},
    {"caption", kImageCaption, 53, 115, 23.0, 37.5},
};

// Moments where the scenes' own drawing, not the pictures, sets how much of a
// text can stand at the ratio; there a text must keep the share it has.
struct Allowance {
  size_t text;  // index into kTexts
  double from_s, to_s;
  double least_share;
  const char* why;
};
const Allowance kAllowances[] = {
    {0, 12.0, 14.0, 0.0,
     "scene 1 crosses from the title in white on black to the title in black over the rings: "
     "halfway the letters are as bright as their ground"},
    {1, 23.0, 25.5, 0.20,
     "scene 3 brings the caption in with the grid picture's weight; under it the rings are "
     "still at full contrast"},
    {0, 28.5, 33.0, 0.25,
     "the waves layout shades the grid down to 15/256 where sx * sy = -1, and that dark patch "
     "passes under the text"},
    {1, 28.5, 33.0, 0.20,
     "the waves layout shades the grid down to 15/256 where sx * sy = -1, and that dark patch "
     "passes under the text"},
};

// The share a text must reach at a moment, and why when it is less than kLegibleShare.
double share_wanted(size_t text, double seconds, const char** why) {
  for (const Allowance& a : kAllowances) {
    if (a.text == text && seconds >= a.from_s - 1e-9 && seconds <= a.to_s + 1e-9) {
      *why = a.why;
      return a.least_share;
    }
  }
  *why = nullptr;
  return kLegibleShare;
}

struct Moment {
  double seconds;
  double share[std::size(kTexts)];  // -1 where the text is not shown
};

double channel_linear(uint32_t value) {
  const double c = double(value) / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double pixel_luminance(uint32_t pixel) {
  return 0.2126 * channel_linear((pixel >> 16) & 0xFFu) +
         0.7152 * channel_linear((pixel >> 8) & 0xFFu) + 0.0722 * channel_linear(pixel & 0xFFu);
}

double contrast_ratio(double a, double b) {
  return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

// Share of the text's letter pixels that stand at kLegibleRatio or more
// against their ground on this frame.
double text_legible_share(const ShownText& text, const FrameBuffer& frame) {
  const AssetImage& image = kAssetImages[text.image];
  const uint8_t* mask = asset_image(text.image);
  std::vector<double> luminance(size_t(image.width) * size_t(image.height));
  for (int32_t y = 0; y < image.height; ++y)
    for (int32_t x = 0; x < image.width; ++x)
      luminance[size_t(y * image.width + x)] =
          pixel_luminance(frame.pixels[(text.y + y) * kFrameWidth + text.x + x]);
  int32_t letters = 0, legible = 0;
  for (int32_t y = 0; y < image.height; ++y) {
    for (int32_t x = 0; x < image.width; ++x) {
      if (mask[y * image.width + x] != 255) continue;
      double ground = 0.0;
      int32_t count = 0;
      for (int32_t v = std::max(0, y - kReach); v <= std::min(image.height - 1, y + kReach); ++v)
        for (int32_t u = std::max(0, x - kReach); u <= std::min(image.width - 1, x + kReach); ++u)
          if (mask[v * image.width + u] == 0) {
            ground += luminance[size_t(v * image.width + u)];
            ++count;
          }
      if (count == 0) continue;
      ++letters;
      const double ratio = contrast_ratio(luminance[size_t(y * image.width + x)], ground / count);
      legible += ratio >= kLegibleRatio;
    }
  }
  return letters > 0 ? double(legible) / letters : 0.0;
}

struct ShowFrames {
  int64_t picture = 0;  // pictures shown so far, the wait's steps included
  FrameBuffer shown{};
  std::vector<Moment> moments;
  std::string stills_dir;
};

// The moment at the start of picture `index`, if one is measured there.
void run_measure(ShowFrames* run) {
  if (run->picture % (kPicturesPerSecond / 2) != 0) return;
  const double seconds = double(run->picture) / kPicturesPerSecond;
  if (seconds < 11.0 || seconds > 38.0) return;
  Moment m{seconds, {}};
  for (size_t i = 0; i < std::size(kTexts); ++i) {
    const ShownText& t = kTexts[i];
    m.share[i] = seconds >= t.from_s && seconds <= t.to_s ? text_legible_share(t, run->shown) : -1;
  }
  run->moments.push_back(m);
  if (!run->stills_dir.empty()) {
    char name[64];
    std::snprintf(name, sizeof name, "/text_%04.1f.png", seconds);
    EXPECT_TRUE(frame_write_png(&run->shown, run->stills_dir + name));
  }
}

void run_frame(void* user, int32_t, const uint8_t* pixels, int32_t pitch) {
  auto* run = static_cast<ShowFrames*>(user);
  for (int32_t row = 0; row < kFrameHeight; ++row)
    std::memcpy(run->shown.pixels + row * kFrameWidth, pixels + row * pitch, kFrameWidth * 4);
  run_measure(run);
  ++run->picture;
}

void run_wait_step(void* user) {
  auto* run = static_cast<ShowFrames*>(user);
  run_measure(run);
  ++run->picture;
}

TEST(TextContrast, TitleAndCaptionReadOverTheMovingPictures) {
  static ShowFrames run;  // large: not on the stack
  const char* dir = std::getenv("QUANDREL_TEXT_STILLS");
  run.stills_dir = dir != nullptr ? dir : "";
  VirtualShow show{};
  show.pictures_per_second = kPicturesPerSecond;
  show.on_frame = run_frame;
  show.on_wait_step = run_wait_step;
  show.user = &run;
  ASSERT_EQ(show_run_virtual(&show), 0);
  ASSERT_EQ(run.moments.size(), 55u);

  const bool table = std::getenv("QUANDREL_TEXT_TABLE") != nullptr;
  for (const Moment& m : run.moments) {
    if (table)
      std::printf("%5.1f s: title %5.1f %%  caption %5.1f %%\n", m.seconds, 100.0 * m.share[0],
                  100.0 * m.share[1]);
    for (size_t i = 0; i < std::size(kTexts); ++i) {
      if (m.share[i] < 0) continue;
      const char* why = nullptr;
      const double wanted = share_wanted(i, m.seconds, &why);
      EXPECT_GE(m.share[i], wanted)
          << kTexts[i].name << " at " << m.seconds << " s: " << 100.0 * m.share[i]
          << " % of its letter pixels at " << kLegibleRatio << ":1 or more"
          << (why != nullptr ? std::string(" (less is allowed here: ") + why + ")" : "");
    }
  }
}

}  // namespace
