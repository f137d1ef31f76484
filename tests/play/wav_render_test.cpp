#include "tools/play/wav_render.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

constexpr int32_t kBlock = 884;
constexpr uint64_t kSecond = 44100;

// Pieces are whole blocks, at least the least length asked for, and long
// enough that the most pieces a rendering has reach its limit.
TEST(WavRenderPieces, PiecesAreWholeBlocksThatReachTheLimit) {
  struct Case {
    uint64_t limit;
    uint64_t least;
    uint64_t frames;
  };
  const Case cases[] = {
      {3600 * kSecond, 5 * kSecond, (5 * kSecond + kBlock - 1) / kBlock * kBlock},
      {100, 5 * kSecond, (5 * kSecond + kBlock - 1) / kBlock * kBlock},
      {0, 0, kBlock},  // never empty
      {kWavRenderMaxPieces * 600 * kSecond, kSecond,
       (600 * kSecond + kBlock - 1) / kBlock * kBlock},  // longer pieces for a longer limit
      {kWavRenderMaxPieces * 600 * kSecond + 1, kSecond,
       (600 * kSecond + 1 + kBlock - 1) / kBlock * kBlock},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.limit << " frames, pieces of at least " << c.least);
    const uint64_t frames = wav_render_piece_frames(c.limit, kBlock, c.least);
    EXPECT_EQ(frames, c.frames);
    EXPECT_EQ(frames % kBlock, 0u);
    EXPECT_GE(frames * kWavRenderMaxPieces, c.limit);
  }
}

}  // namespace
