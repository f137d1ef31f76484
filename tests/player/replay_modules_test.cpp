// Every module of the shared XM folder that loads plays to its natural end
// (the order list wraps, or a jump goes back to a position already played) or
// for a capped time, without a fault and without an endless loop; and the
// first seconds of each mix through the offline render.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/audio_device.h"
#include "player/file_stream.h"
#include "player/player.h"

namespace {

constexpr int32_t kRate = 44100;
// Songs that never end on their own (an endless pattern loop, say) stop here.
constexpr double kCapSeconds = 30 * 60;

std::vector<std::string> xm_files() {
  std::vector<std::string> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(QUANDREL_XM_DIR, error)) {
    std::string extension = entry.path().extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
    if (entry.is_regular_file() && extension == ".xm") files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    files_ = xm_files();
    if (files_.empty()) GTEST_SKIP() << "no modules in " << QUANDREL_XM_DIR;
    file_stream_install();
    ASSERT_TRUE(player_open_offline(kRate));
  }
  void TearDown() override { player_close(); }
  std::vector<std::string> files_;
};

// The cap of a song's measure, in frames.
constexpr uint64_t kCapFrames = static_cast<uint64_t>(kCapSeconds * kRate);

TEST_F(ModuleTest, EveryModulePlaysToItsEnd) {
  int played = 0;
  for (const std::string& file : files_) {
    SCOPED_TRACE(file);
    Song* song = song_load(file.c_str(), nullptr);
    if (song == nullptr) {
      // Refusing is allowed, with a reason.
      EXPECT_STRNE(song_load_error(), "");
      continue;
    }
    // One pass by the player's own rule, ticks run without mixing.
    const SongLength length = song_measure(song, 1, kCapFrames);
    EXPECT_GT(length.frames, 0u);
    if (!length.ended) {
      std::printf("[ capped   ] %s after %.0f s\n", file.c_str(),
                  static_cast<double>(length.frames) / kRate);
    }
    EXPECT_TRUE(song_free(song));
    ++played;
  }
  EXPECT_GT(played, 0);
}

TEST_F(ModuleTest, EveryModuleMixesItsFirstSeconds) {
  constexpr int32_t kFrames = kRate * 8;
  std::vector<int16_t> pcm(2 * static_cast<size_t>(kFrames));
  int sounding = 0;
  int played = 0;
  for (const std::string& file : files_) {
    SCOPED_TRACE(file);
    Song* song = song_load(file.c_str(), nullptr);
    if (song == nullptr) continue;
    ASSERT_TRUE(song_play(song));
    ASSERT_TRUE(player_render(pcm.data(), kFrames));
    const bool any = std::any_of(pcm.begin(), pcm.end(), [](int16_t v) { return v != 0; });
    sounding += any ? 1 : 0;
    ++played;
    EXPECT_TRUE(song_free(song));
  }
  // A few test modules are silent on purpose; the music is not.
  EXPECT_GT(sounding, played / 2);
}

// Moving a song on without mixing, then rendering, gives exactly what
// rendering all the way gives from there: every voice, ramp, loop and tick in
// the same place. Every module of the folder, about 20 s in.
TEST_F(ModuleTest, SkipThenRenderMatchesRenderingThrough) {
  const int32_t skip = 1000 * player_block_frames();
  const int32_t after = 400 * player_block_frames() + 123;
  std::vector<int16_t> through(2 * static_cast<size_t>(skip + after));
  std::vector<int16_t> skipped(2 * static_cast<size_t>(after));
  int32_t compared = 0;
  for (const std::string& file : files_) {
    SCOPED_TRACE(file);
    Song* song = song_load(file.c_str(), nullptr);
    if (song == nullptr) continue;
    ASSERT_TRUE(song_play(song));
    ASSERT_TRUE(player_render(through.data(), skip + after));
    EXPECT_TRUE(song_free(song));
    // A fresh load and player: effects may change a song's samples as it plays.
    player_close();
    ASSERT_TRUE(player_open_offline(kRate));
    song = song_load(file.c_str(), nullptr);
    ASSERT_NE(song, nullptr);
    ASSERT_TRUE(song_play(song));
    ASSERT_TRUE(player_render_skip(skip));
    ASSERT_TRUE(player_render(skipped.data(), after));
    EXPECT_TRUE(std::equal(skipped.begin(), skipped.end(), through.begin() + 2 * skip));
    EXPECT_TRUE(song_free(song));
    player_close();
    ASSERT_TRUE(player_open_offline(kRate));
    ++compared;
  }
  EXPECT_GT(compared, 0);
  // Only whole blocks, from a block's end.
  EXPECT_FALSE(player_render_skip(player_block_frames() + 1));
  EXPECT_FALSE(player_render_skip(-player_block_frames()));
  ASSERT_TRUE(player_render(through.data(), 5));
  EXPECT_FALSE(player_render_skip(player_block_frames()));
}

