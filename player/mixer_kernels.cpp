// The mixer's inner loops: the frames between two boundaries at fixed
// volumes or along a ramp, one per step or several in SIMD lanes, and the
// PCM conversion. Every fast form does the reference's operations at the
// reference's precision, so its result is the same bit for bit; the tests
// hold each one to its reference on random voices.
#include "player/mixer_kernels.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "player/mixer.h"

namespace {

// The interpolation weight: the fraction's top 31 bits, a value in [0, 1).
inline double weight(uint64_t p) {
  return static_cast<double>(static_cast<uint32_t>(p) >> 1) * static_cast<double>(kFractionScale);
}

// One output frame at fixed volumes. Returns the next position.
inline uint64_t mix_frame(float* out, const int16_t* data, uint64_t p, uint64_t step, double vl,
                          double vr) {
  const uint32_t i = fixed_whole(p);
  const double s0 = data[i];
  const double s1 = data[i + 1];
  const double a = s0 + weight(p) * (s1 - s0);
  out[0] = static_cast<float>(a * vl + static_cast<double>(out[0]));
  out[1] = static_cast<float>(a * vr + static_cast<double>(out[1]));
  return p + step;
}

// frames output frames at fixed volumes, one per step: the reference loop.
uint64_t mix_run_reference(float* out, const int16_t* data, uint64_t p, uint64_t step,
                           int32_t frames, double vl, double vr) {
  for (int32_t f = 0; f < frames; ++f) p = mix_frame(out + 2 * f, data, p, step, vl, vr);
  return p;
}

// The same frames, two per iteration in SSE2 lanes. Each lane does exactly the
// operations of mix_frame at the same precision (packed IEEE double adds and
// multiplies, packed conversions rounding to nearest), so the result is
// identical bit for bit; a test holds it to mix_run_reference.
uint64_t mix_run_sse2(float* out, const int16_t* data, uint64_t p, uint64_t step, int32_t frames,
                      double vl, double vr) {
  const __m128d volumes = _mm_set_pd(vr, vl);
  const __m128d scale = _mm_set1_pd(static_cast<double>(kFractionScale));
  // s0 and s1 - s0 from a pair of neighbours, each in one multiply-add of
  // 16-bit lanes: exact in 32 bits.
  const __m128i take_first = _mm_set1_epi32(0x00000001);
  const __m128i take_difference = _mm_set1_epi32(0x0001FFFF);  // s1 * 1 + s0 * -1
  // The fractions of two successive positions: the low 32 bits of a sum
  // depend only on the low 32 bits, so they advance on their own.
  const uint32_t fraction_step = static_cast<uint32_t>(step);
  __m128i fractions =
      _mm_set_epi32(0, 0, static_cast<int32_t>(static_cast<uint32_t>(p) + fraction_step),
                    static_cast<int32_t>(static_cast<uint32_t>(p)));
  const __m128i fractions_step = _mm_set1_epi32(static_cast<int32_t>(2 * fraction_step));
  const uint64_t step2 = step * 2;
  uint64_t p1 = p + step;
  int32_t f = 0;
  for (; f + 2 <= frames; f += 2) {
    // The two neighbours of each frame, adjacent in memory: one 32-bit load.
    int32_t pair0, pair1;
    std::memcpy(&pair0, data + fixed_whole(p), sizeof pair0);
    std::memcpy(&pair1, data + fixed_whole(p1), sizeof pair1);
    const __m128i pairs = _mm_unpacklo_epi32(_mm_cvtsi32_si128(pair0), _mm_cvtsi32_si128(pair1));
    const __m128d s0 = _mm_cvtepi32_pd(_mm_madd_epi16(pairs, take_first));
    const __m128d difference = _mm_cvtepi32_pd(_mm_madd_epi16(pairs, take_difference));
    // Fractions shifted right by 1 fit in 31 bits, so the signed conversion is exact.
    const __m128d t = _mm_mul_pd(_mm_cvtepi32_pd(_mm_srli_epi32(fractions, 1)), scale);
    const __m128d a = _mm_add_pd(s0, _mm_mul_pd(t, difference));

    float* o = out + 2 * f;
    const __m128d old0 = _mm_cvtps_pd(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<double*>(o))));
    const __m128d old1 = _mm_cvtps_pd(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<double*>(o + 2))));
    const __m128d new0 = _mm_add_pd(_mm_mul_pd(_mm_unpacklo_pd(a, a), volumes), old0);
    const __m128d new1 = _mm_add_pd(_mm_mul_pd(_mm_unpackhi_pd(a, a), volumes), old1);
    _mm_storel_pi(reinterpret_cast<__m64*>(o), _mm_cvtpd_ps(new0));
    _mm_storel_pi(reinterpret_cast<__m64*>(o + 2), _mm_cvtpd_ps(new1));

    p += step2;
    p1 += step2;
    fractions = _mm_add_epi32(fractions, fractions_step);
  }
  if (f < frames) p = mix_frame(out + 2 * f, data, p, step, vl, vr);
  return p;
}

