// Blend rule, blits and crossfade: exact values, clipping at every edge, and
// the fast forms against the plain per-pixel ones.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "render/image.h"
#include "tests/render/render_test_frames.h"

namespace {

// Per channel floor(p * (256 - w) / 256) + floor(q * (w + 1) / 256), written
// out one channel at a time.
uint32_t blend_by_channel(uint32_t p, uint32_t q, uint32_t w) {
  uint32_t out = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const uint32_t pc = (p >> shift) & 0xFF;
    const uint32_t qc = (q >> shift) & 0xFF;
    // Only shifts 0, 8 and 16 are taken, so the top byte of the result stays zero. Each channel is
    // at most floor(255 * 257 / 256) = 255, because the two weights always add up to 257, so no
    // channel carries into the next. For example, 255 over 0 at w = 128 gives 255 * 128 / 256 =
    // 127 (0x7F) plus 0.
    out |= (pc * (256 - w) / 256 + qc * (w + 1) / 256) << shift;
  }
  return out;
}

// One row of the known-value table: the two pixels, the weight and the exact result.
struct BlendCase {
  uint32_t p, q, w, expected;
};

TEST(BlendPixel, KnownValues) {
  const BlendCase cases[] = {
      {0x00FFFF00, 0x000080FF, 0, 0x00FFFF00},    // weight 0 gives p exactly
      {0x00FFFF00, 0x000080FF, 255, 0x000080FF},  // weight 255 gives q exactly
      {0xFFFFFF00, 0xFF0080FF, 0, 0x00FFFF00},    // top bytes play no role
      {0xFFFFFF00, 0xFF0080FF, 255, 0x000080FF},
      {0x00010101, 0x00010101, 100, 0x00000000},  // both fractions dropped
      {0x00000000, 0x00FFFFFF, 128, 0x00808080},  // 255 * 129 / 256 = 128.5
      {0x00FFFFFF, 0x00000000, 128, 0x007F7F7F},  // 255 * 128 / 256 = 127.5
      {0x00FFFFFF, 0x00FFFFFF, 0, 0x00FFFFFF},
      {0x00FFFFFF, 0x00FFFFFF, 127, 0x00FFFFFF},
      {0x007F7F7F, 0x007F7F7F, 1, 0x007E7E7E},  // a colour with itself may lose one
  };
  for (const BlendCase& c : cases) {
    EXPECT_EQ(blend_pixel(c.p, c.q, c.w), c.expected)
        << std::hex << "p=" << c.p << " q=" << c.q << " w=" << std::dec << c.w;
  }
}

TEST(BlendPixel, EveryChannelIsTheSumOfTwoFloors) {
  std::mt19937 rng(1);
  // p and q come straight from the generator with their top bytes set, so this also checks that
  // blend_pixel drops the top byte just as blend_by_channel does.
  for (int n = 0; n < 200000; ++n) {
    const auto p = static_cast<uint32_t>(rng()), q = static_cast<uint32_t>(rng());
    // Weights are kept to 0..255, the range the blend takes.
    const auto w = static_cast<uint32_t>(rng() & 0xFF);
    ASSERT_EQ(blend_pixel(p, q, w), blend_by_channel(p, q, w))
        << std::hex << "p=" << p << " q=" << q << " w=" << w;
  }
  // Weight 0 gives 255 + 0 and weight 255 gives 0 + 255; this loop checks that white over white
  // stays white at every weight in between.
  for (uint32_t w = 0; w < 256; ++w) EXPECT_EQ(blend_pixel(0x00FFFFFF, 0x00FFFFFF, w), 0x00FFFFFFu);
}

// A picture of either kind with its pixels, and blits to place it.
struct TestImage {
  std::vector<uint8_t> bytes;
  // image points into bytes, so the two must travel together. Returning by value moves the vector,
  // and a moved vector keeps its buffer.
  Image image;
};

TestImage image_random_mask(uint32_t width, uint32_t height, std::mt19937* rng) {
  TestImage t;
  // The size is widened to size_t before the multiply, so large sizes cannot wrap in 32 bits.
  t.bytes.resize(size_t{width} * height);
  for (uint8_t& b : t.bytes) {
    // Many fully covered and fully clear pixels, as real masks have.
    const uint32_t r = (*rng)() % 4;
    b = r == 0 ? 0 : r == 1 ? 255 : uint8_t((*rng)());
  }
  t.image = Image{width, height, t.bytes.data()};
  return t;
}

