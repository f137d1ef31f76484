// The software mixer and the PCM conversion.
//
// Every voice is added into the whole stretch before the next one, in chunks:
// count how many frames fit before the loop boundary (or the end of a volume
// ramp), run a loop with no branches over them, handle the boundary, repeat.
// All per-frame arithmetic is double precision; a value is rounded to single
// precision only where it is stored (the float block, a voice's ramp steps).
// The rounding of every stored value follows from the order of operations
// below, so that order is part of the result.
#include "player/mixer.h"

#include <immintrin.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "player/voice.h"

int32_t g_ramp_length = 0;
float g_inv_ramp_length = 0.0f;

namespace {

// Single-precision constants, used widened to double. 1/255 in single
// precision is 0.003921568859368563, slightly above the exact value.
constexpr float kInv255 = 1.0f / 255.0f;
constexpr float kFractionScale = 4.656612873077393e-10f;  // 2^-31
constexpr float kFullScale = 255.0f;
static_assert(kFractionScale == 1.0f / 2147483648.0f, "2^-31 is exact in single precision");


// The volume a ramp has reached, rounded to a whole value (ties to even). A ramp
// cut short at each boundary resumes from the rounded value, so rounding up at
// many cuts can overshoot the target by a little: the result is held to
// 0..255 rather than wrapped, which would jump from full volume to silence.
inline uint8_t reached_volume(double level) {
  double rounded = std::nearbyint(level * double{kFullScale});
  if (rounded < 0.0) rounded = 0.0;
  if (rounded > 255.0) rounded = 255.0;
  return static_cast<uint8_t>(rounded);
}

// Positions and steps are unsigned 32.32 fixed point: whole frames in the high
// word. Advancing is one 64-bit addition; moving backward adds the two's
// complement of the step.
inline uint32_t whole(uint64_t p) {
  return static_cast<uint32_t>(p >> 32);
}

// The interpolation weight: the fraction's top 31 bits, a value in [0, 1).
inline double weight(uint64_t p) {
  return static_cast<double>(static_cast<uint32_t>(p) >> 1) * static_cast<double>(kFractionScale);
}

// One output frame at fixed volumes. Returns the next position.
inline uint64_t mix_frame(float* out, const int16_t* data, uint64_t p, uint64_t step, double vl,
                          double vr) {
  const uint32_t i = whole(p);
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
    std::memcpy(&pair0, data + whole(p), sizeof pair0);
    std::memcpy(&pair1, data + whole(p1), sizeof pair1);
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
    std::memcpy(&pair0, data + whole(p), sizeof pair0);
    std::memcpy(&pair1, data + whole(p1), sizeof pair1);
    std::memcpy(&pair2, data + whole(p2), sizeof pair2);
    std::memcpy(&pair3, data + whole(p3), sizeof pair3);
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

using SilenceCheck = bool (*)(const float* out, int32_t frames);

using RunFunction = uint64_t (*)(float* out, const int16_t* data, uint64_t p, uint64_t step,
                                 int32_t frames, double vl, double vr);
using RampFunction = uint64_t (*)(float* out, const int16_t* data, uint64_t p, uint64_t step,
                                  int32_t frames, double& cl, double& cr, double sl, double sr);

// The loops of one path: at fixed volumes, and along a ramp.
// The reference skips nothing.
struct MixKernels {
  RunFunction run;
  RampFunction ramp;
  SilenceCheck silence;  // null: every voice is mixed frame by frame
  bool moves_only;       // no frame is read or written (kAdvanceKernels)
};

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

constexpr MixKernels kReferenceKernels{mix_run_reference, mix_run_ramp, nullptr, false};
constexpr MixKernels kAdvanceKernels{advance_run, advance_ramp, nullptr, true};
constexpr MixKernels kSse2Kernels{mix_run_sse2, mix_run_ramp, silence_keeps_block, false};
constexpr MixKernels kAvx2Kernels{mix_run_avx2, mix_ramp_avx2, silence_keeps_block_avx2, false};

// Volume of 0..255 as a fraction of full scale, rounded to single precision.
// The double product volume * (1/255) is exact (8 + 24 significant bits), so
// one single-precision multiplication rounds it the same way. It is written so
// on purpose: g++ 12's vectoriser drops a double -> float -> double round trip
// held in registers, which would leave the level unrounded.
inline double level(uint8_t volume) {
  const float rounded = static_cast<float>(volume) * kInv255;
  return rounded;
}

// A new ramp from the reached volumes to the targets, or none when they agree.
void voice_decide_ramp(Voice* v) {
  v->ramp_seen_left = v->left_volume;
  v->ramp_seen_right = v->right_volume;
  const int32_t dl = v->left_volume - v->current_left;
  const int32_t dr = v->right_volume - v->current_right;
  const double inv_length = g_inv_ramp_length;
  v->ramp_step_left =
      dl == 0 ? 0.0f : static_cast<float>(dl * static_cast<double>(kInv255) * inv_length);
  v->ramp_step_right =
      dr == 0 ? 0.0f : static_cast<float>(dr * static_cast<double>(kInv255) * inv_length);
  v->ramp_remaining = (dl != 0 || dr != 0) ? static_cast<uint32_t>(g_ramp_length) : 0;
}

// Reflects a ping-pong position that has reached the boundary it moved toward,
// about the loop end and start in turn, until it lies inside the loop. p is
// signed: after a reflection about a loop start of frame 0 it can lie just
// below frame 0. The loader keeps loop ends far below 2^30 frames, so 2e fits.
int64_t reflect(int64_t p, int64_t b, int64_t e, int32_t& direction) {
  for (;;) {
    if (direction == 1) {
      p = 2 * e - p - 1;  // a position exactly at the end comes back as end - 2^-32
      direction = 2;
      if (p >= b) return p;
    } else {
      p = 2 * b - p - 1;
      direction = 1;
      if (p < e) return p;
    }
  }
}

// What one call of the mixer knows about its stretch: whether it holds no -0
// and no NaN, so that silent voices may be skipped (see silence_keeps_block).
// Mixing at fixed volumes keeps a clean stretch clean: a * v is a whole
// multiple of 2^-64 and a float one of 2^-149, so their sum is either exactly
// 0, which rounds to +0, or at least 2^-149 away from it, and every value is
// finite. A ramp's volumes are not held to such bounds, so after a ramp the
// stretch is looked at again when a silent voice next needs it. The mixing
// thread's blocks start at +0 and stay clean; the first look at a stretch is
// the only one in most calls.
enum class Stretch : uint8_t { unknown, clean, unclean };

struct MixCall {
  float* begin;  // the whole stretch of the call
  int32_t frames;
  const MixKernels& kernels;
  Stretch stretch;
};

// True when the silent voice may skip the frames: the stretch is clean.
bool mix_call_may_skip(MixCall& call) {
  if (call.kernels.silence == nullptr) return false;
  if (call.stretch == Stretch::unknown) {
    call.stretch =
        call.kernels.silence(call.begin, call.frames) ? Stretch::clean : Stretch::unclean;
  }
  return call.stretch == Stretch::clean;
}

// A voice with no ramp to run, moving forward on a forward loop or on a
// sample without one, moved over the rest of a stretch at once. Chunk by
// chunk it moves by the step every frame and, each time it reaches the loop
// end, back by whole loop lengths into [B, E): so it ends at P + frames * S,
// brought back into the loop by whole loop lengths once that reaches E (a
// sample without a loop stops there instead). Only for a travel below 2^24
// frames: then no sum leaves 64 bits, and a distance that the chunks would
// not look at (a whole part of 2^24 frames or more) is not reached either.
// False leaves the voice to the chunks: ping-pong loops, ramps, positions
// that a reflection left below frame 0, and longer travels.
bool voice_move_settled(Voice* v, uint64_t& p, int32_t frames) {
  const Sample* sample = v->sample;
  const uint64_t s = (uint64_t{v->step} << 32) | v->step_fraction;
  const unsigned __int128 travel =
      static_cast<unsigned __int128>(s) * static_cast<uint64_t>(frames);
  if (v->ramp_remaining != 0 || v->current_left != v->left_volume ||
      v->current_right != v->right_volume || whole(p) >= 0x80000000u ||
      travel >= (uint64_t{1} << 56) ||
      (sample->loop_length != 0 && sample->loop_mode == kLoopPingPong)) {
    return false;
  }
  voice_decide_ramp(v);  // as the next chunk would: the reached volumes are the targets
  const uint64_t b = uint64_t{sample->loop_start} << 32;
  const uint64_t e = (uint64_t{sample->loop_start} + sample->loop_length) << 32;
  p += static_cast<uint64_t>(travel);
  if (p >= e) {
    if (sample->loop_length != 0 && sample->loop_mode == kLoopForward) {
      p = b + (p - b) % (uint64_t{sample->loop_length} << 32);
    } else {
      v->sample = nullptr;
      p = 0;
    }
  }
  return true;
}

void voice_mix(Voice* v, float* out, int32_t frames, MixCall& call) {
  const MixKernels& kernels = call.kernels;
  const Sample* sample = v->sample;
  const int16_t* data = sample->data;
  const uint64_t loop_start = sample->loop_start;
  const uint64_t loop_end = loop_start + sample->loop_length;
  assert(loop_end < (uint64_t{1} << 30));
  const uint64_t b = loop_start << 32;
  const uint64_t e = loop_end << 32;
  const uint64_t s = (uint64_t{v->step} << 32) | v->step_fraction;
  uint64_t p = (uint64_t{v->position} << 32) | v->position_fraction;
  int32_t direction = v->direction;
  int32_t remaining = frames;

  for (;;) {
    if (kernels.moves_only && direction == 1 && voice_move_settled(v, p, remaining)) break;
    // 1. Distance to the boundary: the loop end going forward, the loop start
    // going backward.
    const bool forward = direction == 1;
    uint64_t distance = forward ? e - p : p - b;
    // Never the case for a voice the replay set up; should the position lie
    // beyond its boundary, the boundary counts as reached rather than letting
    // the position run on out of the sample.
    if (forward ? static_cast<int64_t>(p) > static_cast<int64_t>(e)
                : static_cast<int64_t>(p) < static_cast<int64_t>(b)) {
      distance = 0;
    }
    int32_t length = remaining;
    bool at_boundary = false;
    if ((distance >> 32) < (uint64_t{1} << 24)) {
      // The smallest k with k * step >= distance. A step of 0 (a voice started
      // before any frequency was set) never gets there.
      if (distance == 0) {
        length = 0;
        at_boundary = true;
      } else if (s != 0 &&
                 static_cast<unsigned __int128>(s) * static_cast<uint64_t>(remaining) >= distance) {
        // Reached within the stretch (no division needed to tell otherwise).
        const uint64_t k = (distance + s - 1) / s;
        if (k <= static_cast<uint64_t>(remaining)) {
          length = static_cast<int32_t>(k);
          at_boundary = true;
        }
      }
    }

    // 2. Volume ramp: go on with the ramp in progress unless the targets moved.
    if (v->ramp_remaining == 0 || v->left_volume != v->ramp_seen_left ||
        v->right_volume != v->ramp_seen_right) {
      voice_decide_ramp(v);
    }
    const bool ramp = v->ramp_remaining != 0;
    bool cut_by_ramp = false;
    if (ramp && v->ramp_remaining < static_cast<uint32_t>(length)) {
      length = static_cast<int32_t>(v->ramp_remaining);
      cut_by_ramp = true;
      at_boundary = false;
    }

    // 3 and 4. Volumes, then the frames.
    const uint64_t step = forward ? s : 0 - s;
    float* o = out != nullptr ? out + 2 * static_cast<ptrdiff_t>(frames - remaining) : nullptr;
    int32_t n = length;
    double cl = level(v->current_left);
    double cr = level(v->current_right);
    const double sl = v->ramp_step_left;
    const double sr = v->ramp_step_right;
    const double vl = level(v->left_volume);
    const double vr = level(v->right_volume);
    if (n > 0 && whole(p) == 0xFFFFFFFFu) {
      // Just below frame 0, after a reflection about a loop start of 0: the
      // frame before frame 0 reads as frame 0, and nothing outside the sample
      // is read. Only one frame can lie there, as every step exceeds 2^-32.
      const int16_t edge[2] = {data[0], data[0]};
      const uint64_t low = p & 0xFFFFFFFFu;
      if (ramp) {
        kernels.ramp(o, edge, low, step, 1, cl, cr, sl, sr);
      } else {
        kernels.run(o, edge, low, step, 1, vl, vr);
      }
      p += step;
      if (o != nullptr) o += 2;
      --n;
    }
    if (ramp) {
      p = kernels.ramp(o, data, p, step, n, cl, cr, sl, sr);
      if (call.stretch == Stretch::clean) call.stretch = Stretch::unknown;
    } else if (v->left_volume == 0 && v->right_volume == 0 && n > 0 && mix_call_may_skip(call)) {
      p += step * static_cast<uint64_t>(n);  // silent: the frames would be left as they are
    } else {
      p = kernels.run(o, data, p, step, n, vl, vr);
    }

    // 5. After the chunk.
    remaining -= length;
    if (ramp) {
      v->current_left = reached_volume(cl);
      v->current_right = reached_volume(cr);
      v->ramp_remaining -= static_cast<uint32_t>(length);
      if (cut_by_ramp) continue;  // the ramp ended before the boundary
    }
    if (!at_boundary) break;

    // 6. At the boundary.
    if (sample->loop_length != 0 && sample->loop_mode == kLoopForward) {
      uint64_t position = whole(p);
      if (position >= loop_end) position -= sample->loop_length;  // nearly always enough
      if (position >= loop_end)
        position = loop_start + (position - loop_start) % sample->loop_length;
      p = (position << 32) | (p & 0xFFFFFFFFu);
    } else if (sample->loop_length != 0 && sample->loop_mode == kLoopPingPong) {
      p = static_cast<uint64_t>(reflect(static_cast<int64_t>(p), static_cast<int64_t>(b),
                                        static_cast<int64_t>(e), direction));
    } else {
      // No loop (a zero-length loop cannot be played either): the voice stops.
      v->sample = nullptr;
      p = 0;
      break;
    }
    if (remaining == 0) break;
  }

  v->position = whole(p);
  v->position_fraction = static_cast<uint32_t>(p);
  v->direction = direction;
}

// out is null only for kAdvanceKernels, which touch no frame.
void mix_list(float* out, ListLink* voice_list, int32_t frames, const MixKernels& kernels) {
  if (frames < 1 || voice_list == nullptr) return;
  MixCall call{out, frames, kernels, Stretch::unknown};
  static_assert(kVoiceCount % 4 == 0);
  if (voice_list == &g_voice_list && g_voices != nullptr &&
      g_voice_list.next == reinterpret_cast<ListLink*>(&g_voices[0]) &&
      g_voice_list.prev == reinterpret_cast<ListLink*>(&g_voices[kVoiceCount - 1])) {
    // The player's list links the whole table in index order, and nothing
    // relinks it while the player is open: the same voices in the same order,
    // found by looking at four sample pointers at a time rather than by
    // following the links one by one. Most voices are silent most of the time.
    Voice* voices = g_voices;
    for (int32_t i = 0; i < kVoiceCount; i += 4) {
      if ((reinterpret_cast<uintptr_t>(voices[i].sample) |
           reinterpret_cast<uintptr_t>(voices[i + 1].sample) |
           reinterpret_cast<uintptr_t>(voices[i + 2].sample) |
           reinterpret_cast<uintptr_t>(voices[i + 3].sample)) == 0) {
        continue;
      }
      for (int32_t j = i; j < i + 4; ++j) {
        if (voices[j].sample != nullptr) voice_mix(&voices[j], out, frames, call);
      }
    }
    return;
  }
  for (ListLink* link = voice_list->next; link != voice_list; link = link->next) {
    Voice* v = reinterpret_cast<Voice*>(link);
    if (v->sample != nullptr) voice_mix(v, out, frames, call);
  }
}

inline int16_t pcm_value(float f) {
  // Rounding by the current mode: to nearest, ties to even.
  float r = std::nearbyint(f);
  if (r > 32767.0f) r = 32767.0f;
  if (r < -32768.0f) r = -32768.0f;
  return static_cast<int16_t>(r);
}

}  // namespace

bool mix_path_available(MixPath path) {
  return path != MixPath::avx2 || __builtin_cpu_supports("avx2");
}

void mix_voices_path(MixPath path, float* out, ListLink* voice_list, int32_t frames) {
  if (out == nullptr) return;
  switch (path) {
    case MixPath::reference: mix_list(out, voice_list, frames, kReferenceKernels); break;
    case MixPath::sse2: mix_list(out, voice_list, frames, kSse2Kernels); break;
    case MixPath::avx2: mix_list(out, voice_list, frames, kAvx2Kernels); break;
  }
}

void mix_voices(float* out, ListLink* voice_list, int32_t frames) {
  if (out == nullptr) return;
  // The widest path the processor runs, chosen once.
  static const MixKernels& kernels =
      mix_path_available(MixPath::avx2) ? kAvx2Kernels : kSse2Kernels;
  mix_list(out, voice_list, frames, kernels);
}

void mix_voices_reference(float* out, ListLink* voice_list, int32_t frames) {
  mix_voices_path(MixPath::reference, out, voice_list, frames);
}

void mix_voices_advance(float*, ListLink* voice_list, int32_t frames) {
  mix_list(nullptr, voice_list, frames, kAdvanceKernels);
}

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
