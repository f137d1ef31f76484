// The mixer's inner loops: the frames between two boundaries at fixed
// volumes or along a ramp, one per step or several in SIMD lanes. Every fast
// form does the reference's operations at the reference's precision, so its
// result is the same bit for bit; the tests hold each one to its reference on
// random voices.
#include "player/mixer_kernels.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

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

// The constants of the AVX2 linear loop.
struct LinearConstants {
  __m256i difference_and_first;
  __m256i high_halves;
  __m256i magic_bits;
  __m256d magic;
};

// Four frames in AVX2 lanes from position p, whose fractions (and those of
// the next three positions) fractions holds: their values added into o at
// volumes01 (frames 0, 1) and volumes23 (frames 2, 3).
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
__attribute__((target("avx2"), always_inline)) inline void mix_four_avx2(
    float* o, const int16_t* data, uint64_t p, uint64_t step, uint64_t step2, uint64_t step3,
    __m256i fractions, __m256d volumes01, __m256d volumes23, const LinearConstants& k) {
  // The two neighbours of each frame, adjacent in memory: one 32-bit load
  // each, broadcast, and blended into both halves of its lane.
  int32_t pair0, pair1, pair2, pair3;
  std::memcpy(&pair0, data + fixed_whole(p), sizeof pair0);
  std::memcpy(&pair1, data + fixed_whole(p + step), sizeof pair1);
  std::memcpy(&pair2, data + fixed_whole(p + step2), sizeof pair2);
  std::memcpy(&pair3, data + fixed_whole(p + step3), sizeof pair3);
  const __m256i pairs02 =
      _mm256_blend_epi32(_mm256_set1_epi32(pair0), _mm256_set1_epi32(pair2), 0x0C);
  const __m256i pairs13 =
      _mm256_blend_epi32(_mm256_set1_epi32(pair1), _mm256_set1_epi32(pair3), 0xC0);
  const __m256i pairs = _mm256_blend_epi32(pairs02, pairs13, 0xF0);
  const __m256i parts = _mm256_madd_epi16(pairs, k.difference_and_first);
  const __m256i weights = _mm256_srli_epi64(fractions, 1);
  // s0 * 2^32 (the high half alone) plus the weight times 2 (s1 - s0) (the
  // low half, signed).
  const __m256i scaled =
      _mm256_add_epi64(_mm256_and_si256(parts, k.high_halves), _mm256_mul_epi32(weights, parts));
  const __m256d a =
      _mm256_sub_pd(_mm256_castsi256_pd(_mm256_add_epi64(scaled, k.magic_bits)), k.magic);

  const __m256d new01 = _mm256_add_pd(_mm256_mul_pd(_mm256_unpacklo_pd(a, a), volumes01),
                                      _mm256_cvtps_pd(_mm_loadu_ps(o)));
  const __m256d new23 = _mm256_add_pd(_mm256_mul_pd(_mm256_unpackhi_pd(a, a), volumes23),
                                      _mm256_cvtps_pd(_mm_loadu_ps(o + 4)));
  _mm_storeu_ps(o, _mm256_cvtpd_ps(new01));
  _mm_storeu_ps(o + 4, _mm256_cvtpd_ps(new23));
}

