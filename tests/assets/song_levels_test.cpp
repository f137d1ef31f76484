// The embedded song through the player's own render: no clipping, a peak
// below -1 dBFS, a normal loudness, and the build from the quiet intro to the
// peak. Set QUANDREL_SONG_WAV to a path to keep the rendered song as a WAV.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "assets/assets.h"
#include "player/audio_output.h"
#include "player/memory_stream.h"
#include "player/player.h"

namespace {

constexpr int32_t kPatternFrames = 64 * 6 * 882;  // rows x speed x frames per tick at 125 BPM
constexpr int32_t kSongFrames = 9 * kPatternFrames;

struct Levels {
  int32_t peak = 0;
  int64_t clipped = 0;
  double sum_squares = 0.0;
  int64_t values = 0;
  double rms_dbfs() const { return 10.0 * std::log10(sum_squares / double(values) / 1073741824.0); }
  double peak_dbfs() const { return 20.0 * std::log10(double(peak) / 32768.0); }
};

Levels levels_of(const int16_t* pcm, int64_t values) {
  Levels l;
  for (int64_t i = 0; i < values; ++i) {
    const int32_t v = pcm[i];
    l.peak = std::max(l.peak, std::abs(v));
    l.clipped += (v == 32767 || v == -32768);
    l.sum_squares += double(v) * double(v);
  }
  l.values = values;
  return l;
}

void wav_write(const char* path, const std::vector<int16_t>& pcm) {
  FILE* f = std::fopen(path, "wb");
  if (!f) return;
  auto u32 = [f](uint32_t v) {
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    std::fwrite(b, 1, 4, f);
  };
  auto u16 = [f](uint32_t v) {
    const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
    std::fwrite(b, 1, 2, f);
  };
  const uint32_t data = uint32_t(pcm.size() * 2);
  std::fwrite("RIFF", 1, 4, f);
  u32(36 + data);
  std::fwrite("WAVEfmt ", 1, 8, f);
  u32(16);
  u16(1);  // PCM
  u16(2);
  u32(44100);
  u32(44100 * 4);
  u16(4);
  u16(16);
  std::fwrite("data", 1, 4, f);
  u32(data);
  for (int16_t v : pcm) u16(uint16_t(v));
  std::fclose(f);
}

class SongRender : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pcm_.assign(size_t(kSongFrames) * 2, 0);
    memory_stream_install(asset_module(), asset_module_size());
    ASSERT_TRUE(player_open_offline(44100));
    Song* song = song_load("module", nullptr);
    ASSERT_NE(song, nullptr);
    song_play(song);
    ASSERT_TRUE(player_render(pcm_.data(), kSongFrames));
    song_free(song);
    player_close();
    if (const char* path = std::getenv("QUANDREL_SONG_WAV")) wav_write(path, pcm_);
  }
  static std::vector<int16_t> pcm_;
};
std::vector<int16_t> SongRender::pcm_;

}  // namespace

TEST_F(SongRender, WholeSongIsBalanced) {
  const Levels l = levels_of(pcm_.data(), int64_t(pcm_.size()));
  std::printf("song: peak %d (%.2f dBFS), RMS %.2f dBFS, %lld clipped values\n", l.peak,
              l.peak_dbfs(), l.rms_dbfs(), static_cast<long long>(l.clipped));
  EXPECT_EQ(l.clipped, 0);
  EXPECT_LE(l.peak_dbfs(), -1.0);
  EXPECT_GE(l.rms_dbfs(), -20.0);
  EXPECT_LE(l.rms_dbfs(), -12.0);
}

TEST_F(SongRender, IntroIsQuietAndThePeakComesLate) {
  std::vector<double> rms;
  for (int p = 0; p < 9; ++p) {
    const Levels l =
        levels_of(pcm_.data() + int64_t(p) * kPatternFrames * 2, int64_t(kPatternFrames) * 2);
    std::printf("order %d: peak %.2f dBFS, RMS %.2f dBFS\n", p, l.peak_dbfs(), l.rms_dbfs());
    rms.push_back(l.rms_dbfs());
  }
  EXPECT_LT(rms[0], rms[1]);  // the intro is the quietest stretch
  EXPECT_LT(rms[1], rms[2]);
  EXPECT_GT(rms[6], rms[0] + 4.0);  // the peak stands well above the intro
  EXPECT_EQ(*std::max_element(rms.begin(), rms.end()), rms[6]);  // and is the loudest
}
