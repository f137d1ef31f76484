#pragma once
// Helpers of the loader tests: load a module from bytes, check what the
// replay relies on in a loaded song.

#include <cstdint>
#include <string>
#include <vector>

#include "player/memory_stream.h"
#include "player/player.h"

inline Song* song_load_bytes(const std::vector<uint8_t>& bytes, SampleLoader loader = nullptr) {
  memory_stream_install(bytes.data(), int32_t(bytes.size()));
  return song_load("module", loader);
}

// What the replay may take for granted in a loaded song; "" when all holds.
inline std::string song_check(const Song& song) {
  if (song.channel_count < 1 || song.channel_count > 256) return "channel_count";
  if (song.song_length < 1 || song.song_length > 256) return "song_length";
  if (song.restart_position < 0 || song.restart_position >= song.song_length)
    return "restart_position";
  if (!song.patterns) return "patterns";
  for (int32_t k = 0; k < song.song_length; ++k) {
    if (song.order[k] >= song.pattern_count) return "order " + std::to_string(k);
  }
  for (int32_t p = 0; p < song.pattern_count; ++p) {
    const Pattern& pattern = song.patterns[p];
    if (pattern.rows < 1 || pattern.rows > 256 || !pattern.cells)
      return "pattern " + std::to_string(p);
    for (int32_t c = 0; c < pattern.rows * song.channel_count; ++c) {
      const PatternCell& cell = pattern.cells[c];
      if ((cell.note > 96 && cell.note != 255) || cell.instrument > 128 || cell.effect > 35)
        return "cell in pattern " + std::to_string(p);
    }
  }
  if (song.instrument_count > 0 && !song.instruments) return "instruments";
  for (int32_t i = 0; i < song.instrument_count; ++i) {
    const Instrument& ins = song.instruments[i];
    const std::string where = "instrument " + std::to_string(i);
    if (ins.sample_count < 0 || ins.sample_count > 16) return where;
    if (ins.volume_points > 12 || ins.panning_points > 12) return where + " envelope points";
    for (uint8_t index : {ins.volume_sustain, ins.volume_loop_start, ins.volume_loop_end,
                          ins.panning_sustain, ins.panning_loop_start, ins.panning_loop_end}) {
      if (index >= 12) return where + " envelope index";
    }
    for (int32_t j = 0; j < 16; ++j) {
      const Sample* s = ins.samples[j];
      if (!s) return where + " null slot";
      if (j >= ins.sample_count) {
        if (s != &g_dummy_sample) return where + " spare slot";
        continue;
      }
      if (s->length > 0 && !s->data) return where + " sample data";
      if (uint64_t{s->loop_start} + s->loop_length > s->length) return where + " loop";
      if (s->length > 0 && s->loop_length == 0) return where + " loop length";
      if (s->loop_mode != 1 && s->loop_mode != 2 && s->loop_mode != 4) return where + " loop mode";
      if (s->volume > 64) return where + " volume";
    }
  }
  return "";
}
