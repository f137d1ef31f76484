// When a song has played once: the pass tracker, the measure of a song's
// length, and the silence at its end.
#include "player/song_pass.h"

#include <algorithm>

#include "player/exclusion.h"
#include "player/voice.h"

SongPass g_song_pass;

namespace {

// A song whose ticks take no time (a tempo that gives 0 frames per tick)
// would never reach a frame limit; this bounds the ticks as well.
constexpr uint64_t kMeasureTickLimit = 50'000'000;
// Ticks between two looks at the stop request: a few milliseconds of work
// for the widest songs.
constexpr uint64_t kMeasureStopInterval = 4096;

void song_pass_clear_rows(SongPass* pass) {
  std::fill(pass->visited.begin(), pass->visited.end(), uint8_t{0});
  pass->loop_order = -1;
  pass->loop_row = -1;
  pass->loop_jumps.clear();
  pass->loop_visits.clear();
}

// A jump back by a pattern loop to a row, with the state of every channel's
// loops: the same again means the loops go round for ever.
uint64_t loop_jump_key(int32_t order, int32_t row, const Song* song) {
  uint64_t key = 1469598103934665603ull;
  auto mix = [&key](uint64_t v) { key = (key ^ v) * 1099511628211ull; };
  mix(uint64_t(uint32_t(order)));
  mix(uint64_t(uint32_t(row)));
  for (int32_t k = 0; k < song->channel_count && song->channels != nullptr; ++k) {
    mix(uint64_t(uint32_t(song->channels[k].loop_count)));
    mix(uint64_t(uint32_t(song->channels[k].loop_row)));
  }
  return key;
}

// Every channel's pattern loop count, those under way only: 0 when no loop
// is under way.
uint64_t loop_state_key(const Song* song) {
  uint64_t key = 0;
  for (int32_t k = 0; k < song->channel_count && song->channels != nullptr; ++k) {
    const int32_t count = song->channels[k].loop_count;
    if (count == 0) continue;
    if (key == 0) key = 1469598103934665603ull;
    key = (key ^ uint64_t(uint32_t(k))) * 1099511628211ull;
    key = (key ^ uint64_t(uint32_t(count))) * 1099511628211ull;
  }
  return key;
}

uint64_t loop_visit_key(uint64_t state, size_t slot) {
  return (state ^ uint64_t(slot)) * 1099511628211ull;
}

// Where a pass ends only at a row repeated in its loop state: whether the
// row at a slot of the visited table comes again so, and marks it played.
bool row_start_repeats_loop_state(SongPass* pass, const Song* song, bool in_table, size_t slot) {
  if (!in_table) return false;
  const uint64_t state = loop_state_key(song);
  const bool seen = state == 0 ? pass->visited[slot] != 0
                               : pass->loop_visits.count(loop_visit_key(state, slot)) != 0;
  if (seen) song_pass_clear_rows(pass);  // the next pass starts with this row
  if (state == 0) {
    pass->visited[slot] = 1;
  } else {
    pass->loop_visits.insert(loop_visit_key(state, slot));
  }
  return seen;
}

}  // namespace

void song_silence(Song* song) {
  if (song->channels == nullptr) return;
  // An IT song's background voices fall silent with the channels' own.
  if (song->format == kFormatIt && g_voices != nullptr) {
    for (int32_t i = song->channel_count; i < kVoiceCount; ++i) {
      if (voice_channel(&g_voices[i]) < song->channel_count) voice_set_volume(&g_voices[i], 0);
    }
  }
  for (int32_t i = 0; i < song->channel_count; ++i) {
    Voice* voice = song->channels[i].voice;
    if (voice != nullptr) voice_set_volume(voice, 0);
  }
}

SongPassState song_pass_state() {
  const SongPass& pass = g_song_pass;
  return {pass.finished.load(), pass.end_frame.load(), pass.passes_done.load()};
}

void song_pass_begin(Song* song, int32_t loops) {
  SongPass& pass = g_song_pass;
  pass.song = song;
  pass.loops = loops;
  pass.passes_done = 0;
  pass.frames = 0;
  pass.ticks = 0;
  pass.finished.store(false);
  pass.end_frame.store(0);
  pass.last_order = -1;
  pass.last_row = -1;

  // One flag per row of the pattern at each of the 256 order positions (jumps
  // and restart positions can reach entries past the song length).
  pass.row_base.assign(257, 0);
  pass.row_count.assign(256, 0);
  uint32_t total = 0;
  for (int32_t o = 0; o < 256; ++o) {
    const int32_t p = song->order[o];
    uint32_t rows = 0;
    if (song->patterns != nullptr && p < song->pattern_count &&
        song_pattern_rows(song, &song->patterns[p]) > 0)
      rows = uint32_t(song_pattern_rows(song, &song->patterns[p]));
    pass.row_base[o] = total;
    pass.row_count[o] = rows;
    total += rows;
  }
  pass.row_base[256] = total;
  pass.visited.assign(total, 0);
  song_pass_clear_rows(&pass);
  song->tick_function = song_pass_tick;
}

