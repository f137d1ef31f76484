#pragma once
// Rendering a song into a WAV file, in parts that processes of their own
// render side by side.
//
// Every part starts from the song as loaded and started. The process of a
// later part moves the song on to the part's first frame without mixing
// (player_render_skip, which leaves ticks, voices and ramps exactly where
// rendering leaves them) and renders from there into the part's own place in
// the file. So the file is the same, bit for bit, whatever the number of
// parts; only the time it takes changes. The processes are forked from the
// one that loaded the song before any of them renders, and that one renders
// the first part itself.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/common/wav_file.h"

// Frames rendered and handed to the file at a time.
constexpr int32_t kWavRenderChunkFrames = 65536;

// Where the parts begin: frame 0, then whole blocks of block_frames at even
// shares of expected_frames. At most jobs parts, and no more than leave each
// at least min_part_frames.
std::vector<uint64_t> wav_render_plan(uint64_t expected_frames, int32_t jobs, int32_t block_frames,
                                      uint64_t min_part_frames);

enum class WavPartState : int32_t {
  running,
  complete,  // rendered up to the next part's first frame (or the limit)
  ended,     // the last pass ended within the part
  stopped,   // a stop signal came first
  failed,    // see error
};

// What the process of one part reports, in memory the processes share.
struct WavPartReport {
  std::atomic<uint64_t> frames;  // frames of the part written so far
  std::atomic<int32_t> state;    // a WavPartState
  char error[512];
};

struct WavRenderHooks {
  // Checked after every chunk, in every process: true stops the rendering.
  std::function<bool()> stopped;
  // Called in the first process after each of its chunks and while it waits
  // for the others, with the frames of all parts written so far. May be empty.
  std::function<void(uint64_t)> progress;
};

struct WavRenderResult {
  bool ok;       // the file holds the whole rendering and has its length
  bool stopped;  // a stop signal ended it
  bool ended;    // the last pass ended (otherwise the limit came first)
  uint64_t frames;
  std::string error;  // why, when neither ok nor stopped
};

// Renders the playing song from frame 0 until its last pass ends (the tick
// function of play_pass) or limit frames, in the parts that begins gives, and
// sets the file's length. The player is open without a device, the song
// started and the file open; the caller finishes or discards the file. When
// no process can be forked, renders everything in this one.
WavRenderResult wav_render(WavFile* wav, const std::vector<uint64_t>& begins, uint64_t limit,
                           const WavRenderHooks& hooks);

// Processors this process may run on.
int32_t wav_render_processors();
