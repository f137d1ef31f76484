// Process-wide player state: the output rate, the list of playing songs and
// the tick length of a tempo.
#include "player/player.h"

int32_t g_mix_rate = 0;  // set by player_open; 0 until the first open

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
  const double frames = (1000.0 / (tempo * kBpmFactor)) * g_mix_rate * kMillisecond;
  int32_t samples = frames < 2147483647.0 ? static_cast<int32_t>(frames) : INT32_MAX;
  if (g_mix_rate > 0 && samples < 1) samples = 1;
  song->samples_per_tick = samples;
}