// Four frames per iteration in AVX2 lanes, at fixed volumes or, with kRamp,
// along a ramp whose volumes ramp_exact has vouched for.
//
// The interpolated value of a frame is exact in double precision: with the
// 31-bit weight f / 2^31 and the 17-bit difference s1 - s0, s0 + f / 2^31 *
// (s1 - s0) is a whole multiple of 2^-31 below 2^17, 48 bits at most. So it is
// formed exactly in 64-bit integers, scaled by 2^32: A = s0 * 2^32 + f * 2
// (s1 - s0), and turned into a double exactly. a * v is then A * (v * 2^-32):
// the same real number as in the reference, rounded once the same way.
//
// The 64-bit lanes hold the frames in the order 0, 2, 1, 3, so that one
// in-lane unpack gives the interleaved pairs of frames 0, 1 and 2, 3 as they
// lie in the output.
template <bool kRamp>
__attribute__((target("avx2"))) uint64_t mix_frames_avx2(float* out, const int16_t* data,
                                                         uint64_t p, uint64_t step, int32_t frames,
                                                         double cl, double cr, double sl,
                                                         double sr) {
  constexpr double kScale = 1.0 / 4294967296.0;  // 2^-32
  // The volumes of frames 0, 1 and of frames 2, 3, scaled by 2^-32 (exact).
  __m256d volumes01 =
      _mm256_set_pd((cr + sr) * kScale, (cl + sl) * kScale, cr * kScale, cl * kScale);
  __m256d volumes23 = _mm256_set_pd((cr + 3 * sr) * kScale, (cl + 3 * sl) * kScale,
                                    (cr + 2 * sr) * kScale, (cl + 2 * sl) * kScale);
  const __m256d volumes_step =
      _mm256_set_pd(4 * sr * kScale, 4 * sl * kScale, 4 * sr * kScale, 4 * sl * kScale);
  if (!kRamp)
    volumes01 = volumes23 = _mm256_set_pd(cr * kScale, cl * kScale, cr * kScale, cl * kScale);
  // A 64-bit integer below 2^51 plus the bits of 1.5 * 2^52 is that double plus the integer.
  const __m256i magic_bits = _mm256_set1_epi64x(0x4338000000000000);
  const __m256d magic = _mm256_set1_pd(6755399441055744.0);
  // Words (s0, s1, s0, s1) of a lane times (-2, 2, 1, 0): 2 (s1 - s0) in the
  // low 32 bits, s0 in the high 32 bits.
  const __m256i difference_and_first = _mm256_set1_epi64x(0x0000000100020000 | 0xFFFE);
  const __m256i high_halves = _mm256_set1_epi64x(static_cast<int64_t>(0xFFFFFFFF00000000));
  const uint32_t fraction = static_cast<uint32_t>(p);
  const uint32_t fraction_step = static_cast<uint32_t>(step);
  // Fractions in the low 32 bits of each lane, in the lanes' frame order; the
  // low 32 bits of a sum depend only on the low 32 bits, so they advance alone.
  __m256i fractions = _mm256_set_epi64x(fraction + 3 * fraction_step, fraction + fraction_step,
                                        fraction + 2 * fraction_step, fraction);
  const __m256i fractions_step = _mm256_set1_epi64x(4 * fraction_step);
  const uint64_t step4 = step * 4;
  uint64_t p1 = p + step;
  uint64_t p2 = p + 2 * step;
  uint64_t p3 = p + 3 * step;
  int32_t f = 0;
  for (; f + 4 <= frames; f += 4) {
    // The two neighbours of each frame, adjacent in memory: one 32-bit load
    // each, broadcast, and blended into both halves of its lane.
    int32_t pair0, pair1, pair2, pair3;
    std::memcpy(&pair0, data + fixed_whole(p), sizeof pair0);
    std::memcpy(&pair1, data + fixed_whole(p1), sizeof pair1);
    std::memcpy(&pair2, data + fixed_whole(p2), sizeof pair2);
    std::memcpy(&pair3, data + fixed_whole(p3), sizeof pair3);
    const __m256i pairs02 =
        _mm256_blend_epi32(_mm256_set1_epi32(pair0), _mm256_set1_epi32(pair2), 0x0C);
    const __m256i pairs13 =
        _mm256_blend_epi32(_mm256_set1_epi32(pair1), _mm256_set1_epi32(pair3), 0xC0);
    const __m256i pairs = _mm256_blend_epi32(pairs02, pairs13, 0xF0);
    const __m256i parts = _mm256_madd_epi16(pairs, difference_and_first);
    const __m256i weights = _mm256_srli_epi64(fractions, 1);
    // s0 * 2^32 (the high half alone) plus the weight times 2 (s1 - s0) (the
    // low half, signed).
    const __m256i scaled =
        _mm256_add_epi64(_mm256_and_si256(parts, high_halves), _mm256_mul_epi32(weights, parts));
    const __m256d a =
        _mm256_sub_pd(_mm256_castsi256_pd(_mm256_add_epi64(scaled, magic_bits)), magic);

    float* o = out + 2 * f;
    const __m256d new01 = _mm256_add_pd(_mm256_mul_pd(_mm256_unpacklo_pd(a, a), volumes01),
                                        _mm256_cvtps_pd(_mm_loadu_ps(o)));
    const __m256d new23 = _mm256_add_pd(_mm256_mul_pd(_mm256_unpackhi_pd(a, a), volumes23),
                                        _mm256_cvtps_pd(_mm_loadu_ps(o + 4)));
    _mm_storeu_ps(o, _mm256_cvtpd_ps(new01));
    _mm_storeu_ps(o + 4, _mm256_cvtpd_ps(new23));

    if (kRamp) {
      volumes01 = _mm256_add_pd(volumes01, volumes_step);
      volumes23 = _mm256_add_pd(volumes23, volumes_step);
    }
    p += step4;
    p1 += step4;
    p2 += step4;
    p3 += step4;
    fractions = _mm256_add_epi32(fractions, fractions_step);
  }
  // The rest one frame at a time, from the volumes frame f has reached.
  double l = cl + f * sl;
  double r = cr + f * sr;
  for (; f < frames; ++f) {
    p = mix_frame(out + 2 * f, data, p, step, l, r);
    l = l + sl;
    r = r + sr;
  }
  return p;
}

