// Envelopes: a volume or panning envelope stepped tick by tick, and moved
// to a tick at once.
#include "player/envelope.h"

#include <algorithm>

namespace {

// Envelope point values hold 0..64 in valid files; larger ones from a
// malformed file would overflow the 16.16 arithmetic, so they read as 64.
int32_t point_y(const EnvelopePoint* points, int32_t i) {
  return std::min<int32_t>(points[i].y, kEnvelopeTop);
}

// Points past the array read as zero, as the unused points of a valid
// instrument do.
int32_t point_x(const EnvelopePoint* points, int32_t i) {
  return i < kEnvelopePoints ? points[i].x : 0;
}

// Step of the segment from point i to point i + 1, 16.16 per tick.
int32_t segment_step(const EnvelopePoint* points, int32_t i) {
  const int32_t dx = int32_t{points[i + 1].x} - points[i].x;
  if (dx == 0) return 0;
  return (point_y(points, i + 1) - point_y(points, i)) * 65536 / dx;
}

// Keeps a 16.16 envelope value within 0..64. Interpolation between valid
// points never leaves that range; only points whose x values run backwards
// (malformed files) would make the value run away.
int32_t clamp_fixed(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, 0, int64_t{kEnvelopeTop} << 16));
}

}  // namespace

void envelope_step(Channel* channel, EnvelopeState* state, const EnvelopePoint* points,
                   int32_t point_count, uint8_t type, uint8_t sustain, uint8_t loop_start,
                   uint8_t loop_end, uint8_t flag, bool steps_in_256ths) {
  // Point indices stay inside the 20-point array; a loop whose ends lie
  // outside the points is ignored.
  const int32_t n = std::clamp(point_count, 0, kEnvelopePoints);
  const bool looping = (type & 4) != 0 && loop_start < n && loop_end < n;
  if (state->point >= 0 && state->point < n) {
    if (state->tick == points[state->point].x) {
      if (looping && state->point == loop_end) {
        state->point = loop_start;
        state->tick = points[loop_start].x;
      }
      const int32_t i = state->point;
      if (i == n - 1) {
        state->value = point_y(points, i);
        state->fixed_value = state->value * 65536;
        state->finished = 1;
        channel->update_flags |= flag;
        return;
      }
      if ((type & 2) != 0 && i == sustain && channel->key_off == 0) {
        state->value = point_y(points, i);
        state->fixed_value = state->value * 65536;
        state->held = 1;
        channel->update_flags |= flag;
        return;
      }
      state->held = 0;
      state->step = segment_step(points, i);
      if (steps_in_256ths && i + 1 < n) {
        const int32_t dx = int32_t{points[i + 1].x} - points[i].x;
        const int32_t dy = point_y(points, i + 1) - point_y(points, i);
        state->step = dx > 0 ? dy * 256 / dx * 256 : 0;
      }
      state->fixed_value = point_y(points, i) * 65536;
      state->point = i + 1;
    } else {
      state->fixed_value = clamp_fixed(int64_t{state->fixed_value} + state->step);
    }
  }
  state->value = state->fixed_value >> 16;
  state->tick += 1;
  channel->update_flags |= flag;
}

void envelope_set_position(EnvelopeState* state, const EnvelopePoint* points, int32_t point_count,
                           int32_t t) {
  const int32_t n = std::min(point_count, kEnvelopePoints);
  if (n < 1) return;  // no points to stand on
  int32_t i = 0;
  while (t > point_x(points, i + 1) && i < n) i += 1;
  state->point = i;
  state->held = 0;
  if (i >= n - 1) {
    state->value = point_y(points, n - 1);
    state->fixed_value = state->value * 65536;
    state->finished = 1;
    return;
  }
  state->finished = 0;
  state->tick = t;
  state->step = segment_step(points, i);
  state->fixed_value =
      clamp_fixed(int64_t{point_y(points, i)} * 65536 + int64_t{t - points[i].x} * state->step);
  state->point = i + 1;
  state->value = state->fixed_value >> 16;
}
