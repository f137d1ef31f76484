// Playback control and the tick sequencer: starting and stopping songs,
// their mixed time, and the walk through the order list tick by tick.
#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "player/channel.h"
#include "player/exclusion.h"
#include "player/it_replay.h"
#include "player/player.h"
#include "player/voice.h"

namespace {

// A module header can give a tempo of 0 (or, read as signed, a negative
// one), which has no tick length; such songs start at the format's usual
// default instead.
constexpr int32_t kFallbackBpm = 125;

// Published positions. The mixing thread writes one packed word per row start;
// callers read it without the mixer lock. Slots are keyed by song and claimed
// on the main thread by song_play; a stopped song keeps its slot (and its last
// position) until another song needs the room.
constexpr int kPositionSlots = 16;

struct PositionSlot {
  std::atomic<const Song*> song{nullptr};
  std::atomic<uint64_t> word{0};
  bool playing = false;  // main thread only
};

PositionSlot g_position_slots[kPositionSlots];

// 16 bits row | 16 bits order position | 16 bits pattern (0xFFFF = none) | looped
uint64_t position_pack(int32_t order_position, int32_t pattern, int32_t row, bool looped) {
  return (uint64_t{static_cast<uint16_t>(row)}) |
         (uint64_t{static_cast<uint16_t>(order_position)} << 16) |
         (uint64_t{static_cast<uint16_t>(pattern)} << 32) | (uint64_t{looped} << 48);
}

SongPosition position_unpack(uint64_t word) {
  const uint16_t pattern = static_cast<uint16_t>(word >> 32);
  return {static_cast<uint16_t>(word >> 16), pattern == 0xFFFF ? -1 : int32_t{pattern},
          static_cast<uint16_t>(word), ((word >> 48) & 1) != 0};
}

PositionSlot* position_slot_find(const Song* song) {
  for (PositionSlot& slot : g_position_slots) {
    if (slot.song.load(std::memory_order_acquire) == song) return &slot;
  }
  return nullptr;
}

// The song's own slot, else a free one, else one of a stopped song.
PositionSlot* position_slot_claim(const Song* song) {
  if (PositionSlot* own = position_slot_find(song)) return own;
  if (PositionSlot* free_slot = position_slot_find(nullptr)) return free_slot;
  for (PositionSlot& slot : g_position_slots) {
    if (!slot.playing) return &slot;
  }
  return nullptr;
}

void position_publish(const Song* song, int32_t row) {
  PositionSlot* slot = position_slot_find(song);
  if (slot == nullptr) return;
  const Pattern* pattern = song_pattern_at(song, song->order_position);
  const int32_t number = pattern != nullptr ? song->order[song->order_position] : -1;
  slot->word.store(position_pack(song->order_position, number, row, song->looped != 0),
                   std::memory_order_release);
}

// The order position after the last one: restart_position, or 0 when the
// module names a restart position outside its order list.
int32_t song_restart_position(const Song* song) {
  const int32_t restart = song->restart_position;
  return restart >= 0 && restart < song->song_length ? restart : 0;
}

}  // namespace

bool song_play(Song* song) {
  if (song == nullptr) return false;
  MixerExclusion exclusion;
  // Channel i drives voice i: more channels than voices cannot be bound.
  if (song->channel_count < 0 || song->channel_count > kMaxChannels) return false;
  PositionSlot* slot = position_slot_claim(song);
  if (slot == nullptr) return false;
  song_stop(song);

  song->next_order_position = -1;
  song->next_row = -1;
  song->global_volume = song->default_global_volume;
  song->time_seconds = 0.0f;
  song->speed = song->default_speed;
  song->row = 0;
  song->order_position = 0;
  song->samples_to_tick = 0;
  song->tick = 0;
  song->pattern_delay = 0;
  song->looped = 0;
  song->loop_break_row = 0;
  slot->song.store(song, std::memory_order_release);
  slot->word.store(0, std::memory_order_release);

  if (song->start_hook != nullptr) song->start_hook(song);
  song_set_bpm(song, song->default_bpm > 0 ? song->default_bpm : kFallbackBpm);

  const int32_t count = song->channel_count;
  auto* channels = static_cast<Channel*>(std::calloc(std::max(count, 1), sizeof(Channel)));
  if (channels == nullptr) return false;
  for (int32_t i = 0; i < count; ++i) {
    channels[i].voice = g_voices != nullptr ? &g_voices[i] : nullptr;
    channels[i].voice_index = i;
    channels[i].sample_pan = 128;  // what an instrument number gives back before any note
    // Where instruments wait for a note, a channel plays none before its first.
    if (song_replay_profile(song).instrument_waits_for_a_note)
      channels[i].instrument = kNoInstrument;
    if (song->channel_pan_set != 0) channels[i].pan = song->channel_pan[i];
    // Envelopes not started yet: a step finds no point at their tick.
    if (song_replay_profile(song).envelopes_kept_while_off) {
      channels[i].volume_env.tick = 1;
      channels[i].panning_env.tick = 1;
    }
  }
  song->channels = channels;
  if (song->format == kFormatIt && !it_replay_start(song)) {
    std::free(channels);
    song->channels = nullptr;
    return false;
  }
  list_insert_before(reinterpret_cast<ListLink*>(song), &g_song_list);
  song->playing = 1;
  slot->playing = true;
  return true;
}