bool song_pass_row_start(SongPass* pass, Song* song) {
  // The row this tick plays: song_tick applies the pending jump or advance.
  const bool order_change = song->next_order_position >= 0;
  const int32_t order = order_change ? song->next_order_position : song->order_position;
  int32_t row = song->next_row >= 0 ? song->next_row : song->row;
  // The replay plays a break to a row the pattern lacks from its first row.
  if (order >= 0 && order < 256 && pass->row_count[size_t(order)] > 0 &&
      (row < 0 || uint32_t(row) >= pass->row_count[size_t(order)]))
    row = 0;

  const bool in_table =
      order >= 0 && order < 256 && row >= 0 && uint32_t(row) < pass->row_count[size_t(order)];
  const size_t slot = in_table ? pass->row_base[size_t(order)] + size_t(row) : 0;
  if (song_replay_profile(song).pass_ends_at_a_row_repeated_in_its_loop_state) {
    song->looped = 0;  // a wrap of the order list ends nothing by itself
    const bool ended = row_start_repeats_loop_state(pass, song, in_table, slot);
    pass->last_order = order;
    pass->last_row = row;
    return ended;
  }

  bool ended = false;
  if (song->looped) {
    // The order list wrapped at the end of the row played last.
    song->looped = 0;
    ended = true;
  }

  if (pass->last_order >= 0) {
    // Back within the same order position with no jump pending: a pattern
    // loop. Rows up to the one it came from may now repeat.
    if (!order_change && order == pass->last_order && row <= pass->last_row) {
      if (song_replay_profile(song).pass_ends_at_endless_loop) {
        const uint64_t key = loop_jump_key(order, row, song);
        if (std::find(pass->loop_jumps.begin(), pass->loop_jumps.end(), key) !=
            pass->loop_jumps.end()) {
          ended = true;
        }
        pass->loop_jumps.push_back(key);
      }
      if (pass->loop_order != order) pass->loop_row = -1;
      pass->loop_order = order;
      pass->loop_row = std::max(pass->loop_row, pass->last_row);
    } else if (order_change || order != pass->loop_order || row > pass->loop_row) {
      // A jump, or play past the loop: repeats count again.
      pass->loop_order = -1;
      pass->loop_row = -1;
    }
  }

  if (!ended && in_table && pass->loop_order < 0 && pass->visited[slot]) ended = true;

  if (ended) song_pass_clear_rows(pass);
  if (in_table) pass->visited[slot] = 1;
  pass->last_order = order;
  pass->last_row = row;
  return ended;
}

void song_pass_tick(Song* song) {
  SongPass& pass = g_song_pass;
  if (pass.finished.load(std::memory_order_relaxed)) return;
  if (song->tick == 0 && song_pass_row_start(&pass, song)) {
    pass.passes_done += 1;
    if (pass.loops > 0 && pass.passes_done >= pass.loops) {
      pass.end_frame.store(pass.frames);
      pass.finished.store(true);
      song_silence(song);
      return;
    }
  }
  song_tick(song);
  pass.ticks += 1;
  pass.frames += uint64_t(std::max(song->samples_per_tick, 0));
}

SongLength song_measure(Song* song, int32_t loops, uint64_t limit_frames, bool (*stopped)()) {
  song_play(song);
  song_pass_begin(song, loops > 0 ? loops : 1);
  SongPass& pass = g_song_pass;
  bool stop = false;
  while (!pass.finished.load() && pass.frames < limit_frames && pass.ticks < kMeasureTickLimit) {
    if (stopped != nullptr && pass.ticks % kMeasureStopInterval == 0 && stopped()) {
      stop = true;
      break;
    }
    song_pass_tick(song);
  }
  song_stop(song);
  if (pass.finished.load()) return {pass.end_frame.load(), true, false};
  return {std::min(pass.frames, limit_frames), false, stop};
}

void song_pass_set_endless(bool endless) {
  MixerExclusion hold;
  SongPass& pass = g_song_pass;
  if (pass.finished.load()) return;
  pass.loops = endless ? 0 : pass.passes_done.load() + 1;
}

bool song_order_frame(Song* song, int32_t order, uint64_t limit_frames, uint64_t* frame) {
  song_play(song);
  song_pass_begin(song, 1);
  SongPass& pass = g_song_pass;
  bool found = false;
  while (!pass.finished.load() && pass.frames < limit_frames && pass.ticks < kMeasureTickLimit) {
    // The order position of the row this tick starts, as the pass sees it.
    if (song->tick == 0 && (song->next_order_position >= 0 ? song->next_order_position
                                                           : song->order_position) == order) {
      found = true;
      *frame = pass.frames;
      break;
    }
    song_pass_tick(song);
  }
  song_stop(song);
  return found;
}
