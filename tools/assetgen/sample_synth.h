#pragma once
// The show's eight instrument sounds, synthesised from a few formulas.
// Every sample but the bell is 8-bit and normalised to a peak of 127; the bell
// is 16-bit, so that its long tail fades out smoothly instead of in steps of
// a 127th. The mix sets levels.

#include <cstdint>
#include <vector>

// Playback rates that the XM relative notes give at note C-4 (8363 Hz x 2^(n/12)).
constexpr double kRateC4 = 8363.0;
constexpr double kRateUp12 = 16726.0;
constexpr double kRateUp19 = 25060.6;

std::vector<int8_t> synth_kick();   // no loop, at kRateUp12
std::vector<int8_t> synth_snare();  // no loop, at kRateUp12
std::vector<int8_t> synth_hat();    // no loop, at kRateUp19
std::vector<int8_t> synth_bass();   // one cycle of 128 values, forward loop
std::vector<int8_t> synth_pad();    // half of an even 8192-value cycle: ping-pong loop
std::vector<int8_t> synth_lead();   // 4096 values, forward loop, period 64 with a chorus
std::vector<int8_t> synth_pluck();  // no loop, period 64 at kRateUp12, decaying
// No loop, period 32 at kRateC4, timed to ring for 1.6 s when played at A-4,
// dying away to exact zero: the show's last sound.
std::vector<int16_t> synth_bell();
