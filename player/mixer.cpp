// The software mixer: which frames of each voice are mixed, at what volumes,
// and what happens at loop boundaries. The loops that run the frames, and the
// PCM conversion, are in mixer_kernels.cpp.
//
// Every voice is added into the whole stretch before the next one, in chunks:
// count how many frames fit before the loop boundary (or the end of a volume
// ramp), run a loop with no branches over them, handle the boundary, repeat.
// All per-frame arithmetic is double precision; a value is rounded to single
// precision only where it is stored (the float block, a voice's ramp steps).
// The rounding of every stored value follows from the order of operations
// below, so that order belongs to the result.
#include "player/mixer.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "player/mixer_kernels.h"
#include "player/player.h"
#include "player/voice.h"

int32_t g_ramp_length = 0;
float g_inv_ramp_length = 0.0f;

namespace {

// Channels the listener muted, one bit each (channel i drives voice i). Set
// from the main thread, read by the mixing thread once per call.
constexpr int32_t kMuteWords = kVoiceCount / 64;
std::atomic<uint64_t> g_channel_mute[kMuteWords];

// The listener's interpolation, read by the mixing thread once per call.
std::atomic<Interpolation> g_interpolation{Interpolation::linear};

// The song's filter range (mix_set_filter_range_extended).
std::atomic<bool> g_filter_range_extended{false};

// The volume a ramp has reached, rounded to a whole value (ties to even). A ramp
// cut short at each boundary resumes from the rounded value, so rounding up at
// many cuts can overshoot the target by a little: the result is held to
// 0..255 rather than wrapped, which would jump from full volume to silence.
inline uint16_t reached_volume(double level, bool fine) {
  const double top = fine ? double{kFineFullScale} : 255.0;
  double rounded = std::nearbyint(level * (fine ? top : double{kFullScale}));
  if (rounded < 0.0) rounded = 0.0;
  if (rounded > top) rounded = top;
  return static_cast<uint16_t>(rounded);
}

// Volume of 0..255 as a fraction of full scale, rounded to single precision.
// The double product volume * (1/255) is exact (8 + 24 significant bits), so
// one single-precision multiplication rounds it the same way. It is written so
// on purpose: g++ 12's vectoriser drops a double -> float -> double round trip
// held in registers, which would leave the level unrounded.
// A voice with fine levels counts 255 * 256 steps to full scale instead.
constexpr float kInvFineFullScale = 1.0f / static_cast<float>(kFineFullScale);
inline double level(uint16_t volume, bool fine) {
  const float rounded = static_cast<float>(volume) * (fine ? kInvFineFullScale : kInv255);
  return rounded;
}

// A new ramp from the reached volumes to the targets, or none when they agree.
void voice_decide_ramp(Voice* v) {
  v->ramp_seen_left = v->left_volume;
  v->ramp_seen_right = v->right_volume;
  const int32_t dl = v->left_volume - v->current_left;
  const int32_t dr = v->right_volume - v->current_right;
  const bool own_length = v->ramp_frames > 0;
  const double inv_length =
      own_length ? static_cast<float>(1.0 / v->ramp_frames) : g_inv_ramp_length;
  const double unit = static_cast<double>(v->fine_levels != 0 ? kInvFineFullScale : kInv255);
  v->ramp_step_left = dl == 0 ? 0.0f : static_cast<float>(dl * unit * inv_length);
  v->ramp_step_right = dr == 0 ? 0.0f : static_cast<float>(dr * unit * inv_length);
  const int32_t length = own_length ? v->ramp_frames : g_ramp_length;
  v->ramp_remaining = (dl != 0 || dr != 0) ? static_cast<uint32_t>(length) : 0;
}

// ---- The resonant low-pass ----

// 2^x by its series in plain double arithmetic: the same bits on every
// system, where the C libraries' exp2 and pow may differ in the last place
// (a filtered IT voice renders alike on Linux and Windows).
double exp2_portable(double x) {
  const double whole = std::floor(x);
  const double y = (x - whole) * 0.6931471805599453;  // ln 2
  double sum = 1.0;
  double term = 1.0;
  for (int k = 1; k <= 20; ++k) {
    term = term * y / k;
    sum += term;
  }
  return std::ldexp(sum, static_cast<int>(whole));
}

// The filter's corner in Hz for a cutoff of 0..65024 (cutoff 0..127 times
// 256 plus the filter envelope): 110 Hz times 2^(1/4 + cutoff / (24 * 512)),
// a quarter-tone per step of the cutoff at a neutral envelope, held to
// 120..20000 Hz and to the Nyquist frequency of the mixing rate.
// The extended range of some later trackers (a song's flag) takes 20 steps
// an octave instead of 24, up to about 10.7 kHz.
double filter_frequency(int32_t cutoff, int32_t rate, bool extended) {
  const double steps = extended ? 20.0 * 512.0 : 24.0 * 512.0;
  const double hz = 110.0 * exp2_portable(0.25 + static_cast<double>(cutoff) / steps);
  return std::min(std::clamp(hz, 120.0, 20000.0), 0.5 * rate);
}

// The two-pole coefficients as Impulse Tracker forms them: a damping of
// -24 dB * resonance / 128 and r the mixing rate over the corner in radians.
// The extended range comes with the damping those trackers apply instead.
void filter_set_coefficients(Voice* v, int32_t rate, bool extended) {
  constexpr double kTwoPi = 6.283185307179586;
  const double damping =  // 10^(-24 dB * resonance / 128 / 20)
      exp2_portable(-v->filter_resonance * (24.0 / 128.0) / 20.0 * 3.321928094887362);
  const double corner = kTwoPi * filter_frequency(v->filter_cutoff, rate, extended);
  double d;
  double e;
  if (extended) {
    const double r = corner / rate;
    d = (2.0 * damping - std::min((1.0 - 2.0 * damping) * r, 2.0)) / r;
    e = 1.0 / (r * r);
  } else {
    const double r = rate / corner;
    d = damping * r + damping - 1.0;
    e = r * r;
  }
  const double sum = 1.0 + d + e;
  v->filter_a0 = 1.0 / sum;
  v->filter_b0 = (d + e + e) / sum;
  v->filter_b1 = -e / sum;
  v->filter_seen_cutoff = v->filter_cutoff;
  v->filter_seen_resonance = v->filter_resonance;
  v->filter_seen_rate = extended ? -rate : rate;
}

// Whether the voice plays through its filter in this call: a cutoff of -1 is
// none, and so is a cutoff at the top with no resonance, which would pass
// everything. A restart clears the history; new settings new coefficients.
bool voice_filter_ready(Voice* v) {
  if (v->filter_restart != 0) {
    v->filter_y1 = 0.0;
    v->filter_y2 = 0.0;
    v->filter_restart = 0;
  }
  if (v->filter_cutoff < 0 || (v->filter_resonance == 0 && v->filter_cutoff >= 254 * 256)) {
    return false;
  }
  const int32_t rate = g_mix_rate > 0 ? g_mix_rate : 44100;  // 44100 Hz before any player opens
  const bool extended = g_filter_range_extended.load(std::memory_order_relaxed);
  if (v->filter_cutoff != v->filter_seen_cutoff ||
      v->filter_resonance != v->filter_seen_resonance ||
      (extended ? -rate : rate) != v->filter_seen_rate) {
    filter_set_coefficients(v, rate, extended);
  }
  return true;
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
  // The listener's interpolation, which runs the filter of a voice that
  // kernels only move, so that its history goes on as if it were heard.
  const MixKernels* heard;
  // A filtered voice's pass (FilterPass) and where its values go.
  FilterPass filter_pass = FilterPass::run;
  double* filter_values = nullptr;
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
// not look at (2^24 whole frames or more) is not reached either.
// False leaves the voice to the chunks: ping-pong loops, ramps, positions
// that a reflection left below frame 0, and longer travels.
bool voice_move_settled(Voice* v, uint64_t& p, int32_t frames) {
  const Sample* sample = v->sample;
  const uint64_t s = (uint64_t{v->step} << 32) | v->step_fraction;
  const unsigned __int128 travel =
      static_cast<unsigned __int128>(s) * static_cast<uint64_t>(frames);
  if (v->ramp_remaining != 0 || v->current_left != v->left_volume ||
      v->current_right != v->right_volume || fixed_whole(p) >= 0x80000000u ||
      travel >= (uint64_t{1} << 56) ||
      (sample->loop_length != 0 && sample->loop_mode == kLoopPingPong) ||
      v->queued_sample != nullptr) {
    return false;
  }
  voice_decide_ramp(v);  // as the next chunk would: the reached volumes are the targets
  const uint64_t b = uint64_t{sample->loop_start} << 32;
  const uint64_t e = (uint64_t{sample->loop_start} + sample->loop_length) << 32;
  p += static_cast<uint64_t>(travel);
  if (p >= e) {
    if (sample->loop_length != 0 && sample->loop_mode == kLoopForward) {
      p = b + (p - b) % (uint64_t{sample->loop_length} << 32);
      v->looped = 1;
    } else {
      v->sample = nullptr;
      p = 0;
    }
  }
  return true;
}

// How far a chunk may run: up to the boundary (the loop end going forward,
// the loop start going backward) if the voice gets there within `remaining`
// frames, else to the end of the stretch.
struct ChunkLength {
  int32_t frames;
  bool at_boundary;  // the chunk ends at the boundary
};

ChunkLength voice_chunk_length(uint64_t p, uint64_t b, uint64_t e, uint64_t s, bool forward,
                               int32_t remaining) {
  uint64_t distance = forward ? e - p : p - b;
  // Never the case for a voice the replay set up; should the position lie
  // beyond its boundary, the boundary counts as reached rather than letting
  // the position run on out of the sample.
  if (forward ? static_cast<int64_t>(p) > static_cast<int64_t>(e)
              : static_cast<int64_t>(p) < static_cast<int64_t>(b)) {
    distance = 0;
  }
  if ((distance >> 32) >= (uint64_t{1} << 24)) return {remaining, false};
  // The smallest k with k * step >= distance. A step of 0 (a voice started
  // before any frequency was set) never gets there.
  if (distance == 0) return {0, true};
  if (s != 0 && static_cast<unsigned __int128>(s) * static_cast<uint64_t>(remaining) >= distance) {
    // Reached within the stretch (no division needed to tell otherwise).
    const uint64_t k = (distance + s - 1) / s;
    if (k <= static_cast<uint64_t>(remaining)) return {static_cast<int32_t>(k), true};
  }
  return {remaining, false};
}

// ---- Windowed interpolations: the frames around a position ----

// The frame that a windowed interpolation reads at frame k of the sample,
// for a voice in its first pass (looped false) or past it: the frames a voice
// would play going on from there. Past the loop end a forward loop goes on
// from its start; before the loop start, once the loop has been played, the
// loop's end comes before it. A ping-pong loop turns at the positions of its
// start and end frames (reflect), so it reads as mirrored about them: frame
// e + m as frame e - m, frame b - m as frame b + m; frame e itself, where the
// voice turns, is the value a smooth turn passes through between them.
// Before frame 0 and past the end of a sample that does not loop, silence.
int16_t sample_frame(const Sample* sample, bool looped, int64_t k) {
  const int64_t b = sample->loop_start;
  const int64_t length = sample->loop_length;
  const int64_t e = b + length;
  const bool loops =
      length != 0 && (sample->loop_mode == kLoopForward || sample->loop_mode == kLoopPingPong);
  const bool pingpong = sample->loop_mode == kLoopPingPong;
  if (loops && pingpong && (k >= e || (looped && k < b))) {
    // Mirrored about b and e: periodic over 2 * length frames.
    auto mirrored = [&](int64_t j) {
      int64_t m = (j - e) % (2 * length);
      if (m < 0) m += 2 * length;
      return m <= length ? e - m : b + (m - length);
    };
    k = mirrored(k);
    if (k == e) {
      // The turning point, between frames e - 1 and e + 1 that mirror each
      // other: the cubic through e - 3, e - 1, e + 1, e + 3 at its middle,
      // (9 s1 - s3) / 8, rounded and held to 16 bits.
      const int32_t s1 = sample->data[e - 1];
      const int32_t s3 = sample->data[mirrored(e - 3)];
      return static_cast<int16_t>(std::clamp((9 * s1 - s3 + 4) >> 3, -32768, 32767));
    }
  } else if (loops && k >= e) {
    k = b + (k - e) % length;
  } else if (loops && looped && k < b) {
    k = e - 1 - (b - 1 - k) % length;
  }
  if (k < 0 || k >= e) return 0;
  return sample->data[k];
}

// Whole frame of a position, which may lie below frame 0 (signed).
inline int64_t signed_whole(uint64_t p) {
  return static_cast<int64_t>(p) >> 32;
}

// The frames of the sample that a windowed interpolation may read straight
// from its data in the voice's pass: the loop (once played) or everything
// from frame 0, up to the loop end.
struct DirectFrames {
  int64_t first;
  int64_t end;
};

DirectFrames voice_direct_frames(const Voice* v) {
  const Sample* sample = v->sample;
  const bool loops = sample->loop_length != 0 &&
                     (sample->loop_mode == kLoopForward || sample->loop_mode == kLoopPingPong);
  const int64_t b = sample->loop_start;
  return {loops && v->looped != 0 ? b : 0, b + int64_t{sample->loop_length}};
}

// Frames through the filter along the ramp, or at the fixed volumes vl, vr.
uint64_t mix_filtered(const MixKernels& kernels, float* o, const int16_t* data, uint64_t p,
                      uint64_t step, int32_t n, bool ramp, double& cl, double& cr, double vl,
                      double vr, double sl, double sr, FilterState& filter) {
  if (ramp) return kernels.filtered(o, data, p, step, n, cl, cr, sl, sr, filter);
  return kernels.filtered(o, data, p, step, n, vl, vr, 0.0, 0.0, filter);
}

// Runs kernels over n frames from position p, reading the frames around each
// position from data where all of them lie in `direct`, else from a copy of
// the frames the voice plays there. The copy covers at most a few frames on
// either side of the direct ones, so a run of such frames is cut into pieces
// of limited reach.
uint64_t voice_mix_windowed(const Voice* v, const MixKernels& kernels, uint64_t p, uint64_t step,
                            float* o, int32_t n, bool ramp, double& cl, double& cr, double vl,
                            double vr, double sl, double sr, FilterState* filter) {
  constexpr int64_t kReach = 32;  // frames one copied piece may move over
  const int64_t before = kernels.taps_before;
  const int64_t after = kernels.taps_after;
  const DirectFrames direct = voice_direct_frames(v);
  const bool forward = static_cast<int64_t>(step) >= 0;
  const uint64_t s = forward ? step : 0 - step;
  // Positions whose frames all lie in `direct`: from `low` up to below `high`.
  const int64_t low = (direct.first + before) * (int64_t{1} << 32);
  const int64_t high = (direct.end - after) * (int64_t{1} << 32);
  auto is_direct = [&](uint64_t q) {
    const int64_t position = static_cast<int64_t>(q);
    return position >= low && position < high;
  };
  auto run = [&](const int16_t* data, uint64_t q, int32_t frames) {
    if (filter != nullptr)
      return mix_filtered(kernels, o, data, q, step, frames, ramp, cl, cr, vl, vr, sl, sr, *filter);
    if (ramp) return kernels.ramp(o, data, q, step, frames, cl, cr, sl, sr);
    return kernels.run(o, data, q, step, frames, vl, vr);
  };
  while (n > 0) {
    int32_t count;
    if (is_direct(p)) {
      // Until the position leaves `direct` in the way it moves.
      const int64_t position = static_cast<int64_t>(p);
      uint64_t fit;
      if (s == 0) {
        fit = static_cast<uint64_t>(n);
      } else if (forward) {
        fit = (static_cast<uint64_t>(high - position) + s - 1) / s;
      } else {
        fit = static_cast<uint64_t>(position - low) / s + 1;
      }
      count = static_cast<int32_t>(std::min<uint64_t>(fit, static_cast<uint64_t>(n)));
      p = run(v->sample->data, p, count);
    } else {
      // The frames up to the next direct one, or as far as a piece reaches.
      const int64_t first = signed_whole(p);
      int64_t lowest = first;
      int64_t highest = first;
      uint64_t q = p;
      count = 0;
      while (count < n && !is_direct(q)) {
        const int64_t whole = signed_whole(q);
        if (whole < first - kReach || whole > first + kReach) break;
        lowest = std::min(lowest, whole);
        highest = std::max(highest, whole);
        q += step;
        ++count;
      }
      int16_t copy[2 * kReach + 16];
      const int64_t base = lowest - before;
      const int64_t values = highest + after - base + 1;
      for (int64_t k = 0; k < values; ++k)
        copy[k] = sample_frame(v->sample, v->looped != 0, base + k);
      const uint64_t shift = static_cast<uint64_t>(base) << 32;
      p = run(copy, p - shift, count) + shift;
    }
    if (o != nullptr) o += 2 * static_cast<ptrdiff_t>(count);
    n -= count;
  }
  return p;
}

// The n frames of one chunk from position p into o (null when the kernels
// touch no frame), at fixed volumes or along the ramp, through the filter
// when there is one (even when silent: its history goes on); returns the
// position after them. cl and cr: the ramp's volumes, advanced along it.
uint64_t voice_mix_chunk(Voice* v, const int16_t* data, uint64_t p, uint64_t step, float* o,
                         int32_t n, bool ramp, double& cl, double& cr, MixCall& call,
                         FilterState* filter) {
  const MixKernels& kernels = call.kernels;
  const double sl = v->ramp_step_left;
  const double sr = v->ramp_step_right;
  const double vl = level(v->left_volume, v->fine_levels != 0);
  const double vr = level(v->right_volume, v->fine_levels != 0);
  // A filtered value is not held to a grid either: a tiny one can make -0.
  if (filter != nullptr && call.stretch == Stretch::clean) call.stretch = Stretch::unknown;
  if (kernels.windowed) {
    if (ramp) {
      p = voice_mix_windowed(v, kernels, p, step, o, n, true, cl, cr, vl, vr, sl, sr, filter);
      if (call.stretch == Stretch::clean) call.stretch = Stretch::unknown;
    } else if (v->left_volume == 0 && v->right_volume == 0 && n > 0 && filter == nullptr &&
               mix_call_may_skip(call)) {
      p += step * static_cast<uint64_t>(n);
    } else {
      p = voice_mix_windowed(v, kernels, p, step, o, n, false, cl, cr, vl, vr, sl, sr, filter);
      if (!kernels.keeps_clean && call.stretch == Stretch::clean) call.stretch = Stretch::unknown;
    }
    return p;
  }
  if (n > 0 && fixed_whole(p) == 0xFFFFFFFFu) {
    // Just below frame 0, after a reflection about a loop start of 0: the
    // frame before frame 0 reads as frame 0, and nothing outside the sample
    // is read. Only one frame can lie there, as every step exceeds 2^-32.
    const int16_t edge[2] = {data[0], data[0]};
    const uint64_t low = p & 0xFFFFFFFFu;
    if (filter != nullptr) {
      mix_filtered(kernels, o, edge, low, step, 1, ramp, cl, cr, vl, vr, sl, sr, *filter);
    } else if (ramp) {
      kernels.ramp(o, edge, low, step, 1, cl, cr, sl, sr);
    } else {
      kernels.run(o, edge, low, step, 1, vl, vr);
    }
    p += step;
    if (o != nullptr) o += 2;
    --n;
  }
  if (filter != nullptr) {
    p = mix_filtered(kernels, o, data, p, step, n, ramp, cl, cr, vl, vr, sl, sr, *filter);
  } else if (ramp) {
    p = kernels.ramp(o, data, p, step, n, cl, cr, sl, sr);
    if (call.stretch == Stretch::clean) call.stretch = Stretch::unknown;
  } else if (v->left_volume == 0 && v->right_volume == 0 && n > 0 && mix_call_may_skip(call)) {
    p += step * static_cast<uint64_t>(n);  // silent: the frames would be left as they are
  } else {
    p = kernels.run(o, data, p, step, n, vl, vr);
  }
  return p;
}

// At the boundary: a forward loop wraps, a ping-pong loop turns, a sample
// without a loop (a zero-length loop cannot be played either) stops the
// voice. False when it stopped.
bool voice_cross_boundary(Voice* v, uint64_t& p, uint64_t b, uint64_t e, int32_t& direction) {
  const Sample* sample = v->sample;
  if (sample->loop_length != 0 && sample->loop_mode == kLoopForward) {
    v->looped = 1;
    const uint64_t loop_start = sample->loop_start;
    const uint64_t loop_end = loop_start + sample->loop_length;
    uint64_t position = fixed_whole(p);
    if (position >= loop_end) position -= sample->loop_length;  // nearly always enough
    if (position >= loop_end) position = loop_start + (position - loop_start) % sample->loop_length;
    p = (position << 32) | (p & 0xFFFFFFFFu);
    return true;
  }
  if (sample->loop_length != 0 && sample->loop_mode == kLoopPingPong) {
    v->looped = 1;
    p = static_cast<uint64_t>(reflect(static_cast<int64_t>(p), static_cast<int64_t>(b),
                                      static_cast<int64_t>(e), direction));
    return true;
  }
  v->sample = nullptr;
  p = 0;
  return false;
}

// At the boundary, a queued sample takes over from its loop start, looping
// from then on; one without a loop stops the voice. False when it stopped.
bool voice_take_queued(Voice* v, uint64_t& p, int32_t& direction) {
  Sample* next = v->queued_sample;
  v->queued_sample = nullptr;
  direction = 1;
  if (next->data == nullptr || next->loop_length == 0 ||
      (next->loop_mode != kLoopForward && next->loop_mode != kLoopPingPong)) {
    v->sample = nullptr;
    p = 0;
    return false;
  }
  v->sample = next;
  v->looped = 1;
  p = (uint64_t{next->loop_start} << 32) | (p & 0xFFFFFFFFu);
  return true;
}

// Mixes one voice into the stretch of the call, chunk by chunk: how far to
// the boundary, whether a volume ramp cuts the chunk short, the frames, then
// the boundary.
void voice_mix(Voice* v, float* out, int32_t frames, MixCall& call) {
  const int16_t* data = v->sample->data;
  uint64_t b = uint64_t{v->sample->loop_start} << 32;
  uint64_t e = (uint64_t{v->sample->loop_start} + v->sample->loop_length) << 32;
  assert((e >> 32) < (uint64_t{1} << 30));
  const uint64_t s = (uint64_t{v->step} << 32) | v->step_fraction;
  uint64_t p = (uint64_t{v->position} << 32) | v->position_fraction;
  int32_t direction = v->direction;
  int32_t remaining = frames;
  const bool filtered = voice_filter_ready(v);
  if (filtered && call.kernels.moves_only) {
    MixCall heard{nullptr, frames, *call.heard, Stretch::unclean, call.heard};
    voice_mix(v, nullptr, frames, heard);  // its frames computed and not written
    return;
  }
  FilterState state{};
  if (filtered) {
    state = {v->filter_a0, v->filter_b0,     v->filter_b1,      v->filter_y1,
             v->filter_y2, call.filter_pass, call.filter_values};
  }
  FilterState* filter = filtered ? &state : nullptr;

  for (;;) {
    if (call.kernels.moves_only && direction == 1 && voice_move_settled(v, p, remaining)) break;
    const bool forward = direction == 1;
    ChunkLength chunk = voice_chunk_length(p, b, e, s, forward, remaining);

    // Go on with the ramp in progress unless the targets moved.
    if (v->ramp_remaining == 0 || v->left_volume != v->ramp_seen_left ||
        v->right_volume != v->ramp_seen_right) {
      voice_decide_ramp(v);
    }
    const bool ramp = v->ramp_remaining != 0;
    bool cut_by_ramp = false;
    if (ramp && v->ramp_remaining < static_cast<uint32_t>(chunk.frames)) {
      chunk = {static_cast<int32_t>(v->ramp_remaining), false};
      cut_by_ramp = true;
    }

    float* o = out != nullptr ? out + 2 * static_cast<ptrdiff_t>(frames - remaining) : nullptr;
    double cl = level(v->current_left, v->fine_levels != 0);
    double cr = level(v->current_right, v->fine_levels != 0);
    p = voice_mix_chunk(v, data, p, forward ? s : 0 - s, o, chunk.frames, ramp, cl, cr, call,
                        filter);

    remaining -= chunk.frames;
    if (ramp) {
      v->current_left = reached_volume(cl, v->fine_levels != 0);
      v->current_right = reached_volume(cr, v->fine_levels != 0);
      v->ramp_remaining -= static_cast<uint32_t>(chunk.frames);
      if (cut_by_ramp) continue;  // the ramp ended before the boundary
    }
    if (!chunk.at_boundary) break;
    if (v->queued_sample != nullptr) {
      if (!voice_take_queued(v, p, direction)) break;
      data = v->sample->data;
      b = uint64_t{v->sample->loop_start} << 32;
      e = (uint64_t{v->sample->loop_start} + v->sample->loop_length) << 32;
    } else if (!voice_cross_boundary(v, p, b, e, direction)) {
      break;
    }
    if (remaining == 0) break;
  }

  v->position = fixed_whole(p);
  v->position_fraction = static_cast<uint32_t>(p);
  v->direction = direction;
  if (filtered) {
    v->filter_y1 = state.y1;
    v->filter_y2 = state.y2;
    call.filter_values = state.values;  // how far a pass went
  }
}

// A muted voice goes on exactly as if it were heard (positions, loops, ramps)
// but adds nothing: it is moved rather than mixed.
struct MuteMask {
  uint64_t words[kMuteWords];
  bool any;
};

MuteMask mute_mask_load() {
  MuteMask mask{};
  for (int32_t w = 0; w < kMuteWords; ++w) {
    mask.words[w] = g_channel_mute[w].load(std::memory_order_relaxed);
    mask.any = mask.any || mask.words[w] != 0;
  }
  return mask;
}

bool mute_mask_has(const MuteMask& mask, int32_t index) {
  return index >= 0 && index < kVoiceCount && ((mask.words[index / 64] >> (index % 64)) & 1) != 0;
}

// Filtered voices on a fast path, mixed in two passes so that the filters
// of up to kFilterLanes voices run side by side: each voice's interpolated
// values are collected (on a copy, which the voice then follows exactly),
// the filters run, and each voice is mixed again taking its filtered values,
// in list order. A voice that is not filtered is mixed once the voices
// before it are in. Calls longer than kFrames are mixed voice by voice.
struct FilterGroup {
  static constexpr int32_t kFrames = 2048;
  Voice* voices[kFilterLanes];
  int32_t frames[kFilterLanes];  // the values collected: fewer if it stopped
  int32_t count;
};

thread_local double g_group_values[kFilterLanes][FilterGroup::kFrames];

void filter_group_flush(FilterGroup& group, float* out, int32_t frames, MixCall& call) {
  if (group.count == 0) return;
  FilterState states[kFilterLanes];
  double* values[kFilterLanes];
  for (int32_t k = 0; k < kFilterLanes; ++k) values[k] = g_group_values[k];
  for (int32_t k = 0; k < group.count; ++k) {
    const Voice* v = group.voices[k];
    states[k] = {v->filter_a0, v->filter_b0,    v->filter_b1, v->filter_y1,
                 v->filter_y2, FilterPass::run, nullptr};
  }
  filter_voices(values, group.frames, states, group.count);
  for (int32_t k = 0; k < group.count; ++k) {
    MixCall replay = call;
    replay.filter_pass = FilterPass::replay;
    replay.filter_values = values[k];
    Voice* v = group.voices[k];
    voice_mix(v, out, frames, replay);
    call.stretch = replay.stretch;
    v->filter_y1 = states[k].y1;
    v->filter_y2 = states[k].y2;
  }
  group.count = 0;
}

// The reference's kernels (no silence check: every voice frame by frame)
// mix each filtered voice in one pass.
void voice_mix_grouped(Voice* v, float* out, int32_t frames, MixCall& call, FilterGroup& group) {
  if (call.kernels.silence != nullptr && frames <= FilterGroup::kFrames && voice_filter_ready(v)) {
    Voice copy = *v;
    MixCall collect = call;
    collect.filter_pass = FilterPass::collect;
    collect.filter_values = g_group_values[group.count];
    voice_mix(&copy, nullptr, frames, collect);
    group.frames[group.count] =
        static_cast<int32_t>(collect.filter_values - g_group_values[group.count]);
    group.voices[group.count++] = v;
    if (group.count == kFilterLanes) filter_group_flush(group, out, frames, call);
    return;
  }
  filter_group_flush(group, out, frames, call);
  voice_mix(v, out, frames, call);
}

// out is null only for kAdvanceKernels, which touch no frame; heard: the
// listener's interpolation (see MixCall).
void mix_list(float* out, ListLink* voice_list, int32_t frames, const MixKernels& kernels,
              const MixKernels& heard) {
  if (frames < 1 || voice_list == nullptr) return;
  if (out != nullptr) {
    const MuteMask mask = mute_mask_load();
    if (mask.any) {
      MixCall call{out, frames, kernels, Stretch::unknown, &heard};
      MixCall moved{nullptr, frames, kAdvanceKernels, Stretch::unknown, &heard};
      FilterGroup group{};
      for (ListLink* link = voice_list->next; link != voice_list; link = link->next) {
        Voice* v = reinterpret_cast<Voice*>(link);
        if (v->sample == nullptr) continue;
        if (mute_mask_has(mask, voice_channel(v))) {
          voice_mix(v, nullptr, frames, moved);
        } else {
          voice_mix_grouped(v, out, frames, call, group);
        }
      }
      filter_group_flush(group, out, frames, call);
      return;
    }
  }
  MixCall call{out, frames, kernels, Stretch::unknown, &heard};
  FilterGroup group{};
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
        if (voices[j].sample != nullptr) voice_mix_grouped(&voices[j], out, frames, call, group);
      }
    }
    filter_group_flush(group, out, frames, call);
    return;
  }
  for (ListLink* link = voice_list->next; link != voice_list; link = link->next) {
    Voice* v = reinterpret_cast<Voice*>(link);
    if (v->sample != nullptr) voice_mix_grouped(v, out, frames, call, group);
  }
  filter_group_flush(group, out, frames, call);
}

}  // namespace

