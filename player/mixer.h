#pragma once
// The software mixer: sounding voices into a block of float frames (the
// conversion to 16-bit PCM is player/pcm_conversion.h).
//
// A float block holds interleaved stereo frames (left, right) in 16-bit sample
// units: a voice at full volume adds its sample values unchanged. Nothing is
// scaled and nothing clipped until convert_to_pcm16.

#include <cstdint>

#include "player/song.h"

using MixFunction = void (*)(float* out, ListLink* voice_list, int32_t frames);

// Adds every voice of the list (voice 0 first) into frames float frames at
// out, advancing the voices, with the interpolation player_set_interpolation
// chose. Does nothing for frames < 1 or an empty list.
void mix_voices(float* out, ListLink* voice_list, int32_t frames);

// The same mix computed one frame per step, with no fast path. mix_voices
// must give exactly its result; tests and benchmarks compare the two.
void mix_voices_reference(float* out, ListLink* voice_list, int32_t frames);

// Moves the voices over frames frames exactly as mix_voices would (positions,
// loops, stops, ramps, filters) without writing any frame; out is ignored and
// may be null. Only a filtered voice's frames are read: its filter goes on.
// For starting a rendering partway into a song.
void mix_voices_advance(float* out, ListLink* voice_list, int32_t frames);

// Filters over the extended range of some later trackers (a song's flag):
// cutoffs 20 steps an octave and those trackers' damping; off, as it starts,
// Impulse Tracker's own range. A replay that filters sets it for each song.
void mix_set_filter_range_extended(bool extended);

// The ways of running the frames between two boundaries: one frame per step
// (the reference), two per step in SSE2 lanes, four in AVX2 lanes. Every path
// gives exactly the reference's result, for each interpolation; mix_voices
// takes the widest that the processor runs.
enum class MixPath : uint8_t { reference, sse2, avx2 };
bool mix_path_available(MixPath path);
void mix_voices_path(MixPath path, float* out, ListLink* voice_list, int32_t frames);

// Volume ramp length in output frames and its single-precision inverse; set
// by the player when it opens (128 frames at 44100 Hz).
extern int32_t g_ramp_length;
extern float g_inv_ramp_length;
