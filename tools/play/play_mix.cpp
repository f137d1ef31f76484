/*
 * Turns the listening options into player settings and places where the output begins. A start
 * order is found on a separately loaded copy of the song. The move to that frame skips whole
 * blocks, then mixes and drops the remainder.
 */
#include "tools/play/play_mix.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "player/player.h"

void play_mix_apply(const PlayOptions& o) {
  player_set_gain_db(o.gain_db);
  player_set_stereo_separation(o.stereo_percent);
  player_set_interpolation(o.interpolation);
  player_set_tempo_factor(o.tempo_factor);
  player_set_pitch_factor(o.pitch_factor);
  // Every channel starts muted when any solo is given. Solos then unmute their channels, and mutes
  // are applied last, so a channel both soloed and muted stays silent.
  std::vector<bool> muted(kPlayMaxChannels, !o.soloed.empty());
  for (int32_t c : o.soloed) muted[size_t(c)] = false;
  for (int32_t c : o.muted) muted[size_t(c)] = true;
  for (int32_t c = 0; c < kPlayMaxChannels; ++c) player_set_channel_muted(c, muted[size_t(c)]);
}

bool play_mix_start_frame(const PlayOptions& o, uint64_t* frame, std::string* error) {
  *frame = 0;
  if (o.start_order < 0) {
    *frame = uint64_t(std::llround(o.start_seconds * o.rate));
    return true;
  }
  Song* song = play_song_load(o, o.input, error);  // with the timing of its replay
  if (song == nullptr) return false;
  const bool found = song_order_frame(song, o.start_order,
                                      uint64_t(kPlayLengthLimitSeconds) * uint64_t(o.rate), frame);
  song_free(song);
  if (!found) {
    *error = o.input + ": order position " + std::to_string(o.start_order) +
             " is not played in the song's first pass";
    return false;
  }
  return true;
}

bool play_mix_start_move(uint64_t frame) {
  // The max keeps a block size of zero from dividing. Frame 1000 with 256-frame blocks skips 768
  // frames whole, then mixes and drops 232.
  const auto block = uint64_t(std::max(player_block_frames(), 1));
  if (!player_render_skip(int64_t(frame / block * block))) return false;
  const auto rest = int32_t(frame % block);
  if (rest == 0) return true;
  std::vector<int16_t> dropped(size_t(rest) * 2);
  return player_render(dropped.data(), rest);
}