// Modules known to be music: they must sound, in both channels, and reach
// their end well before the cap.
TEST_F(ModuleTest, KnownSongsSoundAndEnd) {
  for (const char* name : {"roadblas.xm", "ZALZA_-_Tekilla_groove.xm", "JUHO_-_Ihana_paiva.xm"}) {
    const std::string file = std::string(QUANDREL_XM_DIR) + "/" + name;
    if (!std::filesystem::exists(file)) continue;
    SCOPED_TRACE(name);
    Song* song = song_load(file.c_str(), nullptr);
    ASSERT_NE(song, nullptr);
    ASSERT_TRUE(song_play(song));
    constexpr int32_t kFrames = kRate * 20;
    std::vector<int16_t> pcm(2 * static_cast<size_t>(kFrames));
    ASSERT_TRUE(player_render(pcm.data(), kFrames));
    double left = 0, right = 0;
    for (int32_t i = 0; i < kFrames; ++i) {
      left += std::abs(pcm[2 * i]);
      right += std::abs(pcm[2 * i + 1]);
    }
    EXPECT_GT(left / kFrames, 100.0);
    EXPECT_GT(right / kFrames, 100.0);
    const SongLength length = song_measure(song, 1, kCapFrames);
    EXPECT_TRUE(length.ended);
    EXPECT_GT(length.frames, 30u * kRate);
    EXPECT_TRUE(song_free(song));
  }
}

// The main thread follows a song that the mixing thread plays (on the virtual
// device, which moves only when told to): the published position and the time
// are read without the mixer lock, and restarting and stopping take turns
// with the block fills.
TEST(ModuleThread, PositionFollowsTheMixingThread) {
  const std::string file = std::string(QUANDREL_XM_DIR) + "/roadblas.xm";
  if (!std::filesystem::exists(file)) GTEST_SKIP() << "no " << file;
  file_stream_install();
  audio_device_use_virtual(true);
  ASSERT_TRUE(player_open(kRate));
  Song* song = song_load(file.c_str(), nullptr);
  ASSERT_NE(song, nullptr);
  ASSERT_TRUE(song_play(song));
  SongPosition last{};
  int32_t last_ms = 0;
  for (int block = 0; block < 1500; ++block) {
    ASSERT_TRUE(player_advance_device(player_block_frames(), nullptr));
    player_wait_caught_up();
    const SongPosition at = song_position(song);
    const int32_t ms = song_time_ms(song);
    ASSERT_GE(ms, last_ms);
    ASSERT_GE(at.order_position, 0);
    ASSERT_LT(at.order_position, song->song_length);
    ASSERT_EQ(at.pattern, song->order[at.order_position]);
    ASSERT_LT(at.row, song->patterns[at.pattern].rows);
    ASSERT_FALSE(at.looped);
    last = at;
    last_ms = ms;
    if (block == 700) {
      ASSERT_TRUE(song_play(song));  // restart from the top
      last_ms = 0;
    }
  }
  EXPECT_GT(last.order_position, 0);
  EXPECT_GT(last_ms, 10000);
  EXPECT_TRUE(song_stop(song));
  EXPECT_TRUE(song_free(song));
  player_close();
  audio_device_use_virtual(false);
}

}  // namespace
