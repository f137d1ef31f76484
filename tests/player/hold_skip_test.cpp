// Holding the songs while the device plays, and moving a song on without
// mixing while held: what a person's pause and seek stand on. On the virtual
// device, which moves only when the test advances it (suite ThreadsHold, also
// run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/audio_device.h"
#include "player/memory_stream.h"
#include "player/player.h"
#include "tests/support/test_modules.h"

namespace {

constexpr int32_t kRate = 44100;
constexpr int32_t kBlock = 884;

// One channel, a new note on every row: no two stretches sound alike, and
// the looping square never falls silent for a block.
std::vector<uint8_t> rising_module() {
  XmModuleLayout m = xm_square_module(1, {0, 1}, 2, 64);
  for (int32_t p = 0; p < 2; ++p) {
    for (int32_t r = 0; r < 64; ++r) {
      xm_cell(m.patterns[size_t(p)], 1, r, 0) = {uint8_t(13 + (p * 64 + r) % 72), 1, 0, 0, 0};
    }
  }
  return xm_write(m);
}

bool silent(const std::vector<int16_t>& pcm) {
  return std::all_of(pcm.begin(), pcm.end(), [](int16_t v) { return v == 0; });
}

class ThreadsHold : public ::testing::Test {
 protected:
  void SetUp() override {
    bytes_ = rising_module();
    memory_stream_install(bytes_.data(), static_cast<int32_t>(bytes_.size()));
    // The whole song, rendered without a device.
    ASSERT_TRUE(player_open_offline(kRate));
    Song* song = song_load("rising", nullptr);
    ASSERT_NE(song, nullptr);
    song_play(song);
    render_.resize(size_t(2 * kBlock * kBlocks));
    ASSERT_TRUE(player_render(render_.data(), kBlock * kBlocks));
    song_free(song);
    player_close();
    audio_device_use_virtual(true);
    player_set_buffer_ms(40);  // four blocks
    ASSERT_TRUE(player_open(kRate));
  }
  void TearDown() override {
    player_close();
    player_set_buffer_ms(200);
    audio_device_use_virtual(false);
  }

  // The device plays one block; what it played.
  std::vector<int16_t> play_block() {
    std::vector<int16_t> pcm(2 * kBlock);
    EXPECT_TRUE(player_advance_device(kBlock, pcm.data()));
    player_wait_caught_up();
    return pcm;
  }

  // The device plays `blocks` blocks; what it played, silent blocks left out.
  void play_heard(int32_t blocks, std::vector<int16_t>* heard) {
    for (int32_t b = 0; b < blocks; ++b) {
      const std::vector<int16_t> pcm = play_block();
      if (!silent(pcm)) heard->insert(heard->end(), pcm.begin(), pcm.end());
    }
  }

  bool render_at(const std::vector<int16_t>& heard, int64_t frame) const {
    if (frame * 2 + int64_t(heard.size()) > int64_t(render_.size())) return false;
    return std::equal(heard.begin(), heard.end(), render_.begin() + frame * 2);
  }

  static constexpr int32_t kBlocks = 600;  // 12 s
  std::vector<uint8_t> bytes_;
  std::vector<int16_t> render_;
};

TEST_F(ThreadsHold, AHeldSongIsSilentAndGoesOnWhereItWas) {
  Song* song = song_load("rising", nullptr);
  ASSERT_NE(song, nullptr);
  song_play(song);
  std::vector<int16_t> heard;
  play_heard(30, &heard);
  player_set_held(true);
  EXPECT_TRUE(player_held());
  const int32_t time_held = song_time_ms(song);
  // The blocks mixed before the hold still sound, then nothing.
  play_heard(4, &heard);
  for (int32_t b = 0; b < 20; ++b) EXPECT_TRUE(silent(play_block()));
  EXPECT_EQ(song_time_ms(song), time_held);
  player_set_held(false);
  play_heard(30, &heard);
  ASSERT_GT(heard.size(), size_t(2 * kBlock * 50));
  EXPECT_TRUE(render_at(heard, 0));
  song_free(song);
}

TEST_F(ThreadsHold, ASongStartedAgainAndMovedOnSoundsAsTheRenderThere) {
  Song* song = song_load("rising", nullptr);
  ASSERT_NE(song, nullptr);
  song_play(song);
  // Back to the start (where voices left sounding would show most) and on.
  for (const int64_t target : {int64_t{0}, int64_t{300}, int64_t{20}}) {
    SCOPED_TRACE(target);
    std::vector<int16_t> before;
    play_heard(50, &before);
    // Moving on is refused unless held: the thread could be filling.
    EXPECT_FALSE(player_skip(kBlock));
    player_set_held(true);
    play_heard(4, &before);                 // what was mixed before the hold
    EXPECT_FALSE(player_skip(kBlock + 1));  // whole blocks only
    song_stop(song);
    song_free(song);
    // Voices as a fresh player has them, a fresh load, and on to the target.
    player_voices_reset();
    song = song_load("rising", nullptr);
    ASSERT_NE(song, nullptr);
    song_play(song);
    ASSERT_TRUE(player_skip(target * kBlock));
    player_set_held(false);
    std::vector<int16_t> heard;
    play_heard(100, &heard);  // silent until the thread's first fill is reached
    ASSERT_GT(heard.size(), size_t(2 * kBlock * 90));
    EXPECT_TRUE(render_at(heard, target * kBlock));
  }
  song_free(song);
}

// Without a device: the pass tracker told to play on, then to end.
TEST(SongPassEndless, PlaysOnThenEndsWithThePassUnderWay) {
  const std::vector<uint8_t> bytes = rising_module();
  memory_stream_install(bytes.data(), static_cast<int32_t>(bytes.size()));
  ASSERT_TRUE(player_open_offline(kRate));
  Song* song = song_load("rising", nullptr);
  ASSERT_NE(song, nullptr);
  const uint64_t pass = song_measure(song, 1, uint64_t(kRate) * 60).frames;  // 128 rows
  song_free(song);
  song = song_load("rising", nullptr);
  ASSERT_NE(song, nullptr);
  song_play(song);
  song_pass_begin(song, 1);
  song_pass_set_endless(true);
  const int64_t blocks = int64_t(pass) / kBlock;
  ASSERT_TRUE(player_render_skip((blocks * 5 / 2) * kBlock));  // two passes and a half
  SongPassState state = song_pass_state();
  EXPECT_FALSE(state.finished);
  EXPECT_EQ(state.passes_done, 2);
  song_pass_set_endless(false);
  ASSERT_TRUE(player_render_skip(blocks * kBlock));
  state = song_pass_state();
  EXPECT_TRUE(state.finished);
  EXPECT_EQ(state.passes_done, 3);
  EXPECT_EQ(state.end_frame, 3 * pass);
  // Levels: a voice the song drives and one it does not.
  uint8_t left[2] = {};
  uint8_t right[2] = {};
  song_pass_begin(song, 0);
  song_play(song);
  ASSERT_TRUE(player_render_skip(kBlock));
  player_voice_levels(2, left, right);
  EXPECT_GT(int32_t(left[0]) + int32_t(right[0]), 0);
  EXPECT_EQ(int32_t(left[1]) + int32_t(right[1]), 0);
  song_free(song);
  player_close();
}

}  // namespace
