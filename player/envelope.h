#pragma once
// Envelopes: a channel's volume or panning envelope stepped tick by tick
// along its points, sustained and looped, and moved to a tick at once.

#include <cstdint>

#include "player/song.h"

constexpr int32_t kEnvelopeTop = 64;  // envelope values 0..64

// One tick of an envelope. Called only while the envelope is on (type bit 0)
// and not finished; flag is the update bit to set (2 volume, 4 pan).
// steps_in_256ths: a segment's step per tick is kept to 256ths of a unit,
// truncated toward zero, as the tracker keeps it.
void envelope_step(Channel* channel, EnvelopeState* state, const EnvelopePoint* points,
                   int32_t point_count, uint8_t type, uint8_t sustain, uint8_t loop_start,
                   uint8_t loop_end, uint8_t flag, bool steps_in_256ths = false);

// The envelope's value in 256ths (0..64 * 256), its fraction kept.
inline int32_t envelope_fine_value(const EnvelopeState& state) {
  return state.fixed_value >> 8;
}

// Effect L: moves the volume envelope to tick t.
void envelope_set_position(EnvelopeState* state, const EnvelopePoint* points, int32_t point_count,
                           int32_t t);