TestImage image_random_rgba(uint32_t width, uint32_t height, std::mt19937* rng) {
  TestImage t;
  t.bytes.resize(size_t{width} * height * 4);
  for (size_t i = 0; i < t.bytes.size(); ++i) t.bytes[i] = uint8_t((*rng)());
  // Byte 3 of every 16 is the alpha byte of the first of each four pixels, and byte 7 that of the
  // second, so each group holds at least one clear and one opaque pixel.
  for (size_t i = 3; i < t.bytes.size(); i += 16) t.bytes[i] = 0;    // some clear
  for (size_t i = 7; i < t.bytes.size(); i += 16) t.bytes[i] = 255;  // some opaque
  t.image = Image{width, height, t.bytes.data()};
  return t;
}

// The blit written the slow obvious way: every image pixel, drawn where it
// lands inside the frame.
enum class BlitKind { kMask, kRgba };

void blit_by_pixel(BlitKind kind, const Image& image, int32_t x, int32_t y, uint32_t colour,
                   FrameBuffer* frame) {
  // The positions are 64-bit, so x + col cannot overflow when x is INT32_MIN or near INT32_MAX.
  for (int64_t row = 0; row < image.height; ++row) {
    for (int64_t col = 0; col < image.width; ++col) {
      const int64_t fx = x + col, fy = y + row;
      // Pixels that land outside the frame are skipped one by one, which is the clipping the fast
      // forms must reproduce.
      if (fx < 0 || fx >= kFrameWidth || fy < 0 || fy >= kFrameHeight) continue;
      uint32_t& dst = frame->pixels[fy * kFrameWidth + fx];
      const size_t at = size_t(row * image.width + col);
      if (kind == BlitKind::kMask) {
        // The mask byte is the blend weight towards the colour, so 0 keeps the frame and 255
        // paints the colour.
        dst = blend_pixel(dst, colour, static_cast<const uint8_t*>(image.pixels)[at]);
      } else {
        uint32_t s;
        std::memcpy(&s, static_cast<const uint8_t*>(image.pixels) + at * 4, 4);
        // Swaps the low byte and byte 2 of the word, leaving G and alpha in place. For example,
        // 0xFF332211 becomes 0xFF112233, and blend_pixel ignores the top byte.
        const uint32_t swapped = (s & 0xFF00FF00) | ((s & 0xFF) << 16) | ((s >> 16) & 0xFF);
        // The alpha in the top byte is the weight.
        dst = blend_pixel(dst, swapped, s >> 24);
      }
    }
  }
}

struct Placement {
  int32_t x, y;
  const char* what;
};

// An image of 37 x 23 (odd, so rows end off the groups of four) in every
// position that cuts it differently.
constexpr uint32_t kImgW = 37, kImgH = 23;
// The extreme entries at the end test the blits' clipping arithmetic rather than what they draw,
// since nothing lands in the frame.
const Placement kPlacements[] = {
    {0, 0, "top-left corner"},
    {141, 100, "inside"},
    {319, 0, "one column at the right edge"},
    {320, 0, "just past the right edge"},
    {0, 239, "one row at the bottom edge"},
    {0, 240, "just past the bottom edge"},
    {320 - 37, 240 - 23, "flush with the bottom-right corner"},
    {300, 230, "cut at the right and bottom"},
    {-10, 5, "cut at the left"},
    {5, -10, "cut at the top"},
    {-36, -22, "one pixel left at the top-left"},
    {-37, 0, "wholly left of the frame"},
    {0, -23, "wholly above the frame"},
    {-1000000, -1000000, "far up and left"},
    {INT32_MIN, 0, "most negative x"},
    {0, INT32_MAX, "largest y"},
};

class BlitTest : public testing::TestWithParam<BlitKind> {
 protected:
  void run(const Image& image, int32_t x, int32_t y, uint32_t colour, const char* what) {
    // The seed comes from the position, so each placement gets its own background but every run
    // repeats it. Negative coordinates wrap harmlessly in the unsigned cast.
    std::mt19937 rng(uint32_t(x) * 31u + uint32_t(y));
    auto before = frame_new();
    frame_fill_random(before.get(), &rng);
    // The three results all start from copies of one background, so any difference between them
    // comes from the blits alone.
    auto expected = frame_new();
    *expected = *before;
    blit_by_pixel(GetParam(), image, x, y, colour, expected.get());
    auto fast = frame_new();
    *fast = *before;
    auto reference = frame_new();
    *reference = *before;
    if (GetParam() == BlitKind::kMask) {
      blit_tinted_mask(&image, x, y, colour, fast.get());
      blit_tinted_mask_reference(&image, x, y, colour, reference.get());
    } else {
      blit_rgba_image(&image, x, y, fast.get());
      blit_rgba_image_reference(&image, x, y, reference.get());
    }
    // Both the reference and the fast blit are held to the per-pixel blit, so a shared fault in
    // the two library forms still shows.
    EXPECT_TRUE(frames_equal(*expected, *reference)) << "reference, " << what;
    EXPECT_TRUE(frames_equal(*expected, *fast)) << "fast, " << what;
  }

