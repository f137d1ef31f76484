// Process-wide player state: the output rate, the list of playing songs and
// the tick length of a tempo.
#include <algorithm>
#include <atomic>

#include "player/player.h"

int32_t g_mix_rate = 0;  // set by player_open; 0 until the first open

namespace {

// The listener's tempo and pitch factors, read by the mixing thread at each
// tempo setting and voice frequency.
struct Retuning {
  std::atomic<double> tempo{1.0};
  std::atomic<double> pitch{1.0};
};
static_assert(std::atomic<double>::is_always_lock_free);
Retuning g_retuning;

constexpr double kMinFactor = 0.25;
constexpr double kMaxFactor = 4.0;

double factor_held(double factor) {
  return factor >= kMinFactor ? std::min(factor, kMaxFactor) : kMinFactor;  // NaN: the least
}

}  // namespace

void player_set_tempo_factor(double factor) {
  g_retuning.tempo.store(factor_held(factor), std::memory_order_relaxed);
}

double player_tempo_factor() {
  return g_retuning.tempo.load(std::memory_order_relaxed);
}

void player_set_pitch_factor(double factor) {
  g_retuning.pitch.store(factor_held(factor), std::memory_order_relaxed);
}

double player_pitch_factor() {
  return g_retuning.pitch.load(std::memory_order_relaxed);
}

// The sentinel points at itself from program start: the list starts empty.
ListLink g_song_list = {&g_song_list, &g_song_list};

void song_set_bpm(Song* song, int32_t bpm) {
  song->bpm = bpm;
  // A tick lasts 2.5 / bpm seconds. The factors are single-precision constants
  // widened to double (0.4f is 0.4000000059604645), so that 126 BPM at 44100 Hz
  // gives 875 frames where exact decimals would give 874.
  constexpr double kBpmFactor = 0.4f;
  constexpr double kMillisecond = 0.001f;
  static_assert(kBpmFactor > 0.4 && kMillisecond > 0.001);
  // A tempo below 1 has no tick length of its own (only a module header can
  // give one): it counts as 1, so that a tick always spans output frames.
  const int32_t tempo = bpm < 1 ? 1 : bpm;
  double frames = (1000.0 / (tempo * kBpmFactor)) * g_mix_rate * kMillisecond;
  const double tempo_factor = player_tempo_factor();
  if (tempo_factor != 1.0) frames /= tempo_factor;
  int32_t samples = frames < 2147483647.0 ? static_cast<int32_t>(frames) : INT32_MAX;
  if (g_mix_rate > 0 && samples < 1) samples = 1;
  song->samples_per_tick = samples;
}
