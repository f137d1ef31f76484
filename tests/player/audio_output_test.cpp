// The audio output without a device: sizes, the fill rule, ticks at exact
// sample positions and rendering.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "player/audio_output.h"
#include "player/memory_stream.h"
#include "player/player.h"
#include "player/voice.h"
#include "tests/player/tone_song.h"

namespace {

const uint8_t kNoBytes[1] = {0};

class Output : public ::testing::Test {
 protected:
  void SetUp() override {
    memory_stream_install(kNoBytes, 0);  // player_open needs the callbacks installed
    g_frames_mixed = 0;
  }
  void TearDown() override {
    player_close();
    player_set_buffer_ms(200);
  }
};

TEST_F(Output, BufferLengthIsAMultipleOf20) {
  const int32_t cases[][2] = {{0, 20},      {19, 20}, {20, 20},  {45, 40},
                              {1000, 1000}, {-5, 20}, {999, 980}};
  for (const auto& c : cases) {
    EXPECT_TRUE(player_set_buffer_ms(c[0]));
    EXPECT_EQ(g_output_ring.buffer_ms, c[1]) << c[0] << " ms";
  }
}

TEST_F(Output, SizesFollowTheRate) {
  struct Case {
    int32_t rate;
    int32_t ms;
    int32_t block_frames;
    int32_t ring_frames;
    int32_t ramp_length;
  };
  const Case cases[] = {
      {44100, 1000, 884, 88400, 128},  // 882 frames rounded up to 884
      {48000, 1000, 960, 96000, 139},  // already a multiple of 4
      {44100, 200, 884, 17680, 128},
      {22050, 100, 444, 4440, 64},
  };
  for (const Case& c : cases) {
    player_set_buffer_ms(c.ms);
    ASSERT_TRUE(player_open_offline(c.rate));
    EXPECT_EQ(g_mix_rate, c.rate);
    EXPECT_EQ(g_output_ring.block_frames, c.block_frames) << c.rate;
    EXPECT_EQ(g_output_ring.frames, c.ring_frames) << c.rate;
    EXPECT_EQ(g_output_ring.frames / g_output_ring.block_frames, 2 * (c.ms / 20));
    EXPECT_EQ(g_ramp_length, c.ramp_length) << c.rate;
    EXPECT_EQ(g_inv_ramp_length, static_cast<float>(1.0 / c.ramp_length));
    EXPECT_EQ(g_block_fill.inv_mix_rate, static_cast<float>(1.0 / c.rate));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(g_block_fill.buffer) % 16, 0u);
    EXPECT_EQ(g_block_fill.mix, &mix_voices);
    EXPECT_EQ(g_block_fill.convert, &convert_to_pcm16);
    EXPECT_EQ(g_output_ring.write_block, 0);
    player_close();
  }
}

TEST_F(Output, OpenLinksAllVoicesInIndexOrder) {
  ASSERT_TRUE(player_open_offline(44100));
  ASSERT_NE(g_voices, nullptr);
  int32_t i = 0;
  for (ListLink* link = g_voice_list.next; link != &g_voice_list; link = link->next, ++i) {
    const Voice* v = reinterpret_cast<Voice*>(link);
    ASSERT_EQ(v, &g_voices[i]);
    EXPECT_EQ(v->index, i);
    EXPECT_EQ(v->sample, nullptr);
  }
  EXPECT_EQ(i, kVoiceCount);
  player_close();
  EXPECT_EQ(g_voices, nullptr);
  EXPECT_EQ(g_output_ring.pcm, nullptr);
  EXPECT_EQ(g_block_fill.mix, nullptr);
  EXPECT_EQ(g_voice_list.next, &g_voice_list);
  player_close();  // a close without an open player does nothing
}