__attribute__((target("avx2"))) uint64_t mix_run_avx2(float* out, const int16_t* data, uint64_t p,
                                                      uint64_t step, int32_t frames, double vl,
                                                      double vr) {
  return mix_frames_avx2<false>(out, data, p, step, frames, vl, vr, 0.0, 0.0);
}

// frames output frames while a ramp runs: the first at the reached volumes
// cl, cr, each later one a step further. cl and cr stay double throughout.
uint64_t mix_run_ramp(float* out, const int16_t* data, uint64_t p, uint64_t step, int32_t frames,
                      double& cl, double& cr, double sl, double sr) {
  for (int32_t f = 0; f < frames; ++f) {
    p = mix_frame(out + 2 * f, data, p, step, cl, cr);
    cl = cl + sl;
    cr = cr + sr;
  }
  return p;
}

// The same ramp four frames per iteration, when its volumes allow.
__attribute__((target("avx2"))) uint64_t mix_ramp_avx2(float* out, const int16_t* data, uint64_t p,
                                                       uint64_t step, int32_t frames, double& cl,
                                                       double& cr, double sl, double sr) {
  if (!ramp_exact(cl, sl, frames) || !ramp_exact(cr, sr, frames))
    return mix_run_ramp(out, data, p, step, frames, cl, cr, sl, sr);
  p = mix_frames_avx2<true>(out, data, p, step, frames, cl, cr, sl, sr);
  cl = cl + frames * sl;
  cr = cr + frames * sr;
  return p;
}

// A voice at volume 0 on both sides, with no ramp, adds a * 0 to every value:
// +0 or -0, which leaves a value as it is unless it is -0 (turned into +0 by
// a positive a) or a NaN (whose bits a trip through double precision may
// change). True when the frames at out hold neither, so that such a voice may
// be skipped over, its position advanced as the frames would have advanced it.
bool silence_keeps_block(const float* out, int32_t frames) {
  const int32_t values = 2 * frames;
  const __m128i negative_zero = _mm_set1_epi32(INT32_MIN);
  __m128i changed = _mm_setzero_si128();
  int32_t i = 0;
  for (; i + 4 <= values; i += 4) {
    const __m128 x = _mm_loadu_ps(out + i);
    changed = _mm_or_si128(changed, _mm_cmpeq_epi32(_mm_castps_si128(x), negative_zero));
    changed = _mm_or_si128(changed, _mm_castps_si128(_mm_cmpunord_ps(x, x)));
  }
  bool keeps = _mm_movemask_epi8(changed) == 0;
  for (; i < values; ++i) {
    uint32_t bits;
    std::memcpy(&bits, out + i, sizeof bits);
    keeps = keeps && bits != 0x80000000u && !std::isnan(out[i]);
  }
  return keeps;
}

