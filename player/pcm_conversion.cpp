// Float frames into 16-bit PCM, in the reference form and in SSE2 and AVX2
// lanes. The packed forms clamp before they round, which gives the same value
// as rounding first, so every form matches the reference bit for bit.
#include "player/pcm_conversion.h"

#include <immintrin.h>

#include <cmath>

namespace {

inline int16_t pcm_value(float f) {
  // Rounding by the current mode: to nearest, ties to even.
  float r = std::nearbyint(f);
  if (r > 32767.0f) r = 32767.0f;
  if (r < -32768.0f) r = -32768.0f;
  return static_cast<int16_t>(r);
}

}  // namespace

void convert_to_pcm16_reference(int16_t* pcm, const float* floats, int32_t frames) {
  if (frames < 1 || pcm == nullptr || floats == nullptr) return;
  for (int32_t i = 0; i < 2 * frames; ++i) pcm[i] = pcm_value(floats[i]);
}

void convert_to_pcm16_sse2(int16_t* pcm, const float* floats, int32_t frames) {
  if (frames < 1 || pcm == nullptr || floats == nullptr) return;
  // Clamping to the integer bounds before rounding gives the same value as
  // rounding first; the packed conversion rounds to nearest, ties to even.
  const __m128 high = _mm_set1_ps(32767.0f);
  const __m128 low = _mm_set1_ps(-32768.0f);
  const int32_t values = 2 * frames;
  int32_t i = 0;
  for (; i + 8 <= values; i += 8) {
    const __m128 a = _mm_max_ps(_mm_min_ps(_mm_loadu_ps(floats + i), high), low);
    const __m128 b = _mm_max_ps(_mm_min_ps(_mm_loadu_ps(floats + i + 4), high), low);
    const __m128i packed = _mm_packs_epi32(_mm_cvtps_epi32(a), _mm_cvtps_epi32(b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pcm + i), packed);
  }
  for (; i < values; ++i) pcm[i] = pcm_value(floats[i]);
}

// The same clamping and rounding sixteen values a step in AVX2 lanes; the
// rest through the SSE2 form.
__attribute__((target("avx2"))) void convert_to_pcm16_avx2(int16_t* pcm, const float* floats,
                                                           int32_t frames) {
  if (frames < 1 || pcm == nullptr || floats == nullptr) return;
  const __m256 high = _mm256_set1_ps(32767.0f);
  const __m256 low = _mm256_set1_ps(-32768.0f);
  const int32_t values = 2 * frames;
  int32_t i = 0;
  for (; i + 16 <= values; i += 16) {
    const __m256 a = _mm256_max_ps(_mm256_min_ps(_mm256_loadu_ps(floats + i), high), low);
    const __m256 b = _mm256_max_ps(_mm256_min_ps(_mm256_loadu_ps(floats + i + 8), high), low);
    // The pack works within 128-bit halves: a0-3 b0-3 | a4-7 b4-7, put in order.
    const __m256i packed = _mm256_packs_epi32(_mm256_cvtps_epi32(a), _mm256_cvtps_epi32(b));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(pcm + i),
                        _mm256_permute4x64_epi64(packed, 0xD8));
  }
  if (i < values) convert_to_pcm16_sse2(pcm + i, floats + i, (values - i) / 2);
}

void convert_to_pcm16(int16_t* pcm, const float* floats, int32_t frames) {
  // The widest form the processor runs, chosen once.
  static const ConvertFunction convert =
      __builtin_cpu_supports("avx2") ? convert_to_pcm16_avx2 : convert_to_pcm16_sse2;
  convert(pcm, floats, frames);
}
