// What the listener changes in the mix: muted channels move on unheard and
// come back in place, gain and stereo separation act on the mixed block, and
// the defaults leave the output as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "player/memory_stream.h"
#include "player/player.h"
#include "tests/support/test_modules.h"

namespace {

constexpr int32_t kRate = 44100;

// Two channels that sound at once: the square on channel 0, panned hard left,
// and a note a fifth up on channel 1, panned right, fading by a volume slide
// so that its ramps run while the other channel plays.
std::vector<uint8_t> two_voice_module() {
  XmModuleLayout m = xm_square_module(2, {0}, 1, 32);
  XmPatternLayout& p = m.patterns[0];
  xm_cell(p, 2, 0, 0) = {49, 1, 0, 0x08, 0x20};  // C-4, pan left
  xm_cell(p, 2, 0, 1) = {56, 1, 0, 0x08, 0xE0};  // G-4, pan right
  xm_cell(p, 2, 4, 1) = {0, 0, 0, 0x0A, 0x02};   // volume slide down
  xm_cell(p, 2, 16, 0) = {51, 1, 0x30, 0, 0};    // D-4, volume column 32
  return xm_write(m);
}

class ListeningTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bytes_ = two_voice_module();
    player_listening_reset();
  }
  void TearDown() override { player_listening_reset(); }

  // Renders the first `blocks` blocks of the module, calling `between` before
  // each block.
  template <typename Between>
  std::vector<int16_t> render(int32_t blocks, Between between) {
    memory_stream_install(bytes_.data(), static_cast<int32_t>(bytes_.size()));
    EXPECT_TRUE(player_open_offline(kRate));
    Song* song = song_load("two voices", nullptr);
    EXPECT_NE(song, nullptr);
    std::vector<int16_t> pcm;
    if (song != nullptr) {
      song_play(song);
      const int32_t frames = player_block_frames();
      pcm.resize(2 * static_cast<size_t>(frames) * static_cast<size_t>(blocks));
      for (int32_t b = 0; b < blocks; ++b) {
        between(b);
        player_render(pcm.data() + 2 * static_cast<ptrdiff_t>(b) * frames, frames);
      }
      song_stop(song);
      song_free(song);
    }
    player_close();
    return pcm;
  }
  std::vector<int16_t> render(int32_t blocks) {
    return render(blocks, [](int32_t) {});
  }

  std::vector<uint8_t> bytes_;
};

constexpr int32_t kBlocks = 60;  // 1.2 s

TEST_F(ListeningTest, MutedChannelsSumBackToTheMix) {
  const std::vector<int16_t> full = render(kBlocks);
  player_set_channel_muted(1, true);
  const std::vector<int16_t> first = render(kBlocks);
  player_set_channel_muted(1, false);
  player_set_channel_muted(0, true);
  const std::vector<int16_t> second = render(kBlocks);
  player_set_channel_muted(1, true);
  const std::vector<int16_t> none = render(kBlocks);

  ASSERT_EQ(full.size(), first.size());
  bool both_sound = false;
  for (size_t i = 0; i < full.size(); ++i) {
    // Each share is rounded on its own: the sum may be one step off.
    ASSERT_LE(std::abs(full[i] - (first[i] + second[i])), 1) << "at value " << i;
    ASSERT_EQ(none[i], 0) << "at value " << i;
    both_sound = both_sound || (first[i] != 0 && second[i] != 0);
  }
  EXPECT_TRUE(both_sound);
  EXPECT_TRUE(player_channel_muted(0));
  EXPECT_FALSE(player_channel_muted(300));
}

TEST_F(ListeningTest, UnmutedChannelComesBackInPlace) {
  const std::vector<int16_t> full = render(kBlocks);
  const std::vector<int16_t> late =
      render(kBlocks, [](int32_t block) { player_set_channel_muted(0, block < kBlocks / 2); });
  const size_t half = full.size() / 2;
  EXPECT_NE(std::vector<int16_t>(full.begin(), full.begin() + half),
            std::vector<int16_t>(late.begin(), late.begin() + half));
  EXPECT_EQ(std::vector<int16_t>(full.begin() + half, full.end()),
            std::vector<int16_t>(late.begin() + half, late.end()));
}

TEST_F(ListeningTest, GainAndStereoActOnTheMix) {
  const std::vector<int16_t> full = render(kBlocks);

  player_set_gain_db(20.0 * std::log10(0.5));
  const std::vector<int16_t> half = render(kBlocks);
  player_set_gain_db(0.0);
  player_set_stereo_separation(0);
  const std::vector<int16_t> mono = render(kBlocks);
  player_set_stereo_separation(100);
  const std::vector<int16_t> again = render(kBlocks);

  bool wide = false;
  for (size_t i = 0; i < full.size(); i += 2) {
    ASSERT_LE(std::abs(2 * half[i] - full[i]), 1) << "at value " << i;
    ASSERT_EQ(mono[i], mono[i + 1]) << "at frame " << i / 2;
    ASSERT_LE(std::abs(2 * mono[i] - (full[i] + full[i + 1])), 1) << "at frame " << i / 2;
    wide = wide || full[i] != full[i + 1];
  }
  EXPECT_TRUE(wide);
  EXPECT_EQ(again, full);  // back at the defaults, bit for bit
}

// The interpolation changes the mix, outlives closing and opening the player
// (each rendering opens and closes it), and a reset brings linear back.
TEST_F(ListeningTest, InterpolationOutlivesCloseUntilReset) {
  const std::vector<int16_t> linear = render(kBlocks);
  EXPECT_EQ(player_interpolation(), Interpolation::linear);
  for (Interpolation mode : {Interpolation::none, Interpolation::cubic, Interpolation::sinc}) {
    player_set_interpolation(mode);
    const std::vector<int16_t> first = render(kBlocks);
    EXPECT_EQ(player_interpolation(), mode);
    EXPECT_NE(first, linear) << static_cast<int>(mode);
    EXPECT_EQ(render(kBlocks), first) << static_cast<int>(mode);
  }
  player_listening_reset();
  EXPECT_EQ(render(kBlocks), linear);
}

}  // namespace
