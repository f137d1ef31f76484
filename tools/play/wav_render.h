#pragma once
// Rendering a song into a WAV file, in pieces that processes of their own
// render side by side.
//
// The song is cut into pieces of equal length (whole blocks), and every
// process takes the next piece nobody has taken until none is left or the song
// has ended. A process moves its song on to the piece's first frame without
// mixing (player_render_skip, which leaves ticks, voices and ramps exactly
// where rendering leaves them) and renders from there into the piece's own
// place in the file. So the file is the same, bit for bit, whatever the number
// of processes; only the time it takes changes. The processes are forked from
// the one that loaded and started the song, before any of them renders, and
// that one renders pieces too. Pieces are taken as they come, so a process that
// meets a busier stretch of the song simply takes fewer of them.

#include <cstdint>
#include <functional>
#include <string>

#include "tools/common/wav_file.h"

// Frames rendered and handed to the file at a time: small enough that the
// buffers are few pages to touch for the first time (which a short rendering
// pays for in full), large enough that handing them over costs nothing.
constexpr int32_t kWavRenderChunkFrames = 16384;
// Most pieces a rendering has: longer renderings get longer pieces.
constexpr uint32_t kWavRenderMaxPieces = 1024;

// The length of the pieces for a rendering of at most limit frames: at least
// min_piece_frames, long enough that kWavRenderMaxPieces pieces reach the limit,
// and a whole number of blocks of block_frames.
uint64_t wav_render_piece_frames(uint64_t limit, int32_t block_frames, uint64_t min_piece_frames);

struct WavRenderHooks {
  // Checked after every chunk, in every process: true stops the rendering.
  std::function<bool()> stopped;
  // Called in the first process after each of its chunks and while it waits
  // for the others, with the frames of all pieces written so far. May be empty.
  std::function<void(uint64_t)> progress;
  // The song frame of the file's first frame: the song stands there when the
  // rendering starts. Pieces side by side need it to be a whole number of
  // blocks.
  uint64_t origin = 0;
  // Called on each chunk's frames (interleaved stereo) before they are
  // written, with the output frame of the first, in whichever process renders
  // them: to change them (a fade-out). May be empty.
  std::function<void(int16_t* frames, uint64_t at, uint64_t count)> shape;
};

struct WavRenderResult {
  bool ok;       // the file holds the whole rendering and has its length
  bool stopped;  // a stop signal ended it
  bool ended;    // the last pass ended (otherwise the limit came first)
  uint64_t frames;
  std::string error;  // why, when neither ok nor stopped
};

// Renders the playing song from frame 0 until its last pass ends (the tick
// function of play_pass) or limit frames, with `jobs` processes (this one and
// jobs - 1 forked ones) taking pieces of piece_frames frames, and sets the
// file's length. The player is open without a device, the song started and
// the file open; the caller finishes or discards the file. With one job, or
// when no process can be forked, this process renders everything. A song of
// fewer pieces than jobs leaves processors idle: then each process writes the
// file on a thread beside its rendering; otherwise it writes between chunks,
// which costs less processor time.
WavRenderResult wav_render(WavFile* wav, int32_t jobs, uint64_t piece_frames, uint64_t limit,
                           const WavRenderHooks& hooks);

// Processors this process may run on.
int32_t wav_render_processors();

// Of those, the ones that no other runnable thread of the machine is taking
// at this moment; at least 1. Pieces side by side only help on idle
// processors: on a busy machine they add their starts and fight for time.
int32_t wav_render_idle_processors();
