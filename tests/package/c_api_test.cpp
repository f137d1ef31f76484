// The player's C interface: renders that agree with its own measure and
// seek, the device path on the virtual device, and failures that come back
// as values and messages.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/audio_device.h"
#include "player/player.h"
#include "player/quandrel_player.h"

namespace {

// The module these tests share. It is expected to load with the "ft2" replay and to have 4
// channels. SetUp skips every test when the file is absent.
const std::string kModule = std::string(QUANDREL_XM_DIR) + "/roadblas.xm";

// Each test starts from a closed player that reads modules from files. TearDown runs even after a
// failed ASSERT, so a player, listening state or virtual device that a test leaves open or
// switched on does not carry into the next test.
class CApi : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kModule)) GTEST_SKIP() << "no " << kModule;
    // This runs at the start of every test. It brings file streams back after a test such as
    // FailuresComeBackAsValuesAndReasons has cleared them or MemoryAndFileAgree has switched to
    // memory.
    quandrel_use_files();
  }
  void TearDown() override {
    quandrel_close();
    quandrel_listening_reset();
    audio_device_use_virtual(false);
  }
};

// The song's first `frames` frames, rendered in pieces of `piece`.
std::vector<int16_t> render(int32_t frames, int32_t piece) {
  // The buffer is interleaved stereo, two int16 per frame. For example, frames 88200 in pieces of
  // 1001 gives 88 full calls covering 88088 frames, then one call of 112.
  std::vector<int16_t> pcm(2 * size_t(frames));
  for (int32_t at = 0; at < frames; at += piece)
    quandrel_render(pcm.data() + 2 * at, std::min(piece, frames - at));
  // The counts quandrel_render returns are ignored, so frames it does not fill stay zero.
  return pcm;
}

TEST_F(CApi, RenderEndsWhereMeasureSays) {
  ASSERT_EQ(quandrel_open_offline(44100), 1) << quandrel_error();
  quandrel_song* song = quandrel_load(kModule.c_str());
  ASSERT_NE(song, nullptr) << quandrel_error();
  EXPECT_STREQ(quandrel_replay(song), "ft2");
  uint64_t measured = 0;
  // The 1 matches the one later given to quandrel_play. The limit is 44100 * 600 = 26,460,000
  // frames, ten minutes at 44100 Hz. The song must end before that for total to match.
  ASSERT_EQ(quandrel_measure(song, 1, 44100ull * 600, &measured), 1) << quandrel_error();
  ASSERT_EQ(quandrel_play(song, 1), 1);
  std::vector<int16_t> pcm(2 * 1000);
  uint64_t total = 0;
  quandrel_position at{};
  int32_t got = 0;
  // The position is read before each render, so every check sees a song not yet ended. The loop
  // stops at the first call that returns fewer than 1000 frames, and that shorter last piece is
  // counted too.
  do {
    quandrel_position_get(song, &at);
    EXPECT_EQ(at.ended, 0);
    got = quandrel_render(pcm.data(), 1000);
    total += uint64_t(got);
  } while (got == 1000);
  EXPECT_EQ(total, measured);
  quandrel_position_get(song, &at);
  EXPECT_EQ(at.ended, 1);
  EXPECT_EQ(at.passes_done, 1);
  // Once the song has ended, a render gives 0 frames.
  EXPECT_EQ(quandrel_render(pcm.data(), 1000), 0);
  quandrel_free(song);
}

// A seek anywhere, after renders of any size, gives what rendering from the
// start gives there.
TEST_F(CApi, SeekOfflineMatchesRenderingFromTheStart) {
  ASSERT_EQ(quandrel_open_offline(44100), 1);
  quandrel_song* song = quandrel_load(kModule.c_str());
  ASSERT_NE(song, nullptr);
  // Only the replay named "quandrel" is compared here.
  quandrel_set_replay(song, "quandrel");
  quandrel_play(song, 1);
  // This renders 12 s in pieces of 4410 frames (0.1 s). The furthest seek, 44100 * 7 + 3 = 308703,
  // plus the 88200 frames checked after it, ends at 396903. That stays inside the 529200 frames
  // rendered.
  const std::vector<int16_t> whole = render(44100 * 12, 4410);
  for (const uint64_t frame :
       {uint64_t(0), uint64_t(884 * 10), uint64_t(123457), uint64_t(44100 * 7 + 3)}) {
    render(777, 777);  // the render stands inside a block
    ASSERT_EQ(quandrel_seek(song, frame), 1) << quandrel_error();
    const std::vector<int16_t> after = render(44100 * 2, 1001);
    // Frame f starts at sample 2 * f of the interleaved buffer.
    EXPECT_TRUE(std::equal(after.begin(), after.end(), whole.begin() + 2 * ptrdiff_t(frame)))
        << "from frame " << frame;
  }
  quandrel_free(song);
}

