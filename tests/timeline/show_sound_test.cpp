// The show's sound as the audience hears it, from the black first frame to
// the end: sane levels, an ending that has died away before the cut, and no
// clicks where notes start.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tests/support/show_run.h"

namespace {

constexpr int32_t kRate = 44100;

std::vector<int16_t> show_pcm() {
  std::vector<int16_t> pcm;
  VirtualShow show{};
  show.user = &pcm;
  show.on_audio = [](void* user, const int16_t* samples, int32_t frames) {
    auto* out = static_cast<std::vector<int16_t>*>(user);
    out->insert(out->end(), samples, samples + 2 * frames);
  };
  EXPECT_EQ(show_run_virtual(&show), 0);
  return pcm;
}

double dbfs(double amplitude) {
  return 20.0 * std::log10(std::max(amplitude, 1e-9) / 32768.0);
}

// Steps in the waveform: a click is a second difference far above the level
// the second difference keeps over the 10 ms on either side of it, so a
// bright but steady wave does not count and a lone step does. Hits closer
// than 10 ms on one channel count once.
int click_count(const std::vector<int16_t>& pcm) {
  const size_t frames = pcm.size() / 2;
  constexpr size_t kWindow = kRate / 100;
  int clicks = 0;
  for (size_t c = 0; c < 2; ++c) {
    std::vector<double> d2(frames, 0.0);
    std::vector<double> energy(frames + 1, 0.0);  // running sum of d2 squared
    for (size_t i = 1; i + 1 < frames; ++i)
      d2[i] = std::fabs(double(pcm[2 * (i + 1) + c]) - 2.0 * double(pcm[2 * i + c]) +
                        double(pcm[2 * (i - 1) + c]));
    for (size_t i = 0; i < frames; ++i) energy[i + 1] = energy[i] + d2[i] * d2[i];
    size_t last_hit = 0;
    bool hit_before = false;
    for (size_t i = kWindow + 3; i + kWindow + 3 < frames; ++i) {
      const double before = std::sqrt((energy[i - 2] - energy[i - 2 - kWindow]) / kWindow);
      const double after = std::sqrt((energy[i + 3 + kWindow] - energy[i + 3]) / kWindow);
      if (d2[i] <= 6.0 * std::max(before, after) + 100.0) continue;
      if (!hit_before || i - last_hit > kWindow) {
        ++clicks;
        if (std::getenv("QUANDREL_LIST_CLICKS"))
          std::printf("click at %.3f s, channel %zu\n", double(i) / kRate, c);
      }
      last_hit = i;
      hit_before = true;
    }
  }
  return clicks;
}

class ShowSound : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { pcm_ = show_pcm(); }
  static std::vector<int16_t> pcm_;
};
std::vector<int16_t> ShowSound::pcm_;

}  // namespace

TEST_F(ShowSound, LevelsAreHeld) {
  ASSERT_FALSE(pcm_.empty());
  int32_t peak = 0;
  int64_t clipped = 0;
  double sum_squares = 0.0;
  for (int16_t v : pcm_) {
    peak = std::max(peak, std::abs(int32_t{v}));
    clipped += (v == 32767 || v == -32768);
    sum_squares += double(v) * double(v);
  }
  const double rms = std::sqrt(sum_squares / double(pcm_.size()));
  std::printf("show: peak %.2f dBFS, RMS %.2f dBFS\n", dbfs(peak), dbfs(rms));
  EXPECT_EQ(clipped, 0);
  EXPECT_LE(dbfs(peak), -1.0);
  EXPECT_GE(dbfs(rms), -20.0);
  EXPECT_LE(dbfs(rms), -12.0);
}

TEST_F(ShowSound, EndsInSilence) {
  const size_t tail = size_t(kRate / 10) * 2;  // the last 100 ms
  ASSERT_GT(pcm_.size(), tail);
  int32_t peak = 0;
  for (size_t i = pcm_.size() - tail; i < pcm_.size(); ++i)
    peak = std::max(peak, std::abs(int32_t{pcm_[i]}));
  std::printf("last 100 ms: peak %d\n", peak);
  EXPECT_LT(dbfs(peak), -60.0);
  // The sound dies away before it stops: the 100 ms before the final digital
  // silence are already below -70 dBFS, no voice cut off while still heard.
  size_t silence = pcm_.size();
  while (silence > 0 && pcm_[silence - 1] == 0) --silence;
  ASSERT_GT(silence, tail);
  int32_t before = 0;
  for (size_t i = silence - tail; i < silence; ++i)
    before = std::max(before, std::abs(int32_t{pcm_[i]}));
  std::printf("final silence from %.3f s; the 100 ms before it: peak %d (%.1f dBFS)\n",
              double(silence / 2) / kRate, before, dbfs(before));
  EXPECT_LT(dbfs(before), -70.0);
  // Nothing is left to cut: the last frame is at rest.
  EXPECT_LE(std::abs(int32_t{pcm_[pcm_.size() - 1]}), 1);
  EXPECT_LE(std::abs(int32_t{pcm_[pcm_.size() - 2]}), 1);
}

TEST_F(ShowSound, NotesStartWithoutClicks) {
  const int clicks = click_count(pcm_);
  std::printf("clicks: %d\n", clicks);
  // Set QUANDREL_LIST_CLICKS to list them.
  EXPECT_EQ(clicks, 0);
}

// The measure hears what it should: a wave that jumps, as a note restarted
// partway through its cycle does, made here by cutting 37 frames out
// of the song at ten places. A cut that happens to join the wave smoothly is
// not a click, so most, not all, must be heard.
TEST_F(ShowSound, ClickMeasureHearsJumps) {
  std::vector<int16_t> cut;
  cut.reserve(pcm_.size());
  size_t from = 0;
  for (int k = 1; k <= 10; ++k) {
    const size_t at = 2 * size_t(kRate) * size_t(6 * k + 3);
    cut.insert(cut.end(), pcm_.begin() + ptrdiff_t(from), pcm_.begin() + ptrdiff_t(at));
    from = at + 2 * 37;
  }
  cut.insert(cut.end(), pcm_.begin() + ptrdiff_t(from), pcm_.end());
  EXPECT_GE(click_count(cut), 5);
}