  TestImage make_image(uint32_t width, uint32_t height, std::mt19937* rng) {
    return GetParam() == BlitKind::kMask ? image_random_mask(width, height, rng)
                                         : image_random_rgba(width, height, rng);
  }
};

TEST_P(BlitTest, ClipsAtEveryEdge) {
  std::mt19937 rng(2);
  const TestImage t = make_image(kImgW, kImgH, &rng);
  for (const Placement& p : kPlacements) run(t.image, p.x, p.y, 0x00C08040, p.what);
}

TEST_P(BlitTest, FastFormMatchesOnRandomImagesAndPlaces) {
  std::mt19937 rng(3);
  for (int n = 0; n < 60; ++n) {
    // Sizes of up to 340 by 260 can be wider or taller than the 320 by 240 frame. Offsets of -350
    // to 349 and -270 to 269 let images overhang on every side.
    const uint32_t width = static_cast<uint32_t>(1 + rng() % 340),
                   height = static_cast<uint32_t>(1 + rng() % 260);
    const TestImage t = make_image(width, height, &rng);
    const int32_t x = int32_t(rng() % 700) - 350, y = int32_t(rng() % 540) - 270;
    run(t.image, x, y, static_cast<uint32_t>(rng()), "random");
  }
  // An image the size of the frame, placed at the origin, covers every pixel and needs no
  // clipping.
  const TestImage full = make_image(kFrameWidth, kFrameHeight, &rng);
  run(full.image, 0, 0, 0x00FFFFFF, "whole frame");
}

INSTANTIATE_TEST_SUITE_P(Kinds, BlitTest, testing::Values(BlitKind::kMask, BlitKind::kRgba),
                         [](const testing::TestParamInfo<BlitKind>& param_info) {
                           // The names give each instantiated test a readable suffix instead of an
                           // index.
                           return param_info.param == BlitKind::kMask ? "Mask" : "Rgba";
                         });

// One row of five equal pixels drawn at (0, 0) over a frame of one colour: the
// result must be the same in all five (four in a group and one after it).
struct PixelCase {
  // For a mask only the low byte is used, through the uint8_t cast.
  uint32_t source;  // mask byte, or RGBA word as it lies in memory
  uint32_t frame;
  uint32_t expected;
  const char* what;
};

template <typename Draw>
void expect_row_of_five(const PixelCase& c, Draw draw) {
  auto frame = frame_new();
  std::fill(std::begin(frame->pixels), std::end(frame->pixels), c.frame);
  draw(frame.get());
  for (int32_t x = 0; x < 5; ++x)
    EXPECT_EQ(frame_at(*frame, x, 0), c.expected) << c.what << " x=" << x;
  // Pixel 5 of row 0 and pixel 0 of row 1 must keep the frame's colour, which catches a blit that
  // writes past its row or its image.
  EXPECT_EQ(frame_at(*frame, 5, 0), c.frame) << c.what;
  EXPECT_EQ(frame_at(*frame, 0, 1), c.frame) << c.what;
}

TEST(BlitTintedMask, CoverageExtremes) {
  const uint32_t colour = 0xAB345678;  // top byte ignored
  const PixelCase cases[] = {
      {255, 0x00102030, 0x00345678, "coverage 255 paints the colour"},
      {0, 0x00102030, 0x00102030, "coverage 0 keeps the frame"},
      {128, 0x00000000, blend_pixel(0, colour, 128), "half"},
  };
  for (const PixelCase& c : cases) {
    std::vector<uint8_t> mask(5, uint8_t(c.source));
    const Image image{5, 1, mask.data()};
    // Both forms run on the same cases, so the fast one gets no laxer check.
    expect_row_of_five(c, [&](FrameBuffer* f) { blit_tinted_mask(&image, 0, 0, colour, f); });
    expect_row_of_five(
        c, [&](FrameBuffer* f) { blit_tinted_mask_reference(&image, 0, 0, colour, f); });
  }
}

