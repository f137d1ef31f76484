#pragma once
// When a song has played once: the tick function that quandrel-play installs
// in place of song_tick watches the play position at every row start.
//
// A pass ends at the row start where either the order list has wrapped (the
// song's `looped` flag, which the tracker clears again for the next pass) or
// play arrives at a row it already played in this pass, as a song that loops
// with a position jump does. Rows that a pattern loop (E6x) plays again are
// not counted: a move back within the same order position that no jump asked
// for is a pattern loop, and rows up to the one it jumped back from are
// allowed to repeat.
//
// The tracker also counts where ticks fall, in output frames: the first tick
// at frame 0, each next one samples_per_tick frames later, as the block fill
// calls them. So the frame at which a pass ends is exact, and counting ticks
// without mixing gives the same length as rendering.

#include <atomic>
#include <cstdint>
#include <vector>

#include "player/song.h"

struct PlayPass {
  Song* song;
  int32_t loops;                    // passes to play; 0 = endless
  int32_t passes_done;              // passes completed so far
  uint64_t frames;                  // output frame at which the next tick falls
  uint64_t ticks;                   // ticks run so far
  std::atomic<bool> finished;       // the last pass has ended
  std::atomic<uint64_t> end_frame;  // frame where it ended, when finished
  std::vector<uint32_t> row_base;   // per order position: first entry in visited
  std::vector<uint32_t> row_count;  // per order position: rows of its pattern
  std::vector<uint8_t> visited;     // rows played in this pass
  int32_t last_order;               // the row played last; -1 before the first
  int32_t last_row;
  int32_t loop_order;  // pattern loop being repeated; -1 none
  int32_t loop_row;    // the last row it may repeat up to
};

extern PlayPass g_play_pass;

// Sets the tracker up for a song that song_play has just started and installs
// play_pass_tick as its tick function. loops: passes to play, 0 = endless.
void play_pass_begin(Song* song, int32_t loops);

// The tick function: decides at each row start whether the pass has ended,
// then runs song_tick. Once the last pass has ended it silences the song's
// voices (they fade out over the mixer's ramp) and runs no more ticks.
void play_pass_tick(Song* song);

// Looks at the row the next tick starts (the song's tick is 0) and returns
// true when that row ends the current pass. Marks the row as played.
bool play_pass_row_start(PlayPass* pass, Song* song);

// The frames of `loops` passes (0 is taken as 1), counted by running the
// song's ticks without mixing. The player must be open with no mixing thread
// serving the song (the device-free output). The song is started and stopped
// again; play it from a fresh load afterwards, since effects like E5x change
// the samples. `ended` is false when the limit came first. `stopped`, when
// given, is asked every few thousand ticks: once it returns true the count
// ends there, with `stopped` set in the result.
struct PlayLength {
  uint64_t frames;
  bool ended;
  bool stopped;
};
PlayLength play_measure(Song* song, int32_t loops, uint64_t limit_frames,
                        bool (*stopped)() = nullptr);

// Longest run that the tools look for an end in: one hour of song time.
constexpr int32_t kPlayLengthLimitSeconds = 3600;
