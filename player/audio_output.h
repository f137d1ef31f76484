#pragma once
// The audio output: the ring the device plays, the float buffer it is mixed
// in, and the mixing thread that keeps refilling the block the device has just
// left. player_set_buffer_ms, player_open and player_close are declared in
// player/player.h; what follows is the rest of the output's state and the
// device-free paths (rendering, and stepping a virtual device).

#include <atomic>
#include <cstdint>

#include "player/mixer.h"

extern int32_t g_buffer_ms;     // requested length in ms, a multiple of 20; 200 at first
extern float g_inv_mix_rate;    // seconds per output frame
extern int32_t g_block_frames;  // frames per block: 20 ms rounded up to 4 frames (884 at 44100)
extern int32_t g_ring_frames;   // 2 * (g_buffer_ms / 20) blocks
extern int16_t* g_ring;         // the PCM ring the device plays: stereo, left first
extern float* g_mix_buffer;     // one float frame per ring frame, 16-byte aligned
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

// Opens the player without a device or a thread: blocks are filled only by
// player_render. Same buffers, voices and tick lengths as player_open.
bool player_open_offline(int32_t mix_rate);

// Renders the next frames frames of the playing songs into pcm (2 * frames
// values), block by block exactly as the device would hear them: ticks fall
// at the same sample positions whatever the sizes of the calls. False unless
// the player was opened with player_open_offline.
bool player_render(int16_t* pcm, int32_t frames);

// Moves the playing songs on by frames frames exactly as player_render would,
// ticks, voices and clocks alike, without mixing: rendering afterwards gives
// what rendering all the way would have given from there. For starting a
// rendering part of the way into a song. frames must be a whole number of
// blocks (g_block_frames), and the render must stand at a block's end (as
// it does after opening, or after rendering whole blocks); false otherwise,
// or when the player was not opened with player_open_offline.
bool player_render_skip(int64_t frames);

// For a player opened on the virtual device (audio_device_use_virtual):
// plays frames frames, copying what the device played into played (2 * frames
// values; may be null). False when the player is not open on the virtual
// device.
bool player_advance_device(int32_t frames, int16_t* played);

// Returns once the mixing thread has filled every block that it may fill at
// the device's current play position (at once when no thread runs). With the
// virtual device this makes the fill deterministic: advance, then wait.
void player_wait_caught_up();
