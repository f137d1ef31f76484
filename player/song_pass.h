#pragma once
// The tracker of passes behind song_pass_begin and song_measure (player.h):
// the tick function that watches the play position at every row start.
// Internal to the player library; the rule itself is told in player.h.
//
// The tracker also counts where ticks fall, in output frames: the first tick
// at frame 0, each next one samples_per_tick frames later, as the block fill
// calls them. So the frame at which a pass ends is exact, and counting ticks
// without mixing gives the same length as rendering.

#include <atomic>
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "player/player.h"

struct SongPass {
  Song* song;
  int32_t loops;                     // passes to play; 0 = endless
  std::atomic<int32_t> passes_done;  // passes completed so far; read by the main thread
  uint64_t frames;                   // output frame at which the next tick falls
  uint64_t ticks;                    // ticks run so far
  std::atomic<bool> finished;        // the last pass has ended
  std::atomic<uint64_t> end_frame;   // frame where it ended, when finished
  std::vector<uint32_t> row_base;    // per order position: first entry in visited
  std::vector<uint32_t> row_count;   // per order position: rows of its pattern
  std::vector<uint8_t> visited;      // rows played in this pass
  int32_t last_order;                // the row played last; -1 before the first
  int32_t last_row;
  int32_t loop_order;  // pattern loop being repeated; -1 none
  int32_t loop_row;    // the last row it may repeat up to
  // The pattern loops' jumps back in this pass: where from, with every
  // channel's loop count and row. A jump seen before loops for ever.
  std::vector<uint64_t> loop_jumps;
  // Rows played while a pattern loop was under way, each with every
  // channel's loop count (where the profile ends a pass only at a row
  // repeated in its loop state).
  std::unordered_set<uint64_t> loop_visits;
};

extern SongPass g_song_pass;

// The tick function: decides at each row start whether the pass has ended,
// then runs song_tick. Once the last pass has ended it silences the song's
// voices (they fade out over the mixer's ramp) and runs no more ticks.
void song_pass_tick(Song* song);

// Looks at the row the next tick starts (the song's tick is 0) and returns
// true when that row ends the current pass. Marks the row as played.
bool song_pass_row_start(SongPass* pass, Song* song);
