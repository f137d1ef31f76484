#pragma once
// The audio output: the ring the device plays, the float buffer it is mixed
// in, and the mixing thread that keeps refilling the block the device has just
// left. Internal to the player library: its public face (opening, closing,
// rendering without a device, stepping a virtual one) is in player/player.h;
// what follows is the output's state and the pieces the thread and the
// renderer share.

#include <atomic>
#include <cstdint>

#include "player/mixer.h"
#include "player/pcm_conversion.h"

extern int32_t g_buffer_ms;     // requested length in ms, a multiple of 20; 200 at first
extern float g_inv_mix_rate;    // seconds per output frame
extern int32_t g_block_frames;  // frames per block: 20 ms rounded up to 4 frames (884 at 44100)
extern int32_t g_ring_frames;   // 2 * (g_buffer_ms / 20) blocks
extern int16_t* g_ring;         // the PCM ring the device plays: stereo, left first
extern float* g_mix_buffer;     // one block of float frames, 16-byte aligned
extern int32_t g_write_block;   // the next block the mixing thread fills

extern MixFunction g_mix_function;  // mix_voices while open; null after player_close
extern ConvertFunction g_convert_function;

extern std::atomic<uint8_t> g_stop_mixer;    // set by player_close to end the thread
extern std::atomic<uint8_t> g_mixer_exited;  // set by the thread as its last act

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