// Eight frames per iteration in AVX2 lanes, as two runs of four with
// positions, fractions and volumes of their own, so that the loads and blends
// of one overlap the arithmetic of the other; then four, then one at a time.
// At fixed volumes or, with kRamp, along a ramp whose volumes ramp_exact has
// vouched for.
template <bool kRamp>
__attribute__((target("avx2"))) uint64_t mix_frames_avx2(float* out, const int16_t* data,
                                                         uint64_t p, uint64_t step, int32_t frames,
                                                         double cl, double cr, double sl,
                                                         double sr) {
  constexpr double kScale = 1.0 / 4294967296.0;  // 2^-32
  const LinearConstants k{
      // Words (s0, s1, s0, s1) of a lane times (-2, 2, 1, 0): 2 (s1 - s0) in
      // the low 32 bits, s0 in the high 32 bits.
      _mm256_set1_epi64x(0x0000000100020000 | 0xFFFE),
      _mm256_set1_epi64x(static_cast<int64_t>(0xFFFFFFFF00000000)),
      // A 64-bit integer below 2^51 plus the bits of 1.5 * 2^52 is that
      // double plus the integer.
      _mm256_set1_epi64x(0x4338000000000000),
      _mm256_set1_pd(6755399441055744.0),
  };
  // The volumes of frames 0, 1 and of frames 2, 3 (and of 4, 5 and 6, 7),
  // scaled by 2^-32 (exact).
  __m256d volumes01 =
      _mm256_set_pd((cr + sr) * kScale, (cl + sl) * kScale, cr * kScale, cl * kScale);
  __m256d volumes23 = _mm256_set_pd((cr + 3 * sr) * kScale, (cl + 3 * sl) * kScale,
                                    (cr + 2 * sr) * kScale, (cl + 2 * sl) * kScale);
  __m256d volumes45 = _mm256_set_pd((cr + 5 * sr) * kScale, (cl + 5 * sl) * kScale,
                                    (cr + 4 * sr) * kScale, (cl + 4 * sl) * kScale);
  __m256d volumes67 = _mm256_set_pd((cr + 7 * sr) * kScale, (cl + 7 * sl) * kScale,
                                    (cr + 6 * sr) * kScale, (cl + 6 * sl) * kScale);
  const __m256d volumes_step8 =
      _mm256_set_pd(8 * sr * kScale, 8 * sl * kScale, 8 * sr * kScale, 8 * sl * kScale);
  if (!kRamp) {
    volumes01 = volumes23 = volumes45 = volumes67 =
        _mm256_set_pd(cr * kScale, cl * kScale, cr * kScale, cl * kScale);
  }
  const uint32_t fraction = static_cast<uint32_t>(p);
  const uint32_t fraction_step = static_cast<uint32_t>(step);
  // Fractions in the low 32 bits of each lane, in the lanes' frame order; the
  // low 32 bits of a sum depend only on the low 32 bits, so they advance alone.
  __m256i fractions = _mm256_set_epi64x(fraction + 3 * fraction_step, fraction + fraction_step,
                                        fraction + 2 * fraction_step, fraction);
  const __m256i fractions_step4 = _mm256_set1_epi64x(4 * fraction_step);
  const __m256i fractions_step8 = _mm256_set1_epi64x(8 * fraction_step);
  __m256i fractions4 = _mm256_add_epi32(fractions, fractions_step4);
  const uint64_t step2 = step * 2;
  const uint64_t step3 = step * 3;
  const uint64_t step4 = step * 4;
  const uint64_t step8 = step * 8;
  uint64_t p4 = p + step4;
  int32_t f = 0;
  for (; f + 8 <= frames; f += 8) {
    mix_four_avx2(out + 2 * f, data, p, step, step2, step3, fractions, volumes01, volumes23, k);
    mix_four_avx2(out + 2 * f + 8, data, p4, step, step2, step3, fractions4, volumes45, volumes67,
                  k);
    if (kRamp) {
      volumes01 = _mm256_add_pd(volumes01, volumes_step8);
      volumes23 = _mm256_add_pd(volumes23, volumes_step8);
      volumes45 = _mm256_add_pd(volumes45, volumes_step8);
      volumes67 = _mm256_add_pd(volumes67, volumes_step8);
    }
    p += step8;
    p4 += step8;
    fractions = _mm256_add_epi32(fractions, fractions_step8);
    fractions4 = _mm256_add_epi32(fractions4, fractions_step8);
  }
  if (f + 4 <= frames) {
    mix_four_avx2(out + 2 * f, data, p, step, step2, step3, fractions, volumes01, volumes23, k);
    p += step4;
    f += 4;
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

namespace {

// ---- The windowed interpolations ----
//
// Each is a value at a position, computed the same way by its reference loop
// and by its fast form; the fast form computes the values of a batch of frames
// first and then adds them in at the volumes, doing per frame exactly the
// reference's operations in the same order.

enum class Window : uint8_t { nearest, cubic, sinc };

// sin(pi * t) for |t| <= 8, from + - * / alone so that the table comes out the
// same on every machine: t brought into [-1/2, 1/2] by the function's
// symmetries (each step exact), then the Taylor series, whose terms up to
// the 27th power leave an error far below double precision there.
double sine_pi(double t) {
  constexpr double kPi = 3.141592653589793;
  double sign = 1.0;
  if (t < 0.0) {
    t = -t;
    sign = -1.0;
  }
  while (t >= 2.0) t -= 2.0;
  if (t > 1.0) {
    t -= 1.0;
    sign = -sign;
  }
  if (t > 0.5) t = 1.0 - t;
  const double y = kPi * t;
  const double y2 = y * y;
  double term = y;
  double sum = y;
  for (int32_t k = 1; k <= 13; ++k) {
    term = -term * y2 / static_cast<double>((2 * k) * (2 * k + 1));
    sum += term;
  }
  return sign * sum;
}

// The modified Bessel function I0 by its power series (converges fast for the
// small arguments of the window).
double bessel_i0(double x) {
  const double half = x * 0.5;
  double term = 1.0;
  double sum = 1.0;
  for (int32_t k = 1; k < 40; ++k) {
    const double r = half / static_cast<double>(k);
    term = term * r * r;
    sum += term;
  }
  return sum;
}

// The sinc kernel: cut off at the sample's own Nyquist frequency, so that it
// passes through the frames (sinc is 0 at every other whole frame), under a
// Kaiser window with beta 5 over the 8 frames. The kernel then passes the
// band below 0.3 of the sample rate within 0.02 dB (1.2 dB down at 0.4, 6 dB
// at the Nyquist frequency) and holds everything above 0.7 of the sample
// rate, the images of what a note plays, at least 53 dB down. A larger beta
// would push the images further down but dull the treble more, a smaller one
// the reverse; with 8 taps, beta 5 keeps both the treble up to 0.3 of the
// sample rate and the images beyond 0.7 out of hearing in a mix.
//
// 1024 phases: the position rounded to 1/2048 of a frame at most moves a
// tone at a quarter of the sample rate by 1/8192 of its period, an error
// 62 dB down, below the window's own; the table (16 KiB) stays in the
// first-level cache. Coefficients in units of 2^-14 keep every sum of eight
// products of a 16-bit frame within 32 bits, exactly, in any order.
struct SincTable {
  alignas(16) int16_t rows[(kSincPhases + 1) * kSincTaps];

  SincTable() {
    constexpr double kBeta = 5.0;
    constexpr double kPi = 3.141592653589793;
    const double window_unit = bessel_i0(kBeta);
    for (int32_t phase = 0; phase <= kSincPhases; ++phase) {
      const double x = static_cast<double>(phase) / kSincPhases;
      double h[kSincTaps];
      double sum = 0.0;
      for (int32_t n = 0; n < kSincTaps; ++n) {
        const double t = static_cast<double>(n - 3) - x;  // exact
        const double sinc = t == 0.0 ? 1.0 : sine_pi(t) / (kPi * t);
        const double u = t * 0.25;
        const double inside = 1.0 - u * u;
        const double window = inside <= 0.0 ? 0.0 : bessel_i0(kBeta * std::sqrt(inside));
        h[n] = sinc * window / window_unit;
        sum += h[n];
      }
      // Rounded to 2^-14, then the rounding's remainder moved onto the largest
      // tap: every row sums to exactly 1, so a constant stays that constant.
      int16_t* row = rows + phase * kSincTaps;
      int32_t total = 0;
      int32_t largest = 0;
      for (int32_t n = 0; n < kSincTaps; ++n) {
        row[n] = static_cast<int16_t>(std::nearbyint(h[n] / sum * kSincUnit));
        total += row[n];
        if (std::fabs(h[n]) > std::fabs(h[largest])) largest = n;
      }
      row[largest] = static_cast<int16_t>(row[largest] + (kSincUnit - total));
    }
  }
};

// The frames read around a position i + x: i - 1 .. i + 2 (cubic), i - 3 ..
// i + 4 (sinc), i alone (nearest). The mixer keeps them all inside data.
template <Window kWindow>
inline double window_value(const int16_t* data, uint64_t p, const int16_t* table) {
  const int16_t* s = data + fixed_whole(p);
  if constexpr (kWindow == Window::nearest) {
    (void)table;
    return s[0];
  } else if constexpr (kWindow == Window::cubic) {
    // Catmull-Rom (the cubic Hermite spline whose slopes at i and i + 1 are
    // half the differences of their neighbours): through s0 at x = 0 and s1
    // at x = 1. The coefficients c1..c3 are whole numbers, exact in double.
    (void)table;
    const double sm = s[-1];
    const double s0 = s[0];
    const double s1 = s[1];
    const double s2 = s[2];
    const double t = weight(p);
    const double c1 = s1 - sm;
    const double c2 = ((2.0 * sm - 5.0 * s0) + 4.0 * s1) - s2;
    const double c3 = 3.0 * (s0 - s1) + (s2 - sm);
    return s0 + 0.5 * (t * (c1 + t * (c2 + t * c3)));
  } else {
    // The nearest of the table's phases; a fraction that rounds to a whole
    // frame takes the last row, the impulse on frame i + 1.
    const uint32_t phase = ((static_cast<uint32_t>(p) >> 21) + 1) >> 1;
    const int16_t* c = table + kSincTaps * phase;
    const int16_t* taps = s - 3;
    int32_t sum = 0;
    for (int32_t k = 0; k < kSincTaps; ++k) sum += int32_t{c[k]} * int32_t{taps[k]};
    return static_cast<double>(sum) * (1.0 / kSincUnit);
  }
}

template <Window kWindow>
const int16_t* window_table() {
  return kWindow == Window::sinc ? sinc_table() : nullptr;
}

// The reference loops: one frame per step, as mix_run_reference and
// mix_run_ramp do for linear interpolation.
template <Window kWindow>
uint64_t window_run_reference(float* out, const int16_t* data, uint64_t p, uint64_t step,
                              int32_t frames, double vl, double vr) {
  const int16_t* table = window_table<kWindow>();
  for (int32_t f = 0; f < frames; ++f) {
    const double a = window_value<kWindow>(data, p, table);
    out[2 * f] = static_cast<float>(a * vl + static_cast<double>(out[2 * f]));
    out[2 * f + 1] = static_cast<float>(a * vr + static_cast<double>(out[2 * f + 1]));
    p += step;
  }
  return p;
}

template <Window kWindow>
uint64_t window_ramp_reference(float* out, const int16_t* data, uint64_t p, uint64_t step,
                               int32_t frames, double& cl, double& cr, double sl, double sr) {
  const int16_t* table = window_table<kWindow>();
  for (int32_t f = 0; f < frames; ++f) {
    const double a = window_value<kWindow>(data, p, table);
    out[2 * f] = static_cast<float>(a * cl + static_cast<double>(out[2 * f]));
    out[2 * f + 1] = static_cast<float>(a * cr + static_cast<double>(out[2 * f + 1]));
    cl = cl + sl;
    cr = cr + sr;
    p += step;
  }
  return p;
}

// The values of n frames into a, the fast way. Returns the next position.
template <Window kWindow>
uint64_t window_values_fast(double* a, const int16_t* data, uint64_t p, uint64_t step, int32_t n,
                            const int16_t* table) {
  int32_t f = 0;
  if constexpr (kWindow == Window::cubic) {
    // Two frames in the lanes of SSE2 doubles, each lane the reference's
    // operations in its order.
    const __m128d two = _mm_set1_pd(2.0);
    const __m128d three = _mm_set1_pd(3.0);
    const __m128d four = _mm_set1_pd(4.0);
    const __m128d five = _mm_set1_pd(5.0);
    const __m128d half = _mm_set1_pd(0.5);
    for (; f + 2 <= n; f += 2) {
      const uint64_t p1 = p + step;
      // Frames i - 1 .. i + 2 of each position, widened to 32 bits.
      const __m128i raw0 =
          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(data + fixed_whole(p) - 1));
      const __m128i raw1 =
          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(data + fixed_whole(p1) - 1));
      const __m128i q0 = _mm_srai_epi32(_mm_unpacklo_epi16(raw0, raw0), 16);
      const __m128i q1 = _mm_srai_epi32(_mm_unpacklo_epi16(raw1, raw1), 16);
      const __m128i low = _mm_unpacklo_epi32(q0, q1);   // sm0 sm1 s00 s01
      const __m128i high = _mm_unpackhi_epi32(q0, q1);  // s10 s11 s20 s21
      const __m128d sm = _mm_cvtepi32_pd(low);
      const __m128d s0 = _mm_cvtepi32_pd(_mm_unpackhi_epi64(low, low));
      const __m128d s1 = _mm_cvtepi32_pd(high);
      const __m128d s2 = _mm_cvtepi32_pd(_mm_unpackhi_epi64(high, high));
      const __m128d t = _mm_set_pd(weight(p1), weight(p));
      const __m128d c1 = _mm_sub_pd(s1, sm);
      const __m128d c2 = _mm_sub_pd(
          _mm_add_pd(_mm_sub_pd(_mm_mul_pd(two, sm), _mm_mul_pd(five, s0)), _mm_mul_pd(four, s1)),
          s2);
      const __m128d c3 = _mm_add_pd(_mm_mul_pd(three, _mm_sub_pd(s0, s1)), _mm_sub_pd(s2, sm));
      const __m128d inner = _mm_add_pd(c1, _mm_mul_pd(t, _mm_add_pd(c2, _mm_mul_pd(t, c3))));
      _mm_storeu_pd(a + f, _mm_add_pd(s0, _mm_mul_pd(half, _mm_mul_pd(t, inner))));
      p = p1 + step;
    }
  } else if constexpr (kWindow == Window::sinc) {
    // Eight 16-bit products summed in pairs by one multiply-add, then across
    // the lanes, two frames at a time: whole numbers well inside 32 bits, so
    // the order of the sums does not matter.
    const __m128d unit = _mm_set1_pd(1.0 / kSincUnit);
    for (; f + 2 <= n; f += 2) {
      const uint64_t p1 = p + step;
      const uint32_t phase0 = ((static_cast<uint32_t>(p) >> 21) + 1) >> 1;
      const uint32_t phase1 = ((static_cast<uint32_t>(p1) >> 21) + 1) >> 1;
      const __m128i sums0 = _mm_madd_epi16(
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + fixed_whole(p) - 3)),
          _mm_load_si128(reinterpret_cast<const __m128i*>(table + kSincTaps * phase0)));
      const __m128i sums1 = _mm_madd_epi16(
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + fixed_whole(p1) - 3)),
          _mm_load_si128(reinterpret_cast<const __m128i*>(table + kSincTaps * phase1)));
      // (0 + 2, 0 + 2, 1 + 3, 1 + 3) of frames 0, 1, 0, 1; then the halves.
      const __m128i halves =
          _mm_add_epi32(_mm_unpacklo_epi32(sums0, sums1), _mm_unpackhi_epi32(sums0, sums1));
      const __m128i sums =
          _mm_add_epi32(halves, _mm_shuffle_epi32(halves, _MM_SHUFFLE(1, 0, 3, 2)));
      _mm_storeu_pd(a + f, _mm_mul_pd(_mm_cvtepi32_pd(sums), unit));
      p = p1 + step;
    }
  }
  for (; f < n; ++f) {
    a[f] = window_value<kWindow>(data, p, table);
    p += step;
  }
  return p;
}