void player_set_channel_muted(int32_t channel, bool muted) {
  if (channel < 0 || channel >= kVoiceCount) return;
  const uint64_t bit = uint64_t{1} << (channel % 64);
  if (muted) {
    g_channel_mute[channel / 64].fetch_or(bit, std::memory_order_relaxed);
  } else {
    g_channel_mute[channel / 64].fetch_and(~bit, std::memory_order_relaxed);
  }
}

bool player_channel_muted(int32_t channel) {
  if (channel < 0 || channel >= kVoiceCount) return false;
  return ((g_channel_mute[channel / 64].load(std::memory_order_relaxed) >> (channel % 64)) & 1) !=
         0;
}

void mix_set_filter_range_extended(bool extended) {
  g_filter_range_extended.store(extended, std::memory_order_relaxed);
}

bool mix_path_available(MixPath path) {
  return path != MixPath::avx2 || __builtin_cpu_supports("avx2");
}

namespace {

// The loops of a path for an interpolation.
const MixKernels& mix_kernels(MixPath path, Interpolation mode) {
  struct PathKernels {
    const MixKernels* reference;
    const MixKernels* sse2;
    const MixKernels* avx2;
  };
  PathKernels kernels{
      .reference = &kReferenceKernels, .sse2 = &kSse2Kernels, .avx2 = &kAvx2Kernels};
  switch (mode) {
    case Interpolation::none:
      kernels = {.reference = &kNearestReferenceKernels,
                 .sse2 = &kNearestSse2Kernels,
                 .avx2 = &kNearestAvx2Kernels};
      break;
    case Interpolation::cubic:
      kernels = {.reference = &kCubicReferenceKernels,
                 .sse2 = &kCubicSse2Kernels,
                 .avx2 = &kCubicAvx2Kernels};
      break;
    case Interpolation::sinc:
      kernels = {.reference = &kSincReferenceKernels,
                 .sse2 = &kSincSse2Kernels,
                 .avx2 = &kSincAvx2Kernels};
      break;
    case Interpolation::linear: break;
  }
  switch (path) {
    case MixPath::reference: return *kernels.reference;
    case MixPath::sse2: return *kernels.sse2;
    case MixPath::avx2: return *kernels.avx2;
  }
  return *kernels.reference;
}

}  // namespace

