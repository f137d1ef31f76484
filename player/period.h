#pragma once
// Pitch: the period of a note and the frequency a period plays at, on the
// linear table or in Amiga periods.

#include <cstdint>

// Amiga period of a 0-based note with a finetune -128..127. Note 48 with
// finetune 0 gives 1712; note 0 gives 27392.
int32_t amiga_period(int32_t note, int32_t finetune);

// Voice frequency in Hz for a period and offset (linear table or Amiga periods).
int32_t period_frequency(int32_t period, int32_t period_offset, bool linear);
// The same with the period taken as a 16-bit value, as the tracker does: on
// the linear table the octave wraps (a period above 9216 plays far too low,
// one below 0 far too high); a period of 0 gives 0.
int32_t period_frequency_16bit(int32_t period, int32_t period_offset, bool linear);