constexpr int32_t kValueBatch = 64;

template <Window kWindow>
uint64_t window_run_fast(float* out, const int16_t* data, uint64_t p, uint64_t step, int32_t frames,
                         double vl, double vr) {
  const int16_t* table = window_table<kWindow>();
  const __m128d volumes = _mm_set_pd(vr, vl);
  double a[kValueBatch];
  for (int32_t done = 0; done < frames;) {
    const int32_t n = std::min(kValueBatch, frames - done);
    p = window_values_fast<kWindow>(a, data, p, step, n, table);
    float* o = out + 2 * done;
    int32_t f = 0;
    for (; f + 2 <= n; f += 2) {
      const __m128 old = _mm_loadu_ps(o + 2 * f);
      const __m128d values = _mm_loadu_pd(a + f);
      const __m128d sum0 =
          _mm_add_pd(_mm_mul_pd(_mm_unpacklo_pd(values, values), volumes), _mm_cvtps_pd(old));
      const __m128d sum1 = _mm_add_pd(_mm_mul_pd(_mm_unpackhi_pd(values, values), volumes),
                                      _mm_cvtps_pd(_mm_movehl_ps(old, old)));
      _mm_storeu_ps(o + 2 * f, _mm_movelh_ps(_mm_cvtpd_ps(sum0), _mm_cvtpd_ps(sum1)));
    }
    for (; f < n; ++f) {
      o[2 * f] = static_cast<float>(a[f] * vl + static_cast<double>(o[2 * f]));
      o[2 * f + 1] = static_cast<float>(a[f] * vr + static_cast<double>(o[2 * f + 1]));
    }
    done += n;
  }
  return p;
}