// On the (virtual) device: the position moves as the device plays, and holds
// while paused.
TEST_F(CApi, DevicePositionMovesAndPauses) {
  audio_device_use_virtual(true);
  // 40 is passed along with the rate. The latency expected below comes from the player's ring and
  // block sizes.
  ASSERT_EQ(quandrel_open_device(44100, 40), 1) << quandrel_error();
  EXPECT_EQ(quandrel_latency_frames(), player_ring_frames() - player_block_frames());
  quandrel_song* song = quandrel_load(kModule.c_str());
  ASSERT_NE(song, nullptr);
  quandrel_play(song, 1);
  // This moves the virtual device one block at a time and waits after each block until the player
  // has caught up. The loop counts whole blocks, so it may play up to one block more than asked.
  const auto play = [](int32_t frames) {
    for (int32_t done = 0; done < frames; done += quandrel_block_frames()) {
      player_advance_device(quandrel_block_frames(), nullptr);
      player_wait_caught_up();
    }
  };
  play(44100 * 3);
  quandrel_position moved{};
  quandrel_position_get(song, &moved);
  // 3 s have been played, so more than 2500 ms leaves room for the latency between rendering and
  // the device.
  EXPECT_GT(moved.time_ms, 2500);
  // order * 256 + row is above 0 only when playback has moved past order 0, row 0.
  EXPECT_GT(moved.order * 256 + moved.row, 0);
  quandrel_set_paused(1);
  EXPECT_EQ(quandrel_paused(), 1);
  play(44100);
  quandrel_position held{};
  quandrel_position_get(song, &held);
  EXPECT_EQ(held.time_ms, moved.time_ms);
  EXPECT_EQ(held.row, moved.row);
  // The seek is made while paused. After half a second of unpaused play, the time must be below
  // the 3 s reached earlier.
  ASSERT_EQ(quandrel_seek(song, 0), 1);
  quandrel_set_paused(0);
  play(44100 / 2);
  quandrel_position_get(song, &held);
  EXPECT_LT(held.time_ms, moved.time_ms);
  quandrel_free(song);
}

TEST_F(CApi, FailuresComeBackAsValuesAndReasons) {
  quandrel_song* song = nullptr;
  // Closed.
  EXPECT_EQ(quandrel_load(kModule.c_str()), nullptr);
  EXPECT_STREQ(quandrel_error(), "the player is not open");
  int16_t pcm[8];
  // A closed player gives -1, which sets it apart from the 0 frames of an ended song.
  EXPECT_EQ(quandrel_render(pcm, 4), -1);
  // A rate of 100 Hz is refused, and the message names the rate.
  EXPECT_EQ(quandrel_open_offline(100), 0);
  EXPECT_NE(std::strstr(quandrel_error(), "100 Hz"), nullptr);
  // Open, with a module that is not there.
  ASSERT_EQ(quandrel_open_offline(44100), 1);
  EXPECT_EQ(quandrel_load("no/such/module.xm"), nullptr);
  EXPECT_NE(std::strstr(quandrel_error(), "no/such/module.xm: "), nullptr) << quandrel_error();
  song = quandrel_load(kModule.c_str());
  ASSERT_NE(song, nullptr);
  EXPECT_EQ(quandrel_set_replay(song, "amiga"), 0);
  EXPECT_NE(std::strstr(quandrel_error(), "amiga"), nullptr);
  // A pass count of -1 is refused.
  EXPECT_EQ(quandrel_play(song, -1), 0);
  quandrel_free(song);
  quandrel_close();
  // No streams: nothing opens.
  EXPECT_EQ(quandrel_set_streams(nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(quandrel_open_offline(44100), 0);
  EXPECT_NE(std::strstr(quandrel_error(), "no streams"), nullptr);
}

// A module loads with its own tracker's replay; the C interface names it.
TEST_F(CApi, EachFormatLoadsWithItsTrackersReplay) {
  struct Case {
    const char* extension;
    const char* replay;
  };
  const Case cases[] = {{".mod", "protracker"}, {".s3m", "st3"}, {".it", "it"}};
  ASSERT_EQ(quandrel_open_offline(44100), 1);
  for (const Case& c : cases) {
    std::string module;
    // This takes the lexicographically smallest path with the extension, so the module chosen does
    // not depend on the order the directory is listed in.
    for (const auto& entry : std::filesystem::directory_iterator(QUANDREL_SONGS_DIR))
      if (entry.path().extension() == c.extension &&
          (module.empty() || entry.path().string() < module))
        module = entry.path().string();
    if (module.empty()) continue;  // no such song here
    quandrel_song* song = quandrel_load(module.c_str());
    ASSERT_NE(song, nullptr) << module << ": " << quandrel_error();
    // Only a prefix is compared, so any replay name that begins with the expected one passes.
    EXPECT_EQ(std::strncmp(quandrel_replay(song), c.replay, std::strlen(c.replay)), 0)
        << module << " plays through " << quandrel_replay(song);
    quandrel_free(song);
  }
}

// A module from memory plays as the same file does.
TEST_F(CApi, MemoryAndFileAgree) {
  ASSERT_EQ(quandrel_open_offline(44100), 1);
  quandrel_song* song = quandrel_load(kModule.c_str());
  ASSERT_NE(song, nullptr);
  quandrel_play(song, 1);
  const std::vector<int16_t> from_file = render(44100 * 3, 4096);
  quandrel_free(song);
  // The player is closed before memory streams replace file streams and it is opened again.
  quandrel_close();

  std::FILE* f = std::fopen(kModule.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::vector<uint8_t> bytes(size_t(std::filesystem::file_size(kModule)));
  ASSERT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::fclose(f);
  ASSERT_EQ(quandrel_use_memory(bytes.data(), int32_t(bytes.size())), 1);
  ASSERT_EQ(quandrel_open_offline(44100), 1);
  song = quandrel_load("in memory");
  ASSERT_NE(song, nullptr);
  quandrel_song_info info{};
  ASSERT_EQ(quandrel_song_info_get(song, &info), 1);
  EXPECT_EQ(info.channels, 4);
  quandrel_cell cell{};
  // info.patterns is one past the last pattern index, so the cell lookup is refused.
  EXPECT_EQ(quandrel_cell_get(song, info.patterns, 0, 0, &cell), 0);
  quandrel_play(song, 1);
  // The same 3 s in the same 4096-frame pieces must match the file's render sample for sample.
  EXPECT_EQ(render(44100 * 3, 4096), from_file);
  quandrel_free(song);
}

}  // namespace
