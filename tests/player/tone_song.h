#pragma once
// A song for the audio output's tests, made of records rather than a module:
// its tick function starts a looped tone on voice 0 and changes its volume at
// every tick (so ramps run across stretches and blocks), and records at which
// output frame each tick came. A mixer wrapper counts the frames mixed.

#include <cmath>
#include <cstdint>
#include <vector>

#include "player/audio_output.h"
#include "player/exclusion.h"
#include "player/mixer.h"
#include "player/player.h"
#include "player/voice.h"

// Frames mixed so far through counting_mix (mixing thread only, read after a
// barrier or after the render returns).
inline int64_t g_frames_mixed = 0;

inline void counting_mix(float* out, ListLink* voice_list, int32_t frames) {
  g_frames_mixed += frames;
  mix_voices(out, voice_list, frames);
}

struct ToneSong {
  Song song{};  // first: the tick function finds the rest from the Song
  std::vector<int16_t> data;
  Sample sample{};
  int32_t ticks = 0;
  int32_t tempo_change_tick = -1;  // the tick that sets samples_per_tick to new_tempo
  int32_t new_tempo = 0;
  std::vector<int64_t> tick_frames;  // g_frames_mixed at each tick

  explicit ToneSong(int32_t samples_per_tick) {
    song.next = song.prev = &song;
    song.samples_per_tick = samples_per_tick;
    song.tick_function = tone_tick;
    constexpr uint32_t kLength = 1000;
    data.resize(kLength + 8);
    for (uint32_t i = 0; i < kLength; ++i) {
      data[i] = static_cast<int16_t>(std::lround(20000 * std::sin(i * 6.28318536 * 7 / kLength)));
    }
    data[kLength] = data[0];
    sample.data = data.data();
    sample.length = kLength;
    sample.loop_length = kLength;
    sample.loop_mode = 2;
  }

  // Links the song into the list as playing, under the exclusion rule.
  void start() {
    MixerExclusion hold;
    song.samples_to_tick = 0;
    song.playing = 1;
    list_insert_before(reinterpret_cast<ListLink*>(&song), &g_song_list);
  }
  // Unlinks the song and silences its voice, under the exclusion rule.
  void stop() {
    MixerExclusion hold;
    song.playing = 0;
    list_unlink(reinterpret_cast<ListLink*>(&song));
    if (g_voices != nullptr) voice_stop(0);
  }

  static void tone_tick(Song* s) {
    ToneSong* t = reinterpret_cast<ToneSong*>(s);
    t->tick_frames.push_back(g_frames_mixed);
    Voice* v = &g_voices[0];
    if (t->ticks == 0) {
      voice_start(0, &t->sample);
      voice_set_frequency(v, 31000);
      voice_set_pan(v, 90);
    }
    voice_set_volume(v, (t->ticks * 37 + 100) % 256);
    if (t->ticks == t->tempo_change_tick) s->samples_per_tick = t->new_tempo;
    ++t->ticks;
  }
};