template <Window kWindow>
uint64_t window_ramp_fast(float* out, const int16_t* data, uint64_t p, uint64_t step,
                          int32_t frames, double& cl, double& cr, double sl, double sr) {
  const int16_t* table = window_table<kWindow>();
  double a[kValueBatch];
  for (int32_t done = 0; done < frames;) {
    const int32_t n = std::min(kValueBatch, frames - done);
    p = window_values_fast<kWindow>(a, data, p, step, n, table);
    float* o = out + 2 * done;
    for (int32_t f = 0; f < n; ++f) {
      o[2 * f] = static_cast<float>(a[f] * cl + static_cast<double>(o[2 * f]));
      o[2 * f + 1] = static_cast<float>(a[f] * cr + static_cast<double>(o[2 * f + 1]));
      cl = cl + sl;
      cr = cr + sr;
    }
    done += n;
  }
  return p;
}

// Frames i - 1 .. i + 2 of a position, widened to 32 bits.
__attribute__((target("avx2"))) inline __m128i cubic_frames(const int16_t* data, uint64_t q) {
  return _mm_cvtepi16_epi32(
      _mm_loadl_epi64(reinterpret_cast<const __m128i*>(data + fixed_whole(q) - 1)));
}

// Frames i - 3 .. i + 4 of a position, and the table's row for its phase.
inline __m128i sinc_taps(const int16_t* data, uint64_t q) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + fixed_whole(q) - 3));
}

inline __m128i sinc_row(const int16_t* table, uint64_t q) {
  const uint32_t phase = ((static_cast<uint32_t>(q) >> 21) + 1) >> 1;
  return _mm_load_si128(reinterpret_cast<const __m128i*>(table + kSincTaps * phase));
}

