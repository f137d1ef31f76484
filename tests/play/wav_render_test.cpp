#include "tools/play/wav_render.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

constexpr int32_t kBlock = 884;
constexpr uint64_t kSecond = 44100;

// Parts begin on whole blocks at even shares, as many as the jobs allow and
// no shorter than the least part.
TEST(WavRenderPlan, PartsBeginOnWholeBlocksAtEvenShares) {
  struct Case {
    uint64_t expected;
    int32_t jobs;
    std::vector<uint64_t> begins;
  };
  const Case cases[] = {
      {100 * kSecond, 1, {0}},
      {100 * kSecond, 2, {0, 2205000 / kBlock * kBlock}},
      {15 * kSecond, 4, {0}},  // too short to share
      {35 * kSecond, 8, {0, 514500 / kBlock * kBlock, 1029000 / kBlock * kBlock}},  // 3 parts
      {0, 4, {0}},
      {20 * kSecond, 0, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.expected << " frames, " << c.jobs << " jobs");
    EXPECT_EQ(wav_render_plan(c.expected, c.jobs, kBlock, 10 * kSecond), c.begins);
  }
}

TEST(WavRenderPlan, BeginsRiseAndStayInsideTheSong) {
  for (uint64_t expected : {uint64_t{0}, uint64_t{883}, 10 * kSecond, 3600 * kSecond + 17}) {
    for (int32_t jobs = 1; jobs <= 64; jobs *= 2) {
      const std::vector<uint64_t> begins = wav_render_plan(expected, jobs, kBlock, kSecond);
      ASSERT_FALSE(begins.empty());
      EXPECT_EQ(begins[0], 0u);
      EXPECT_LE(begins.size(), size_t(jobs));
      for (size_t i = 1; i < begins.size(); ++i) {
        EXPECT_GT(begins[i], begins[i - 1]);
        EXPECT_EQ(begins[i] % kBlock, 0u);
        EXPECT_LT(begins[i], expected);
      }
    }
  }
}

}  // namespace