void player_set_interpolation(Interpolation mode) {
  switch (mode) {
    case Interpolation::none:
    case Interpolation::linear:
    case Interpolation::cubic:
    case Interpolation::sinc: g_interpolation.store(mode, std::memory_order_relaxed); break;
  }
}

Interpolation player_interpolation() {
  return g_interpolation.load(std::memory_order_relaxed);
}

void mix_voices_path(MixPath path, float* out, ListLink* voice_list, int32_t frames) {
  if (out == nullptr) return;
  const MixKernels& kernels = mix_kernels(path, player_interpolation());
  mix_list(out, voice_list, frames, kernels, kernels);
}

namespace {

// The widest path the processor runs, chosen once.
const MixKernels& widest_kernels() {
  static const MixPath path = mix_path_available(MixPath::avx2) ? MixPath::avx2 : MixPath::sse2;
  return mix_kernels(path, player_interpolation());
}

}  // namespace

void mix_voices(float* out, ListLink* voice_list, int32_t frames) {
  if (out == nullptr) return;
  const MixKernels& kernels = widest_kernels();
  mix_list(out, voice_list, frames, kernels, kernels);
}

void mix_voices_reference(float* out, ListLink* voice_list, int32_t frames) {
  mix_voices_path(MixPath::reference, out, voice_list, frames);
}

void mix_voices_advance(float*, ListLink* voice_list, int32_t frames) {
  mix_list(nullptr, voice_list, frames, kAdvanceKernels, widest_kernels());
}