// The values of n frames into a in AVX2 lanes: cubic four frames per step,
// sinc four frames per two multiply-adds; sample and hold as above.
template <Window kWindow>
__attribute__((target("avx2"))) uint64_t window_values_avx2(double* a, const int16_t* data,
                                                            uint64_t p, uint64_t step, int32_t n,
                                                            const int16_t* table) {
  int32_t f = 0;
  if constexpr (kWindow == Window::cubic) {
    const __m256d two = _mm256_set1_pd(2.0);
    const __m256d three = _mm256_set1_pd(3.0);
    const __m256d four = _mm256_set1_pd(4.0);
    const __m256d five = _mm256_set1_pd(5.0);
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256d scale = _mm256_set1_pd(static_cast<double>(kFractionScale));
    for (; f + 4 <= n; f += 4) {
      const uint64_t p1 = p + step;
      const uint64_t p2 = p1 + step;
      const uint64_t p3 = p2 + step;
      const __m128i q0 = cubic_frames(data, p);
      const __m128i q1 = cubic_frames(data, p1);
      const __m128i q2 = cubic_frames(data, p2);
      const __m128i q3 = cubic_frames(data, p3);
      const __m128i low01 = _mm_unpacklo_epi32(q0, q1);  // sm0 sm1 s00 s01
      const __m128i low23 = _mm_unpacklo_epi32(q2, q3);
      const __m128i high01 = _mm_unpackhi_epi32(q0, q1);  // s10 s11 s20 s21
      const __m128i high23 = _mm_unpackhi_epi32(q2, q3);
      const __m256d sm = _mm256_cvtepi32_pd(_mm_unpacklo_epi64(low01, low23));
      const __m256d s0 = _mm256_cvtepi32_pd(_mm_unpackhi_epi64(low01, low23));
      const __m256d s1 = _mm256_cvtepi32_pd(_mm_unpacklo_epi64(high01, high23));
      const __m256d s2 = _mm256_cvtepi32_pd(_mm_unpackhi_epi64(high01, high23));
      // The fractions' top 31 bits, exact as signed 32-bit values.
      const __m128i weights = _mm_set_epi32(static_cast<int32_t>(static_cast<uint32_t>(p3) >> 1),
                                            static_cast<int32_t>(static_cast<uint32_t>(p2) >> 1),
                                            static_cast<int32_t>(static_cast<uint32_t>(p1) >> 1),
                                            static_cast<int32_t>(static_cast<uint32_t>(p) >> 1));
      const __m256d t = _mm256_mul_pd(_mm256_cvtepi32_pd(weights), scale);
      const __m256d c1 = _mm256_sub_pd(s1, sm);
      const __m256d c2 = _mm256_sub_pd(
          _mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(two, sm), _mm256_mul_pd(five, s0)),
                        _mm256_mul_pd(four, s1)),
          s2);
      const __m256d c3 =
          _mm256_add_pd(_mm256_mul_pd(three, _mm256_sub_pd(s0, s1)), _mm256_sub_pd(s2, sm));
      const __m256d inner =
          _mm256_add_pd(c1, _mm256_mul_pd(t, _mm256_add_pd(c2, _mm256_mul_pd(t, c3))));
      _mm256_storeu_pd(a + f, _mm256_add_pd(s0, _mm256_mul_pd(half, _mm256_mul_pd(t, inner))));
      p = p3 + step;
    }
  } else if constexpr (kWindow == Window::sinc) {
    const __m256d unit = _mm256_set1_pd(1.0 / kSincUnit);
    const __m256i order = _mm256_set_epi32(7, 6, 3, 2, 5, 4, 1, 0);
    for (; f + 4 <= n; f += 4) {
      const uint64_t p1 = p + step;
      const uint64_t p2 = p1 + step;
      const uint64_t p3 = p2 + step;
      // Frames 0 and 2 in the low halves, 1 and 3 in the high ones.
      const __m256i taps02 = _mm256_set_m128i(sinc_taps(data, p2), sinc_taps(data, p));
      const __m256i taps13 = _mm256_set_m128i(sinc_taps(data, p3), sinc_taps(data, p1));
      const __m256i rows02 = _mm256_set_m128i(sinc_row(table, p2), sinc_row(table, p));
      const __m256i rows13 = _mm256_set_m128i(sinc_row(table, p3), sinc_row(table, p1));
      const __m256i sums02 = _mm256_madd_epi16(taps02, rows02);
      const __m256i sums13 = _mm256_madd_epi16(taps13, rows13);
      // Pairs, then whole sums: f0 f1 f0 f1 | f2 f3 f2 f3; lanes 0, 1, 4
      // and 5 hold the four frames in order.
      const __m256i pairs = _mm256_hadd_epi32(sums02, sums13);
      const __m256i sums = _mm256_permutevar8x32_epi32(_mm256_hadd_epi32(pairs, pairs), order);
      _mm256_storeu_pd(a + f,
                       _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(sums)), unit));
      p = p3 + step;
    }
  }
  for (; f < n; ++f) {
    a[f] = window_value<kWindow>(data, p, table);
    p += step;
  }
  return p;
}

// At fixed volumes, two frames per step in AVX lanes: the value of each frame
// doubled into the lanes of its two sides.
template <Window kWindow>
__attribute__((target("avx2"))) uint64_t window_run_avx2(float* out, const int16_t* data,
                                                         uint64_t p, uint64_t step, int32_t frames,
                                                         double vl, double vr) {
  const int16_t* table = window_table<kWindow>();
  const __m256d volumes = _mm256_set_pd(vr, vl, vr, vl);
  double a[kValueBatch];
  for (int32_t done = 0; done < frames;) {
    const int32_t n = std::min(kValueBatch, frames - done);
    p = window_values_avx2<kWindow>(a, data, p, step, n, table);
    float* o = out + 2 * done;
    int32_t f = 0;
    for (; f + 2 <= n; f += 2) {
      const __m256d values =
          _mm256_permute4x64_pd(_mm256_castpd128_pd256(_mm_loadu_pd(a + f)), 0x50);
      const __m256d old = _mm256_cvtps_pd(_mm_loadu_ps(o + 2 * f));
      _mm_storeu_ps(o + 2 * f, _mm256_cvtpd_ps(_mm256_add_pd(_mm256_mul_pd(values, volumes), old)));
    }
    for (; f < n; ++f) {
      o[2 * f] = static_cast<float>(a[f] * vl + static_cast<double>(o[2 * f]));
      o[2 * f + 1] = static_cast<float>(a[f] * vr + static_cast<double>(o[2 * f + 1]));
    }
    done += n;
  }
  return p;
}

