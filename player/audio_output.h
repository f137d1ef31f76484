#pragma once
// The audio output: the ring the device plays, the float buffer it is mixed
// in, and the mixing thread that keeps refilling the block the device has just
// left. Internal to the player library: its public face (opening, closing,
// rendering without a device, stepping a virtual one) is in player/player.h;
// what follows is the output's state and the pieces the thread and the
// renderer share.

#include <atomic>
#include <cstdint>
#include <thread>

#include "player/mixer.h"
#include "player/pcm_conversion.h"

// The PCM ring the device plays, in blocks, and where the next fill goes.
struct OutputRing {
  int32_t buffer_ms = 200;   // requested length in ms, a multiple of 20
  int32_t block_frames = 0;  // frames per block: 20 ms rounded up to 4 frames (884 at 44100)
  int32_t frames = 0;        // 2 * (buffer_ms / 20) blocks
  int16_t* pcm = nullptr;    // stereo, left first
  int32_t write_block = 0;   // the next block the mixing thread fills
  // Offline only: how much of the block it filled last player_render has
  // given out; that block is held at the start of the ring until all of it
  // is taken.
  int32_t render_offset = 0;
};

// How a block is made: the songs mixed into one block of float frames, then
// converted into the ring.
struct BlockFill {
  float* buffer = nullptr;     // one block of float frames, 16-byte aligned
  void* allocation = nullptr;  // buffer is its start rounded up to 16 bytes
  MixFunction mix = nullptr;   // mix_voices while open; null after player_close
  ConvertFunction convert = nullptr;
  float inv_mix_rate = 0.0f;  // seconds per output frame, for the songs' clocks
};

// The mixing thread. Made at open and deleted after the join at close: never
// a global object whose destructor could meet a thread still running at
// process exit.
struct MixerThread {
  std::thread* thread = nullptr;
  std::atomic<uint8_t> stop{0};    // set by player_close to end the thread
  std::atomic<uint8_t> exited{1};  // set by the thread as its last act; no thread has run yet
};

extern OutputRing g_output_ring;
extern BlockFill g_block_fill;
extern MixerThread g_mixer_thread;

// The body of the mixing thread; returns 0 when it ends.
int32_t mixer_thread();

// Whether the mixing thread may fill block `block` while the device has
// played `played` frames: never the block being played; while block 0 or 1
// plays any other block, while a later block plays only one before it.
bool player_block_may_fill(int32_t block, uint64_t played);

// Fills block `block` of the ring: runs the playing songs' ticks at their exact
// sample positions, mixes the voices between them, advances each song's clock
// and converts the block to PCM. The mixing thread and player_render both use
// it; the caller holds the mixer lock.
void player_fill_block(int32_t block);