TEST_F(Output, OpenRefusesWithoutStreamCallbacks) {
  player_set_stream_callbacks(nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_FALSE(player_open(44100));
  EXPECT_FALSE(player_open_offline(44100));
  EXPECT_EQ(g_voices, nullptr);
}

TEST_F(Output, OpenRecomputesTickLengthsOfListedSongs) {
  ToneSong t(0);
  t.song.bpm = 125;
  t.start();
  ASSERT_TRUE(player_open_offline(44100));
  EXPECT_EQ(t.song.samples_per_tick, 882);
  ASSERT_TRUE(player_open_offline(48000));  // a second open replaces the first
  EXPECT_EQ(t.song.samples_per_tick, 960);
  t.stop();
}

// 20 blocks (200 ms at 44100 Hz): which block may be filled while which plays.
TEST_F(Output, FillRule) {
  ASSERT_TRUE(player_open_offline(44100));
  ASSERT_EQ(g_output_ring.frames / g_output_ring.block_frames, 20);
  struct Case {
    int32_t block;
    int32_t playing;
    bool may_fill;
  };
  const Case cases[] = {
      {0, 0, false},  {1, 0, true},   {19, 0, true},                   // block 0 plays: any other
      {0, 1, true},   {1, 1, false},  {2, 1, true},    {19, 1, true},  // block 1 plays
      {4, 5, true},   {0, 5, true},   {5, 5, false},   {6, 5, false},
      {19, 5, false}, {18, 19, true}, {19, 19, false},
  };
  // The play count keeps counting across loops, far past 2^32 bytes.
  const uint64_t loops[] = {0, 1, 3, (uint64_t{1} << 40)};
  for (const Case& c : cases) {
    for (uint64_t loop : loops) {
      for (uint64_t into : {uint64_t{0}, uint64_t{883}}) {
        const uint64_t played = loop * uint64_t(g_output_ring.frames) + c.playing * 884u + into;
        EXPECT_EQ(player_block_may_fill(c.block, played), c.may_fill)
            << "block " << c.block << " while " << c.playing << " plays, loop " << loop;
      }
    }
  }
}

// Ticks fall at exact sample positions: with 882 frames per tick and blocks of
// 884, the first block is mixed in stretches of 882 and 2 frames, the next in
// 880 and 4.
TEST_F(Output, TicksFallAtExactSamplePositions) {
  ASSERT_TRUE(player_open_offline(44100));
  g_block_fill.mix = counting_mix;
  ToneSong t(882);
  t.start();
  std::vector<int16_t> pcm(2 * 884);
  ASSERT_TRUE(player_render(pcm.data(), 884));
  ASSERT_EQ(t.tick_frames, (std::vector<int64_t>{0, 882}));
  EXPECT_EQ(t.song.samples_to_tick, 880);
  // The clock advances by one rounded step per stretch.
  const double inv = g_block_fill.inv_mix_rate;
  const float after_first = static_cast<float>(882 * inv + 0.0);
  EXPECT_EQ(t.song.time_seconds, static_cast<float>(2 * inv + static_cast<double>(after_first)));
  EXPECT_NEAR(t.song.time_seconds, 0.02, 0.0001);

  ASSERT_TRUE(player_render(pcm.data(), 884));
  EXPECT_EQ(t.tick_frames, (std::vector<int64_t>{0, 882, 884 + 880}));
  EXPECT_EQ(t.song.samples_to_tick, 878);
  t.stop();
}

// A tick that changes the tempo already lasts the new length.
TEST_F(Output, TempoChangeAppliesToTheTickThatMadeIt) {
  ASSERT_TRUE(player_open_offline(44100));
  g_block_fill.mix = counting_mix;
  ToneSong t(882);
  t.tempo_change_tick = 1;
  t.new_tempo = 100;
  t.start();
  std::vector<int16_t> pcm(2 * 1200);
  ASSERT_TRUE(player_render(pcm.data(), 1200));  // two whole blocks are filled
  std::vector<int64_t> expected = {0, 882};
  for (int64_t f = 982; f < 2 * 884; f += 100) expected.push_back(f);
  EXPECT_EQ(t.tick_frames, expected);
  t.stop();
}

// The same song rendered in one call and in calls of awkward sizes gives the
// same PCM: blocks are filled on the same grid whatever the caller asks for.
TEST_F(Output, RenderDoesNotDependOnCallSizes) {
  constexpr int32_t kFrames = 9000;
  std::vector<int16_t> whole(2 * kFrames);
  std::vector<int16_t> pieces(2 * kFrames);
  {
    ASSERT_TRUE(player_open_offline(44100));
    ToneSong t(700);
    t.start();
    ASSERT_TRUE(player_render(whole.data(), kFrames));
    t.stop();
  }
  {
    ASSERT_TRUE(player_open_offline(44100));
    ToneSong t(700);
    t.start();
    const int32_t sizes[] = {1, 883, 884, 2, 1000, 0, 3000, 37};
    int32_t done = 0;
    for (int i = 0; done < kFrames; ++i) {
      const int32_t n = std::min(sizes[i % 8], kFrames - done);
      ASSERT_TRUE(player_render(pieces.data() + 2 * done, n));
      done += n;
    }
    t.stop();
  }
  EXPECT_EQ(whole, pieces);
  int32_t loud = 0;
  for (int16_t v : whole) loud += v > 1000 || v < -1000;
  EXPECT_GT(loud, kFrames / 2);  // it is a tone, not silence
}

TEST_F(Output, RenderNeedsAnOfflinePlayer) {
  int16_t pcm[8];
  EXPECT_FALSE(player_render(pcm, 4));  // not open
  ASSERT_TRUE(player_open_offline(44100));
  EXPECT_FALSE(player_render(nullptr, 4));
  EXPECT_TRUE(player_render(pcm, 0));
  EXPECT_FALSE(player_advance_device(10, nullptr));  // no device
}

}  // namespace