// Along a ramp: two frames per step in AVX lanes when ramp_exact vouches that
// the volumes cl + k sl may be formed by adding 2 sl every two frames, else
// frame by frame as the reference adds them.
template <Window kWindow>
__attribute__((target("avx2"))) uint64_t window_ramp_avx2(float* out, const int16_t* data,
                                                          uint64_t p, uint64_t step, int32_t frames,
                                                          double& cl, double& cr, double sl,
                                                          double sr) {
  const int16_t* table = window_table<kWindow>();
  const bool exact = ramp_exact(cl, sl, frames) && ramp_exact(cr, sr, frames);
  const double first_left = cl;
  const double first_right = cr;
  __m256d volumes = _mm256_set_pd(cr + sr, cl + sl, cr, cl);
  const __m256d volumes_step = _mm256_set_pd(2 * sr, 2 * sl, 2 * sr, 2 * sl);
  double a[kValueBatch];
  for (int32_t done = 0; done < frames;) {
    const int32_t n = std::min(kValueBatch, frames - done);
    p = window_values_avx2<kWindow>(a, data, p, step, n, table);
    float* o = out + 2 * done;
    int32_t f = 0;
    if (exact) {
      for (; f + 2 <= n; f += 2) {
        const __m256d values =
            _mm256_permute4x64_pd(_mm256_castpd128_pd256(_mm_loadu_pd(a + f)), 0x50);
        const __m256d old = _mm256_cvtps_pd(_mm_loadu_ps(o + 2 * f));
        _mm_storeu_ps(o + 2 * f,
                      _mm256_cvtpd_ps(_mm256_add_pd(_mm256_mul_pd(values, volumes), old)));
        volumes = _mm256_add_pd(volumes, volumes_step);
      }
      // The volumes frame done + f has reached.
      cl = first_left + (done + f) * sl;
      cr = first_right + (done + f) * sr;
    }
    for (; f < n; ++f) {
      o[2 * f] = static_cast<float>(a[f] * cl + static_cast<double>(o[2 * f]));
      o[2 * f + 1] = static_cast<float>(a[f] * cr + static_cast<double>(o[2 * f + 1]));
      cl = cl + sl;
      cr = cr + sr;
    }
    done += n;
  }
  return p;
}

// ---- Filtered voices ----
//
// A filtered frame depends on the frames before it, so the lanes cannot run
// frames side by side through the filter. The fast forms compute a batch of
// interpolated values in lanes, run the filter over them one by one, and add
// them in at the volumes: per frame the reference's operations in its order.

// One frame through the filter. The sum that does not wait for the last
// output comes first, so that a frame waits on the one before it for one
// multiplication and one addition only.
inline double filter_step(FilterState& f, double x) {
  const double y = (x * f.a0 + f.y2 * f.b1) + f.y1 * f.b0;
  f.y2 = f.y1;
  f.y1 = std::min(std::max(y, -kFilterClip), kFilterClip);
  return y;
}

inline double linear_value(const int16_t* data, uint64_t p) {
  const uint32_t i = fixed_whole(p);
  const double s0 = data[i];
  const double s1 = data[i + 1];
  return s0 + weight(p) * (s1 - s0);
}

template <Window kWindow>
double window_value_alone(const int16_t* data, uint64_t p) {
  return window_value<kWindow>(data, p, window_table<kWindow>());
}

using ValueFunction = double (*)(const int16_t* data, uint64_t p);

// The reference: one frame per step, value, filter, volumes.
template <ValueFunction kValue>
uint64_t filtered_reference(float* out, const int16_t* data, uint64_t p, uint64_t step,
                            int32_t frames, double& cl, double& cr, double sl, double sr,
                            FilterState& filter) {
  for (int32_t f = 0; f < frames; ++f) {
    const double y = filter_step(filter, kValue(data, p));
    if (out != nullptr) {
      out[2 * f] = static_cast<float>(y * cl + static_cast<double>(out[2 * f]));
      out[2 * f + 1] = static_cast<float>(y * cr + static_cast<double>(out[2 * f + 1]));
    }
    cl = cl + sl;
    cr = cr + sr;
    p += step;
  }
  return p;
}

// The linear values of n frames, two at a time in SSE2 lanes as
// mix_run_sse2 forms them.
uint64_t linear_values_sse2(double* a, const int16_t* data, uint64_t p, uint64_t step, int32_t n) {
  const __m128d scale = _mm_set1_pd(static_cast<double>(kFractionScale));
  const __m128i take_first = _mm_set1_epi32(0x00000001);
  const __m128i take_difference = _mm_set1_epi32(0x0001FFFF);  // s1 * 1 + s0 * -1
  int32_t f = 0;
  for (; f + 2 <= n; f += 2) {
    const uint64_t p1 = p + step;
    int32_t pair0, pair1;
    std::memcpy(&pair0, data + fixed_whole(p), sizeof pair0);
    std::memcpy(&pair1, data + fixed_whole(p1), sizeof pair1);
    const __m128i pairs = _mm_unpacklo_epi32(_mm_cvtsi32_si128(pair0), _mm_cvtsi32_si128(pair1));
    const __m128d s0 = _mm_cvtepi32_pd(_mm_madd_epi16(pairs, take_first));
    const __m128d difference = _mm_cvtepi32_pd(_mm_madd_epi16(pairs, take_difference));
    const __m128i fractions =
        _mm_set_epi32(0, 0, static_cast<int32_t>(static_cast<uint32_t>(p1) >> 1),
                      static_cast<int32_t>(static_cast<uint32_t>(p) >> 1));
    const __m128d t = _mm_mul_pd(_mm_cvtepi32_pd(fractions), scale);
    _mm_storeu_pd(a + f, _mm_add_pd(s0, _mm_mul_pd(t, difference)));
    p = p1 + step;
  }
  for (; f < n; ++f) {
    a[f] = linear_value(data, p);
    p += step;
  }
  return p;
}

template <Window kWindow>
uint64_t window_values_sse2(double* a, const int16_t* data, uint64_t p, uint64_t step, int32_t n) {
  return window_values_fast<kWindow>(a, data, p, step, n, window_table<kWindow>());
}

