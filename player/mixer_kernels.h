#pragma once
// The mixer's inner loops, kept apart from the logic that decides what they
// run over (mixer.cpp): one loop per way of running the frames between two
// boundaries, each held bit for bit to the reference loop. Internal to the
// player library.
//
// Positions and steps are unsigned 32.32 fixed point: whole frames in the
// high word. Advancing is one 64-bit addition; moving backward adds the two's
// complement of the step.

#include <cstdint>

// Single-precision constants, used widened to double. 1/255 in single
// precision is 0.003921568859368563, slightly above the exact value.
constexpr float kInv255 = 1.0f / 255.0f;
constexpr float kFractionScale = 4.656612873077393e-10f;  // 2^-31
constexpr float kFullScale = 255.0f;
static_assert(kFractionScale == 1.0f / 2147483648.0f, "2^-31 is exact in single precision");

inline uint32_t fixed_whole(uint64_t p) {
  return static_cast<uint32_t>(p >> 32);
}

// True when every volume cl + j * sl of a ramp of frames frames is a double
// exactly, so that it may be formed at once rather than added step by step.
bool ramp_exact(double c, double s, int32_t frames);

using SilenceCheck = bool (*)(const float* out, int32_t frames);

using RunFunction = uint64_t (*)(float* out, const int16_t* data, uint64_t p, uint64_t step,
                                 int32_t frames, double vl, double vr);
using RampFunction = uint64_t (*)(float* out, const int16_t* data, uint64_t p, uint64_t step,
                                  int32_t frames, double& cl, double& cr, double sl, double sr);

// A voice's resonant low-pass as the loops run it: two poles, y = x a0 +
// y2 b1 + y1 b0 on each interpolated value x before it meets the volumes,
// with y1 and y2 the last two outputs held to twice the full scale of a
// 16-bit sample, so that a filter ringing at high resonance stays bounded.
// The fast loops can also run a voice in two passes, for a mixer that runs
// the filters of several voices side by side in between: collect stores
// each frame's interpolated value at values and writes no frame; replay
// takes each frame's filtered value from values and adds it in.
enum class FilterPass : uint8_t { run, collect, replay };

struct FilterState {
  double a0;
  double b0;
  double b1;
  double y1;
  double y2;
  FilterPass pass;
  double* values;  // collect and replay: the next frame's value
};
constexpr double kFilterClip = 65536.0;

// The filters of count voices (1 to kFilterLanes) over frames[k] values
// each, in place: voice k's values at values[k], its filter states[k]. The
// voices' chains run side by side; each is the reference's arithmetic.
// values holds kFilterLanes buffers: those past count are scratch.
constexpr int32_t kFilterLanes = 4;
void filter_voices(double* const* values, const int32_t* frames, FilterState* states,
                   int32_t count);

// Frames through the filter at the volumes cl, cr, each frame's a step sl, sr
// further (0 at fixed volumes, which then stay exactly as they are). With
// out null the filter and the volumes go on and no frame is written.
using FilterFunction = uint64_t (*)(float* out, const int16_t* data, uint64_t p, uint64_t step,
                                    int32_t frames, double& cl, double& cr, double sl, double sr,
                                    FilterState& filter);

// The loops of one path: at fixed volumes, along a ramp, and through a filter.
// The reference skips nothing.
//
// Linear interpolation reads a position's frame and the next one straight
// from the sample data, whose value after the loop end the loader patched.
// The other interpolations are windowed: they read taps_before frames before
// a position's frame and taps_after after it, and the mixer hands them the
// sample data only where all of those lie inside the frames of the current
// pass; elsewhere (before a sample's first frame, past its end, across a loop
// wrap or a ping-pong turn) it hands them a small copy of the frames the
// voice plays there.
struct MixKernels {
  RunFunction run;
  RampFunction ramp;
  // Null where frames are only moved: a filtered voice is then run by the
  // listener's interpolation with out null, which writes no frame.
  FilterFunction filtered;
  SilenceCheck silence;  // null: every voice is mixed frame by frame
  bool moves_only;       // no frame is read or written (kAdvanceKernels)
  bool windowed;         // reads taps_before .. taps_after around the frame
  int32_t taps_before;
  int32_t taps_after;
  // Mixing at fixed volumes adds only values a * v that are 0 or at least
  // 2^-149 away from it, so a block without -0 and NaN stays so.
  bool keeps_clean;
};

// One frame per step, the reference; the same in SSE2 and AVX2 lanes; and
// moving the voices without touching a frame.
extern const MixKernels kReferenceKernels;
extern const MixKernels kSse2Kernels;
extern const MixKernels kAvx2Kernels;
extern const MixKernels kAdvanceKernels;

// The other interpolations, each as its reference loop and in SSE2 and AVX2
// lanes, held to it bit for bit.
//   nearest: the frame at or before the position (sample and hold)
//   cubic:   Catmull-Rom through the four frames around the position
//   sinc:    an 8-tap windowed sinc from a table of 1024 phases
extern const MixKernels kNearestReferenceKernels;
extern const MixKernels kNearestSse2Kernels;
extern const MixKernels kNearestAvx2Kernels;
extern const MixKernels kCubicReferenceKernels;
extern const MixKernels kCubicSse2Kernels;
extern const MixKernels kCubicAvx2Kernels;
extern const MixKernels kSincReferenceKernels;
extern const MixKernels kSincSse2Kernels;
extern const MixKernels kSincAvx2Kernels;

// The sinc table: kSincPhases + 1 rows of kSincTaps 16-bit coefficients for
// the frames i - 3 .. i + 4 around a position i + x, row round(x *
// kSincPhases). Each row sums to exactly kSincUnit, and row 0 is the unit
// impulse on frame i (row kSincPhases the one on frame i + 1).
constexpr int32_t kSincTaps = 8;
constexpr int32_t kSincPhases = 1024;
constexpr int32_t kSincUnit = 16384;  // 2^14
const int16_t* sinc_table();
