// Distance table and interference rings: table values, ring membership, the
// colour rule, centres one past the table, and the fast form against the
// plain one.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "render/rings.h"
#include "tests/render/render_test_frames.h"

namespace {

constexpr uint32_t kYellow = 0x00FFFF00, kOrange = 0x00FF8000, kAzure = 0x000080FF;

class RingsTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { build_distance_table(); }
};

// Integer square root by integers alone: the floor of the true distance.
int64_t distance_floor(int64_t dx, int64_t dy) {
  const int64_t n = dx * dx + dy * dy;
  int64_t r = static_cast<int64_t>(std::sqrt(static_cast<double>(n)));
  while (r * r > n) --r;
  while ((r + 1) * (r + 1) <= n) ++r;
  return r;
}

// The pattern computed without the table.
void rings_by_distance(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t c1, uint32_t c2,
                       uint32_t c3, FrameBuffer* frame) {
  for (int32_t row = 0; row < kFrameHeight; ++row) {
    for (int32_t col = 0; col < kFrameWidth; ++col) {
      const bool on1 = (distance_floor(int64_t{x1} - col, int64_t{y1} - row) & 4) != 0;
      const bool on2 = (distance_floor(int64_t{x2} - col, int64_t{y2} - row) & 4) != 0;
      uint32_t colour = on1 ? c1 : 0;
      if (on2) colour = colour == c1 ? c3 : c2;
      frame->pixels[row * kFrameWidth + col] = colour;
    }
  }
}

TEST_F(RingsTest, DistanceTableHoldsExactSquareRoots) {
  EXPECT_EQ(g_distance_table[0][0], 0.0);
  EXPECT_EQ(g_distance_table[4][3], 5.0);
  EXPECT_EQ(g_distance_table[0][319], 319.0);
  EXPECT_EQ(g_distance_table[239][0], 239.0);
  for (int32_t dy = 0; dy < kFrameHeight; ++dy) {
    for (int32_t dx = 0; dx < kFrameWidth; ++dx) {
      ASSERT_EQ(g_distance_table[dy][dx], std::sqrt(double(dx * dx + dy * dy)))
          << "dx=" << dx << " dy=" << dy;
      ASSERT_EQ(int64_t(g_distance_table[dy][dx]), distance_floor(dx, dy))
          << "dx=" << dx << " dy=" << dy;
    }
  }
}

TEST_F(RingsTest, DistancesPastTheTableAreComputed) {
  struct Case {
    uint32_t dx, dy;
    double expected;
  };
  const Case cases[] = {
      {319, 239, std::sqrt(319.0 * 319 + 239 * 239)},  // last entry of the table
      {320, 0, 320.0},                                 // a centre at x = 320 seen from column 0
      {0, 240, 240.0},                                 // a centre at y = 240 seen from row 0
      {320, 240, 400.0},
      {320, 3, std::sqrt(320.0 * 320 + 9)},
      {4000000000u, 0, 4e9},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ring_distance(c.dx, c.dy), c.expected) << "dx=" << c.dx << " dy=" << c.dy;
  }
}

TEST_F(RingsTest, RingMembershipAroundOneCentre) {
  // Both centres on one point: ring pixels are colour3, all others black.
  struct Case {
    int32_t dx, dy;
    bool on;
  };
  const Case cases[] =
      {
          {0, 0, false}, {3, 0, false},  {4, 0, true},  {7, 0, true},
          {8, 0, false}, {11, 0, false}, {12, 0, true}, {-4, 0, true},
          {0, -7, true}, {0, -8, false}, {3, 3, true},  // floor(sqrt(18)) = 4
          {3, 4, true},                                 // exactly 5
          {2, 2, false},                                // floor(sqrt(8)) = 2
      };
  auto frame = frame_new();
  for (auto draw : {draw_rings, draw_rings_reference}) {
    draw(160, 120, 160, 120, kYellow, kOrange, kAzure, frame.get());
    for (const Case& c : cases) {
      EXPECT_EQ(frame_at(*frame, 160 + c.dx, 120 + c.dy), c.on ? kAzure : 0u)
          << "dx=" << c.dx << " dy=" << c.dy;
    }
  }
}

TEST_F(RingsTest, ColourRuleComparesColourValues) {
  // Centres 100 apart on one row: pixel x on it is d1 = x - 100, d2 = 200 - x.
  struct Case {
    uint32_t c1;
    int32_t x;
    uint32_t expected;
  };
  const Case cases[] = {
      {kYellow, 104, kYellow},  // d1 4 on, d2 96 off: first alone
      {kYellow, 196, kOrange},  // d1 96 off, d2 4 on: second alone
      {kYellow, 154, kAzure},   // d1 54 on, d2 46 on: both
      {kYellow, 150, 0},        // d1 50 off, d2 50 off: neither
      {0, 196, kAzure},         // colour1 0: "colour so far" 0 equals it
      {0, 104, 0},
  };
  auto frame = frame_new();
  for (auto draw : {draw_rings, draw_rings_reference}) {
    for (const Case& c : cases) {
      draw(100, 120, 200, 120, c.c1, kOrange, kAzure, frame.get());
      EXPECT_EQ(frame_at(*frame, c.x, 120), c.expected) << "colour1=" << c.c1 << " x=" << c.x;
    }
  }
}

TEST_F(RingsTest, EveryPixelMatchesTheTrueDistanceAlsoForCentresPastTheTable) {
  struct Centres {
    int32_t x1, y1, x2, y2;
  };
  const Centres cases[] = {
      {160, 120, 40, 200}, {0, 0, 319, 239},   {320, 120, 160, 240},  // cos or sin exactly 1
      {320, 240, 0, 0},    {320, 0, 0, 240},   {-5, 250, 400, -30},   // outside the frame
      {0, 120, 320, 120},  {160, 0, 160, 240},
  };
  auto expected = frame_new();
  auto fast = frame_new();
  auto reference = frame_new();
  for (const Centres& c : cases) {
    rings_by_distance(c.x1, c.y1, c.x2, c.y2, kYellow, kOrange, kAzure, expected.get());
    draw_rings(c.x1, c.y1, c.x2, c.y2, kYellow, kOrange, kAzure, fast.get());
    draw_rings_reference(c.x1, c.y1, c.x2, c.y2, kYellow, kOrange, kAzure, reference.get());
    EXPECT_TRUE(frames_equal(*expected, *reference))
        << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2;
    EXPECT_TRUE(frames_equal(*expected, *fast))
        << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2;
  }
}

TEST_F(RingsTest, FastFormMatchesOnRandomCentresAndColours) {
  std::mt19937 rng(5);
  auto fast = frame_new();
  auto reference = frame_new();
  for (int n = 0; n < 200; ++n) {
    const auto x1 = static_cast<int32_t>(rng() % 321), y1 = static_cast<int32_t>(rng() % 241);
    const auto x2 = static_cast<int32_t>(rng() % 321), y2 = static_cast<int32_t>(rng() % 241);
    const uint32_t c1 = n % 4 == 0 ? 0 : static_cast<uint32_t>(rng());
    const auto c2 = static_cast<uint32_t>(rng()), c3 = static_cast<uint32_t>(rng());
    frame_fill_random(fast.get(), &rng);  // nothing of the old content survives
    draw_rings(x1, y1, x2, y2, c1, c2, c3, fast.get());
    draw_rings_reference(x1, y1, x2, y2, c1, c2, c3, reference.get());
    ASSERT_TRUE(frames_equal(*reference, *fast)) << x1 << "," << y1 << " " << x2 << "," << y2;
  }
}

}  // namespace
