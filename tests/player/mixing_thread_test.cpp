// The mixing thread on the virtual device (suite Threads) and on SDL2's dummy
// audio driver (suite Sdl). The virtual device moves only when the test
// advances it, and player_wait_caught_up returns once the thread has filled
// every block it may fill there: nothing depends on timing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/audio_device.h"
#include "player/audio_output.h"
#include "player/memory_stream.h"
#include "player/player.h"
#include "tests/player/tone_song.h"
#include "tools/common/xm_writer.h"

namespace {

const uint8_t kNoBytes[1] = {0};

class Threads : public ::testing::Test {
 protected:
  void SetUp() override {
    memory_stream_install(kNoBytes, 0);
    audio_device_use_virtual(true);
    g_frames_mixed = 0;
  }
  void TearDown() override {
    player_close();
    player_set_buffer_ms(200);
    audio_device_use_virtual(false);
  }

  static bool block_is_silent(int32_t block) {
    const int16_t* b = g_output_ring.pcm + 2 * block * g_output_ring.block_frames;
    for (int32_t i = 0; i < 2 * g_output_ring.block_frames; ++i) {
      if (b[i] != 0) return false;
    }
    return true;
  }
};

TEST_F(Threads, FirstBlockIsFilledWhenTheDeviceEntersBlock1) {
  ASSERT_TRUE(player_open(44100));  // 20 blocks of 884 frames
  ToneSong t(882);
  t.start();
  player_wait_caught_up();
  EXPECT_EQ(g_output_ring.write_block, 0);  // block 0 plays: the device plays silence
  ASSERT_TRUE(player_advance_device(883, nullptr));
  player_wait_caught_up();
  EXPECT_EQ(g_output_ring.write_block, 0);
  EXPECT_TRUE(block_is_silent(0));

  ASSERT_TRUE(player_advance_device(1, nullptr));  // into block 1
  player_wait_caught_up();
  EXPECT_EQ(g_output_ring.write_block, 1);
  EXPECT_FALSE(block_is_silent(0));  // the first mixed audio
  EXPECT_TRUE(block_is_silent(1));
  EXPECT_EQ(t.tick_frames.size(), 2u);  // ticks at frames 0 and 882 of it
  t.stop();
}

TEST_F(Threads, ABehindThreadFillsUpToTheBlockBeforeThePlayingOne) {
  ASSERT_TRUE(player_open(44100));
  ASSERT_TRUE(player_advance_device(7 * 884 + 10, nullptr));  // block 7 plays
  player_wait_caught_up();
  EXPECT_EQ(g_output_ring.write_block, 7);
  // Around the ring to block 0 of the next pass: blocks 7..19 are filled.
  ASSERT_TRUE(player_advance_device(g_output_ring.frames - 7 * 884 - 10, nullptr));
  player_wait_caught_up();
  EXPECT_EQ(g_output_ring.write_block, 0);
  // While block 0 plays any other block may be filled; block 1 is next.
  ASSERT_TRUE(player_advance_device(884, nullptr));
  player_wait_caught_up();
  EXPECT_EQ(g_output_ring.write_block, 1);
}

// What the device plays is, after one pass of the silent ring, exactly what
// the device-free render gives for the same song.
TEST_F(Threads, DevicePlaysWhatTheRenderGives) {
  player_set_buffer_ms(100);  // 10 blocks
  constexpr int32_t kPasses = 3;
  std::vector<int16_t> heard;
  int32_t ring_frames = 0;
  {
    ASSERT_TRUE(player_open(44100));
    ring_frames = g_output_ring.frames;
    ToneSong t(700);
    t.start();
    heard.resize(2 * size_t(kPasses) * ring_frames);
    // One block at a time, as a device would move on.
    for (int32_t done = 0; done < kPasses * ring_frames; done += g_output_ring.block_frames) {
      player_wait_caught_up();
      ASSERT_TRUE(player_advance_device(g_output_ring.block_frames, heard.data() + 2 * done));
    }
    t.stop();
    player_close();
  }
  std::vector<int16_t> rendered(2 * size_t(kPasses - 1) * ring_frames);
  {
    ASSERT_TRUE(player_open_offline(44100));
    ToneSong t(700);
    t.start();
    ASSERT_TRUE(player_render(rendered.data(), (kPasses - 1) * ring_frames));
    t.stop();
  }
  for (int32_t i = 0; i < 2 * ring_frames; ++i) ASSERT_EQ(heard[i], 0) << i;
  ASSERT_TRUE(std::equal(rendered.begin(), rendered.end(), heard.begin() + 2 * ring_frames));
}

TEST_F(Threads, CloseRightAfterOpenWaitsForTheThread) {
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(player_open(44100));
    EXPECT_EQ(g_mixer_thread.exited, 0);  // clear from the moment the thread is made
    player_close();
    EXPECT_EQ(g_mixer_thread.exited, 1);
    EXPECT_EQ(g_voices, nullptr);
  }
}

