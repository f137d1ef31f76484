#pragma once
// Float frames into 16-bit PCM: the last step of every block the player puts
// out, after the mixer has added its voices into float frames in 16-bit sample
// units. Nothing is scaled; values past the 16-bit range are clamped.

#include <cstdint>

using ConvertFunction = void (*)(int16_t* pcm, const float* floats, int32_t frames);

// Rounds each float of frames stereo frames to the nearest integer (ties to
// even), clamps it to -32768..32767 and stores it. Does nothing for frames < 1
// or a null pointer. Runs the widest of the forms below the processor has.
void convert_to_pcm16(int16_t* pcm, const float* floats, int32_t frames);

// The same conversion one value at a time; the reference for the fast ones.
void convert_to_pcm16_reference(int16_t* pcm, const float* floats, int32_t frames);

// The forms convert_to_pcm16 chooses from: eight values a step in SSE2 lanes,
// sixteen in AVX2 lanes (only on a processor with AVX2). Each gives exactly
// the reference's result.
void convert_to_pcm16_sse2(int16_t* pcm, const float* floats, int32_t frames);
void convert_to_pcm16_avx2(int16_t* pcm, const float* floats, int32_t frames);