__attribute__((target("avx2"))) bool silence_keeps_block_avx2(const float* out, int32_t frames) {
  const int32_t values = 2 * frames;
  const __m256i negative_zero = _mm256_set1_epi32(INT32_MIN);
  __m256i changed = _mm256_setzero_si256();
  int32_t i = 0;
  for (; i + 8 <= values; i += 8) {
    const __m256 x = _mm256_loadu_ps(out + i);
    changed = _mm256_or_si256(changed, _mm256_cmpeq_epi32(_mm256_castps_si256(x), negative_zero));
    changed = _mm256_or_si256(changed, _mm256_castps_si256(_mm256_cmp_ps(x, x, _CMP_UNORD_Q)));
  }
  return _mm256_testz_si256(changed, changed) && silence_keeps_block(out + i, (values - i) / 2);
}

// Moving the voices without mixing: positions advance by the step per frame
// and a ramp's volumes by its steps, as the reference loop moves them (the sum
// at once where ramp_exact vouches that it is the same), so the voices end
// exactly where mixing leaves them. No frame is read or written; out may be
// null.
uint64_t advance_run(float*, const int16_t*, uint64_t p, uint64_t step, int32_t frames, double,
                     double) {
  return p + step * static_cast<uint64_t>(frames);
}

uint64_t advance_ramp(float*, const int16_t*, uint64_t p, uint64_t step, int32_t frames, double& cl,
                      double& cr, double sl, double sr) {
  if (ramp_exact(cl, sl, frames) && ramp_exact(cr, sr, frames)) {
    cl = cl + frames * sl;
    cr = cr + frames * sr;
  } else {
    for (int32_t f = 0; f < frames; ++f) {
      cl = cl + sl;
      cr = cr + sr;
    }
  }
  return p + step * static_cast<uint64_t>(frames);
}

inline int16_t pcm_value(float f) {
  // Rounding by the current mode: to nearest, ties to even.
  float r = std::nearbyint(f);
  if (r > 32767.0f) r = 32767.0f;
  if (r < -32768.0f) r = -32768.0f;
  return static_cast<int16_t>(r);
}

}  // namespace

// A ramp's volume after k frames is cl + sl added k times over. When every
// value cl + j * sl (j = 0..frames) is a double exactly, each of those
// additions is exact, so the volume of frame k can be formed at once as
// cl + k * sl, or by adding 4 * sl every four frames, with the same result.
// cl and sl are single-precision values widened, so each is a whole multiple
// of its own single-precision unit in the last place; all the sums are whole
// multiples of the smaller unit and need at most 53 bits when the largest of
// them stays below 2^53 of that unit. True for every ramp the mixer decides.
bool ramp_exact(double c, double s, int32_t frames) {
  // Binary exponents read from the bits; -1 for 0, subnormals, infinities and NaN.
  auto exponent = [](double x, int32_t* e) {
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const int32_t field = static_cast<int32_t>((bits >> 52) & 0x7FF);
    *e = field - 1023;
    return field != 0 && field != 0x7FF;
  };
  int32_t es, ec, el;
  if (s == 0.0) return std::isfinite(c);
  if (!exponent(s, &es)) return false;
  int32_t unit = es - 23;
  if (c != 0.0) {
    if (!exponent(c, &ec)) return false;
    unit = std::min(unit, ec - 23);
  }
  const double largest = std::fabs(c) + static_cast<double>(frames) * std::fabs(s);
  // One bit to spare for the rounding of `largest` itself.
  return exponent(largest, &el) && el + 2 <= 53 + unit;
}

const MixKernels kReferenceKernels{mix_run_reference, mix_run_ramp, nullptr, false};
const MixKernels kAdvanceKernels{advance_run, advance_ramp, nullptr, true};
const MixKernels kSse2Kernels{mix_run_sse2, mix_run_ramp, silence_keeps_block, false};
const MixKernels kAvx2Kernels{mix_run_avx2, mix_ramp_avx2, silence_keeps_block_avx2, false};

void convert_to_pcm16_reference(int16_t* pcm, const float* floats, int32_t frames) {
  if (frames < 1 || pcm == nullptr || floats == nullptr) return;
  for (int32_t i = 0; i < 2 * frames; ++i) pcm[i] = pcm_value(floats[i]);
}

void convert_to_pcm16(int16_t* pcm, const float* floats, int32_t frames) {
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
