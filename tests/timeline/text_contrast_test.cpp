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
// A few moments are allowed less than 90 %, each within a stretch where the
// scenes' own drawing rules it out whatever the pictures hold (kShortfalls,
// with the reason); there a text must keep the share it has now (kFloors).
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

// Stretches where the scenes' own drawing, not the pictures, sets how much of
// a text can stand at the ratio, each with the reason.
struct Shortfall {
  size_t text;  // index into kTexts
  double from_s, to_s;
  const char* why;
};
const char* const kWhyShading =
    "the waves layout shades the grid down to 15/256 where sx * sy = -1, and that dark patch "
    "passes under the text: with a texture of pure white the title keeps 44 % at 29.0 s and "
    "the caption 37 % at 30.0 s";
const Shortfall kShortfalls[] = {
    {0, 12.0, 14.0,
     "scene 1 crosses from the title in white on black to the title in black over the rings: "
     "every letter pixel goes from white to black and every ground pixel from black to the "
     "rings, so halfway they are alike whatever the pictures hold"},
    {0, 21.0, 21.0,
     "the two ring centres meet: the rings are azure and black alone, and the rings' colours "
     "are the scene's own, at most 3.3:1 against black letters"},
    {1, 23.0, 25.5,
     "scene 3 brings the caption in with the grid picture's weight over the rings picture: a "
     "letter pixel keeps the rest of the ring beneath it, and only those over the rings' black "
     "gaps, about a quarter, can stand at the ratio until the grid has most of the weight"},
    {0, 28.5, 33.0, kWhyShading},
    {1, 28.5, 33.0, kWhyShading},
};

// Within those stretches, the share each moment below kLegibleShare keeps
// (as measured, rounded down to a percent): a picture change that loses
// legibility there fails as it would anywhere else.
struct Floor {
  size_t text;
  double at_s;
  double least_share;
};
// clang-format off
const Floor kFloors[] = {
    // title, scene 1's crossfade
    {0, 12.0, 0.83}, {0, 12.5, 0.00}, {0, 13.0, 0.00}, {0, 13.5, 0.00}, {0, 14.0, 0.19},
    // title, the ring centres meeting
    {0, 21.0, 0.46},
    // caption, scene 3's crossfade
    {1, 23.0, 0.24}, {1, 23.5, 0.25}, {1, 24.0, 0.21}, {1, 24.5, 0.26}, {1, 25.0, 0.50},
    {1, 25.5, 0.73},
    // title, the waves layout's shading
    {0, 28.5, 0.76}, {0, 29.0, 0.31}, {0, 29.5, 0.65}, {0, 30.5, 0.42}, {0, 31.0, 0.68},
    {0, 32.0, 0.49}, {0, 32.5, 0.79}, {0, 33.0, 0.76},
    // caption, the waves layout's shading
    {1, 28.5, 0.77}, {1, 29.0, 0.59}, {1, 29.5, 0.69}, {1, 30.0, 0.31}, {1, 30.5, 0.44},
    {1, 31.0, 0.60}, {1, 31.5, 0.86}, {1, 32.0, 0.76}, {1, 33.0, 0.72},
};
// clang-format on

bool same_moment(double a, double b) {
  return std::fabs(a - b) < 1e-6;
}

const Shortfall* shortfall_at(size_t text, double seconds) {
  for (const Shortfall& s : kShortfalls)
    if (s.text == text && seconds >= s.from_s - 1e-6 && seconds <= s.to_s + 1e-6) return &s;
  return nullptr;
}

// The share a text must reach at a moment, and why when it is less than kLegibleShare.
double share_wanted(size_t text, double seconds, const char** why) {
  *why = nullptr;
  for (const Floor& f : kFloors) {
    if (f.text != text || !same_moment(f.at_s, seconds)) continue;
    const Shortfall* s = shortfall_at(text, seconds);
    if (s == nullptr) break;  // a floor with no reason: the text owes the full share
    *why = s->why;
    return f.least_share;
  }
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