TEST(BlitRgbaImage, ByteOrderAndAlpha) {
  const PixelCase cases[] = {
      {0xFF0000FF, 0x00123456, 0x00FF0000, "opaque red byte draws frame red"},
      {0xFF332211, 0x00123456, 0x00112233, "bytes R G B A become 0x00RRGGBB"},
      {0x00FFFFFF, 0x00123456, 0x00123456, "alpha 0 keeps the frame"},
      {0x80FFFFFF, 0x00000000, 0x00808080, "alpha 128 over black: 255 * 129 / 256"},
  };
  for (const PixelCase& c : cases) {
    // The words are stored whole, so in memory they lie as the host's byte order puts them, which
    // is what the case texts describe.
    std::vector<uint32_t> words(5, c.source);
    const Image image{5, 1, words.data()};
    expect_row_of_five(c, [&](FrameBuffer* f) { blit_rgba_image(&image, 0, 0, f); });
    expect_row_of_five(c, [&](FrameBuffer* f) { blit_rgba_image_reference(&image, 0, 0, f); });
  }
}

TEST(BlitRgbaImage, LaterBlitsComposeOverEarlierOnes) {
  std::vector<uint32_t> half(4, 0x80FFFFFF);
  const Image image{4, 1, half.data()};
  auto frame = frame_new();
  std::fill(std::begin(frame->pixels), std::end(frame->pixels), 0u);
  // Each blit reads the frame it writes, so the second one starts from the first's result and not
  // from black.
  blit_rgba_image(&image, 0, 0, frame.get());
  blit_rgba_image(&image, 0, 0, frame.get());
  // Black, then 0x80 after the first (255 * 129 / 256), then 64 + 128.
  EXPECT_EQ(frame_at(*frame, 0, 0), 0x00C0C0C0u);
}

class CrossfadeTest : public testing::Test {
 protected:
  void SetUp() override {
    std::mt19937 rng(4);
    // from is filled before to from one generator, so both frames are fixed by seed 4.
    for (auto* f : {from.get(), to.get()}) {
      for (uint32_t& p : f->pixels) p = static_cast<uint32_t>(rng());  // top bytes set too
    }
  }
  std::unique_ptr<FrameBuffer> from = frame_new(), to = frame_new();
};

TEST_F(CrossfadeTest, EndLevelsCopyAnInputWithoutItsTopByte) {
  auto out = frame_new();
  auto expected = frame_new();
  // At level 0 each channel is p * 256 / 256 + q * 1 / 256, and q * 1 / 256 is 0 for any byte, so
  // the output is from's colour exactly.
  for (int32_t i = 0; i < kFramePixels; ++i) expected->pixels[i] = from->pixels[i] & 0x00FFFFFF;
  crossfade_frames(from.get(), to.get(), 0, out.get());
  EXPECT_TRUE(frames_equal(*expected, *out)) << "level 0";
  for (int32_t i = 0; i < kFramePixels; ++i) expected->pixels[i] = to->pixels[i] & 0x00FFFFFF;
  // At level 255 the weights become 1 and 256, so to's colour comes through unchanged.
  crossfade_frames(from.get(), to.get(), 255, out.get());
  EXPECT_TRUE(frames_equal(*expected, *out)) << "level 255";
}

TEST_F(CrossfadeTest, FastFormMatchesAtEveryLevelAlsoInPlace) {
  auto expected = frame_new();
  auto out = frame_new();
  // Steps of 17 visit 16 levels, 0 and 255 included.
  for (int32_t level = 0; level < 256; level += 17) {
    crossfade_frames_reference(from.get(), to.get(), level, expected.get());
    crossfade_frames(from.get(), to.get(), level, out.get());
    ASSERT_TRUE(frames_equal(*expected, *out)) << "level " << level;

    auto in_place = frame_new();
    *in_place = *from;
    // Output and first input are one frame here. Each pixel must be read before it is overwritten,
    // or the result would differ from expected.
    crossfade_frames(in_place.get(), to.get(), level, in_place.get());
    ASSERT_TRUE(frames_equal(*expected, *in_place)) << "out = from, level " << level;
    *in_place = *to;
    // The same check with the output aliasing the second input.
    crossfade_frames(from.get(), in_place.get(), level, in_place.get());
    ASSERT_TRUE(frames_equal(*expected, *in_place)) << "out = to, level " << level;
    *in_place = *from;
    crossfade_frames_reference(in_place.get(), to.get(), level, in_place.get());
    ASSERT_TRUE(frames_equal(*expected, *in_place)) << "reference, out = from, level " << level;
  }
}

}  // namespace