template <Window kWindow>
__attribute__((target("avx2"))) uint64_t window_values_wide(double* a, const int16_t* data,
                                                            uint64_t p, uint64_t step, int32_t n) {
  return window_values_avx2<kWindow>(a, data, p, step, n, window_table<kWindow>());
}

using ValuesFunction = uint64_t (*)(double* a, const int16_t* data, uint64_t p, uint64_t step,
                                    int32_t n);

// The n values at a through the filter into y. Each frame waits on the
// one before it, so the time goes into that chain: it is first run without
// the clip, which leaves every output that stays inside the clip range as it
// is; only when one strays outside is the batch run again with it.
inline void filter_values(const double* a, double* y, int32_t n, FilterState& filter) {
  const double a0 = filter.a0;
  const double b0 = filter.b0;
  const double b1 = filter.b1;
  double y1 = filter.y1;
  double y2 = filter.y2;
  double peak = 0.0;
  for (int32_t f = 0; f < n; ++f) {
    const double value = (a[f] * a0 + y2 * b1) + y1 * b0;
    y2 = y1;
    y1 = value;
    peak = std::max(peak, std::fabs(value));
    y[f] = value;
  }
  if (peak <= kFilterClip) {
    filter.y1 = y1;
    filter.y2 = y2;
    return;
  }
  for (int32_t f = 0; f < n; ++f) y[f] = filter_step(filter, a[f]);
}

// n filtered values added in at the volumes, two frames per step at fixed
// volumes; with out null the volumes go on alone.
void filtered_add(float* out, const double* a, int32_t n, double& cl, double& cr, double sl,
                  double sr) {
  const bool fixed = sl == 0.0 && sr == 0.0;  // the volumes stay exactly as they are
  if (out == nullptr && fixed) return;
  int32_t f = 0;
  if (out != nullptr && fixed) {
    const __m128d volumes = _mm_set_pd(cr, cl);
    for (; f + 2 <= n; f += 2) {
      const __m128 old = _mm_loadu_ps(out + 2 * f);
      const __m128d values = _mm_loadu_pd(a + f);
      const __m128d sum0 =
          _mm_add_pd(_mm_mul_pd(_mm_unpacklo_pd(values, values), volumes), _mm_cvtps_pd(old));
      const __m128d sum1 = _mm_add_pd(_mm_mul_pd(_mm_unpackhi_pd(values, values), volumes),
                                      _mm_cvtps_pd(_mm_movehl_ps(old, old)));
      _mm_storeu_ps(out + 2 * f, _mm_movelh_ps(_mm_cvtpd_ps(sum0), _mm_cvtpd_ps(sum1)));
    }
  }
  for (; f < n; ++f) {
    if (out != nullptr) {
      out[2 * f] = static_cast<float>(a[f] * cl + static_cast<double>(out[2 * f]));
      out[2 * f + 1] = static_cast<float>(a[f] * cr + static_cast<double>(out[2 * f + 1]));
    }
    cl = cl + sl;
    cr = cr + sr;
  }
}

// The fast form: values in lanes, the filter frame by frame with its state
// in registers, then the volumes; or one of the two passes (FilterPass).
template <ValuesFunction kValues>
uint64_t filtered_fast(float* out, const int16_t* data, uint64_t p, uint64_t step, int32_t frames,
                       double& cl, double& cr, double sl, double sr, FilterState& filter) {
  if (filter.pass == FilterPass::collect) {
    p = kValues(filter.values, data, p, step, frames);
    filter.values += frames;
    filtered_add(nullptr, nullptr, frames, cl, cr, sl, sr);
    return p;
  }
  if (filter.pass == FilterPass::replay) {
    filtered_add(out, filter.values, frames, cl, cr, sl, sr);
    filter.values += frames;
    return p + step * static_cast<uint64_t>(frames);
  }
  FilterState state = filter;
  double unfiltered[kValueBatch];
  double a[kValueBatch];
  for (int32_t done = 0; done < frames;) {
    const int32_t n = std::min(kValueBatch, frames - done);
    p = kValues(unfiltered, data, p, step, n);
    filter_values(unfiltered, a, n, state);
    filtered_add(out != nullptr ? out + 2 * done : nullptr, a, n, cl, cr, sl, sr);
    done += n;
  }
  filter = state;
  return p;
}

// Four voices' chains side by side, frame by frame, over frames frames, each
// lane's state in registers of its own.
struct FilterLane {
  double* values;
  double a0, b0, b1, y1, y2;

  inline double step(double x) {
    const double y = (x * a0 + y2 * b1) + y1 * b0;
    y2 = y1;
    y1 = std::min(std::max(y, -kFilterClip), kFilterClip);
    return y;
  }
};

void filter_lanes(FilterLane l0, FilterLane l1, FilterLane l2, FilterLane l3, int32_t frames,
                  FilterState* states) {
  // Values that nothing else points at, so that they stay in registers.
  double* const v0 = l0.values;
  double* const v1 = l1.values;
  double* const v2 = l2.values;
  double* const v3 = l3.values;
  for (int32_t f = 0; f < frames; ++f) {
    const double x0 = v0[f], x1 = v1[f], x2 = v2[f], x3 = v3[f];
    v0[f] = l0.step(x0);
    v1[f] = l1.step(x1);
    v2[f] = l2.step(x2);
    v3[f] = l3.step(x3);
  }
  states[0].y1 = l0.y1;
  states[0].y2 = l0.y2;
  states[1].y1 = l1.y1;
  states[1].y2 = l1.y2;
  states[2].y1 = l2.y1;
  states[2].y2 = l2.y2;
  states[3].y1 = l3.y1;
  states[3].y2 = l3.y2;
}

}  // namespace