std::vector<uint8_t> busy_module() {
  XmModuleLayout m;
  m.channel_count = 8;
  m.order = {0, 0};
  XmPatternLayout p = xm_pattern(16, m.channel_count);
  for (int32_t row = 0; row < 16; ++row) {
    for (int32_t ch = 0; ch < m.channel_count; ++ch) {
      xm_cell(p, m.channel_count, row, ch) = {static_cast<uint8_t>(40 + (row * 3 + ch) % 30), 1, 0,
                                              0, 0};
    }
  }
  m.patterns.push_back(p);
  XmInstrumentLayout ins;
  ins.keymap.fill(0);
  XmSampleLayout s;
  for (int i = 0; i < 400; ++i) s.values.push_back(static_cast<int16_t>((i % 50) * 600 - 15000));
  s.sixteen_bit = true;
  s.loop_type = 2;  // ping-pong
  s.loop_start = 100;
  s.loop_length = 300;
  ins.samples.push_back(s);
  m.instruments.push_back(ins);
  m.bpm = 255;  // short ticks: many ticks per block
  m.speed = 1;
  return xm_write(m);
}

// Songs played, stopped and freed on the main thread while another thread
// moves the device on and the mixing thread keeps filling blocks. Run under
// ThreadSanitizer, this shows the exclusion rule holds.
TEST_F(Threads, PlayStopAndFreeWhileTheThreadMixes) {
  const std::vector<uint8_t> bytes = busy_module();
  ASSERT_TRUE(player_open(44100));
  std::atomic<bool> pumping{true};
  std::thread device([&] {
    while (pumping) player_advance_device(128, nullptr);
  });
  for (int round = 0; round < 30; ++round) {
    memory_stream_install(bytes.data(), static_cast<int32_t>(bytes.size()));
    Song* song = song_load("busy", nullptr);
    ASSERT_NE(song, nullptr);
    ASSERT_TRUE(song_play(song));
    // Until the thread has mixed some of it (the pump keeps the device moving).
    while (song_time_ms(song) < 5) std::this_thread::yield();
    if (round % 3 == 0) {
      ASSERT_TRUE(song_play(song));  // restart while playing
      while (song_time_ms(song) < 2) std::this_thread::yield();
    }
    if (round % 2 == 0) {
      ASSERT_TRUE(song_stop(song));
    }
    ASSERT_TRUE(song_free(song));  // stops it first when still playing
  }
  pumping = false;
  device.join();
  player_close();
  EXPECT_EQ(g_mixer_thread.exited, 1);
}

// SDL2 audio with the dummy driver: the real device path, without a sound card.
class Sdl : public ::testing::Test {
 protected:
  void SetUp() override {
    memory_stream_install(kNoBytes, 0);
    audio_device_use_virtual(false);
  }
  void TearDown() override {
    player_close();
    unsetenv("SDL_AUDIODRIVER");
  }
};

TEST_F(Sdl, DummyDriverPlaysAndCountsFrames) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  ASSERT_TRUE(player_open(44100));
  ToneSong t(882);
  // The device is already playing and the thread may have filled blocks with
  // silence: the tone begins at the next block the thread fills, wherever
  // that is when it starts.
  int32_t first_block = 0;
  uint64_t started_at = 0;
  {
    MixerExclusion hold;
    first_block = g_output_ring.write_block;
    started_at = audio_device_played_frames();
    g_frames_mixed = 0;
    g_block_fill.mix = counting_mix;
    t.start();
  }
  // Wait until the device has left three more blocks, so that the thread has
  // filled at least two with the tone; the bound is generous enough that only
  // a device that does not play at all reaches it.
  const uint64_t wanted = started_at + uint64_t(3 * g_output_ring.block_frames);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  uint64_t played = audio_device_played_frames();
  while (played < wanted && std::chrono::steady_clock::now() < give_up) {
    audio_device_wait(played, 50);
    played = audio_device_played_frames();
  }
  ASSERT_GE(played, wanted);
  player_wait_caught_up();
  {
    // What the thread mixed since the start lies in the ring from the start
    // of first_block on; on a slow machine it may have gone round more than
    // once, so only the last ring's worth is there.
    MixerExclusion hold;
    EXPECT_GE(t.tick_frames.size(), 2u);
    ASSERT_GE(g_frames_mixed, 2 * g_output_ring.block_frames);
    const int64_t frames = std::min<int64_t>(g_frames_mixed, g_output_ring.frames);
    int64_t loud = 0;
    for (int64_t i = 0; i < frames; ++i) {
      const int64_t at =
          (int64_t{first_block} * g_output_ring.block_frames + i) % g_output_ring.frames;
      for (int32_t side = 0; side < 2; ++side) {
        const int16_t value = g_output_ring.pcm[2 * at + side];
        loud += value > 1000 || value < -1000;
      }
    }
    EXPECT_GT(loud, frames / 2);  // of 2 * frames values
  }
  t.stop();
}

TEST_F(Sdl, OpenFailsWhenNoDeviceOpens) {
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  EXPECT_FALSE(player_open(44100));
  EXPECT_EQ(g_voices, nullptr);
  EXPECT_EQ(g_output_ring.pcm, nullptr);
  EXPECT_EQ(g_mixer_thread.exited, 1);
}

}  // namespace