bool song_stop(Song* song) {
  if (song == nullptr) return false;
  MixerExclusion exclusion;
  // A song record that was never linked (not from song_load) has null links.
  if (song->next != nullptr) list_unlink(reinterpret_cast<ListLink*>(song));
  song->playing = 0;
  if (PositionSlot* slot = position_slot_find(song)) slot->playing = false;
  if (song->channels != nullptr) {
    if (g_voices != nullptr) {
      // The spare voices that fade old notes out belong to the song too.
      // So do an IT song's background voices.
      const int32_t count =
          song_replay_profile(song).restart_fades_old_voice || song->format == kFormatIt
              ? kVoiceCount
              : std::min<int32_t>(song->channel_count, kVoiceCount);
      for (int32_t i = 0; i < count; ++i) voice_stop(i);
    }
    std::free(song->channels);
    song->channels = nullptr;
  }
  if (song->format == kFormatIt) it_replay_stop(song);
  return true;
}

int32_t song_time_ms(const Song* song) {
  if (song == nullptr) return 0;
  // One 32-bit float that the mixing thread advances; read whole, without waiting.
  const float seconds = std::atomic_ref<float>(const_cast<float&>(song->time_seconds))
                            .load(std::memory_order_relaxed);
  const double ms = static_cast<double>(seconds) * 1000.0;
  return static_cast<int32_t>(std::clamp(ms, -2147483648.0, 2147483647.0));
}

SongPosition song_position(const Song* song) {
  const PositionSlot* slot = song != nullptr ? position_slot_find(song) : nullptr;
  if (slot == nullptr) return {0, 0, 0, false};
  return position_unpack(slot->word.load(std::memory_order_acquire));
}

void song_tick(Song* song) {
  // Spare voices whose fade has ended play nothing more.
  // (An IT song's background voices are its replay's own.)
  const bool it = song->format == kFormatIt;
  if (!it && song_replay_profile(song).restart_fades_old_voice)
    voice_release_faded(song->channel_count);
  if (song->tick != 0) {
    if (it)
      it_process_tick(song);
    else
      song_process_tick(song);
  } else {
    if (song->next_order_position >= 0) song->order_position = song->next_order_position;
    if (song->next_row >= 0) song->row = song->next_row;
    const Pattern* pattern = song_pattern_at(song, song->order_position);
    const int32_t rows = pattern != nullptr ? song_pattern_rows(song, pattern) : 0;
    // A break to a row that the pattern does not have (effect D into a
    // shorter pattern) plays the pattern from its first row.
    if (song->row < 0 || (pattern != nullptr && song->row >= rows)) song->row = 0;
    const int32_t played_row = song->row;
    if (it)
      it_process_row(song);
    else
      song_process_row(song);
    position_publish(song, played_row);
    // The row a pattern loop goes back to (an IT song's replay sets next_row itself).
    if (!it && song->next_row == -1 && song->loop_jump_row >= 0)
      song->next_row = song->loop_jump_row;
    if (song->next_row == -1) {
      song->next_row = song->row + 1;
      if (song->next_row >= rows) {
        song->next_order_position = song->order_position + 1;
        if (song->next_order_position >= song->song_length) {
          song->next_order_position = song_restart_position(song);
          song->looped = 1;
        }
        song->next_row = 0;
        if (!it && song_replay_profile(song).pattern_loop_row_carries) {
          song->next_row = song->loop_break_row;
          song->loop_break_row = 0;
        }
      }
    }
  }
  song->tick += 1;
  if (song->tick >= song->speed + song->pattern_delay) {
    song->tick = 0;
    song->pattern_delay = 0;
  }
}