void filter_voices(double* const* values, const int32_t* frames, FilterState* states,
                   int32_t count) {
  int32_t common = 0;
  if (count > 1) {
    common = frames[0];
    for (int32_t k = 1; k < count; ++k) common = std::min(common, frames[k]);
    // Missing lanes run a still filter over silence.
    FilterLane lanes[kFilterLanes] = {};
    for (int32_t k = 0; k < kFilterLanes; ++k) {
      lanes[k].values = values[k];
      if (k >= count) {
        std::fill(values[k], values[k] + common, 0.0);
        continue;
      }
      lanes[k] = {values[k], states[k].a0, states[k].b0, states[k].b1, states[k].y1, states[k].y2};
    }
    FilterState lane_states[kFilterLanes];
    filter_lanes(lanes[0], lanes[1], lanes[2], lanes[3], common, lane_states);
    for (int32_t k = 0; k < count; ++k) {
      states[k].y1 = lane_states[k].y1;
      states[k].y2 = lane_states[k].y2;
    }
  }
  // The rest of each voice (one that stopped early has fewer), on its own.
  for (int32_t k = 0; k < count; ++k) {
    for (int32_t f = common; f < frames[k]; ++f)
      values[k][f] = filter_step(states[k], values[k][f]);
  }
}

const int16_t* sinc_table() {
  static const SincTable table;
  return table.rows;
}

const MixKernels kReferenceKernels{
    .run = mix_run_reference,
    .ramp = mix_run_ramp,
    .filtered = filtered_reference<linear_value>,
    .silence = nullptr,
    .moves_only = false,
    .windowed = false,
    .taps_before = 0,
    .taps_after = 1,
    .keeps_clean = true,
};
const MixKernels kAdvanceKernels{
    .run = advance_run,
    .ramp = advance_ramp,
    .filtered = nullptr,
    .silence = nullptr,
    .moves_only = true,
    .windowed = false,
    .taps_before = 0,
    .taps_after = 0,
    .keeps_clean = true,
};
const MixKernels kSse2Kernels{
    .run = mix_run_sse2,
    .ramp = mix_run_ramp,
    .filtered = filtered_fast<linear_values_sse2>,
    .silence = silence_keeps_block,
    .moves_only = false,
    .windowed = false,
    .taps_before = 0,
    .taps_after = 1,
    .keeps_clean = true,
};
const MixKernels kAvx2Kernels{
    .run = mix_run_avx2,
    .ramp = mix_ramp_avx2,
    .filtered = filtered_fast<linear_values_sse2>,
    .silence = silence_keeps_block_avx2,
    .moves_only = false,
    .windowed = false,
    .taps_before = 0,
    .taps_after = 1,
    .keeps_clean = true,
};

const MixKernels kNearestReferenceKernels{
    .run = window_run_reference<Window::nearest>,
    .ramp = window_ramp_reference<Window::nearest>,
    .filtered = filtered_reference<window_value_alone<Window::nearest>>,
    .silence = nullptr,
    .moves_only = false,
    .windowed = true,
    .taps_before = 0,
    .taps_after = 0,
    .keeps_clean = true,
};
const MixKernels kNearestSse2Kernels{
    .run = window_run_fast<Window::nearest>,
    .ramp = window_ramp_fast<Window::nearest>,
    .filtered = filtered_fast<window_values_sse2<Window::nearest>>,
    .silence = silence_keeps_block,
    .moves_only = false,
    .windowed = true,
    .taps_before = 0,
    .taps_after = 0,
    .keeps_clean = true,
};
// A cubic value is not held to a grid, so a tiny one could turn a +0 into -0.
const MixKernels kCubicReferenceKernels{
    .run = window_run_reference<Window::cubic>,
    .ramp = window_ramp_reference<Window::cubic>,
    .filtered = filtered_reference<window_value_alone<Window::cubic>>,
    .silence = nullptr,
    .moves_only = false,
    .windowed = true,
    .taps_before = 1,
    .taps_after = 2,
    .keeps_clean = false,
};
const MixKernels kCubicSse2Kernels{
    .run = window_run_fast<Window::cubic>,
    .ramp = window_ramp_fast<Window::cubic>,
    .filtered = filtered_fast<window_values_sse2<Window::cubic>>,
    .silence = silence_keeps_block,
    .moves_only = false,
    .windowed = true,
    .taps_before = 1,
    .taps_after = 2,
    .keeps_clean = false,
};
const MixKernels kSincReferenceKernels{
    .run = window_run_reference<Window::sinc>,
    .ramp = window_ramp_reference<Window::sinc>,
    .filtered = filtered_reference<window_value_alone<Window::sinc>>,
    .silence = nullptr,
    .moves_only = false,
    .windowed = true,
    .taps_before = 3,
    .taps_after = 4,
    .keeps_clean = true,
};
const MixKernels kSincSse2Kernels{
    .run = window_run_fast<Window::sinc>,
    .ramp = window_ramp_fast<Window::sinc>,
    .filtered = filtered_fast<window_values_sse2<Window::sinc>>,
    .silence = silence_keeps_block,
    .moves_only = false,
    .windowed = true,
    .taps_before = 3,
    .taps_after = 4,
    .keeps_clean = true,
};

const MixKernels kNearestAvx2Kernels{
    .run = window_run_avx2<Window::nearest>,
    .ramp = window_ramp_avx2<Window::nearest>,
    .filtered = filtered_fast<window_values_wide<Window::nearest>>,
    .silence = silence_keeps_block_avx2,
    .moves_only = false,
    .windowed = true,
    .taps_before = 0,
    .taps_after = 0,
    .keeps_clean = true,
};
const MixKernels kCubicAvx2Kernels{
    .run = window_run_avx2<Window::cubic>,
    .ramp = window_ramp_avx2<Window::cubic>,
    .filtered = filtered_fast<window_values_wide<Window::cubic>>,
    .silence = silence_keeps_block_avx2,
    .moves_only = false,
    .windowed = true,
    .taps_before = 1,
    .taps_after = 2,
    .keeps_clean = false,
};
const MixKernels kSincAvx2Kernels{
    .run = window_run_avx2<Window::sinc>,
    .ramp = window_ramp_avx2<Window::sinc>,
    .filtered = filtered_fast<window_values_wide<Window::sinc>>,
    .silence = silence_keeps_block_avx2,
    .moves_only = false,
    .windowed = true,
    .taps_before = 3,
    .taps_after = 4,
    .keeps_clean = true,
};
