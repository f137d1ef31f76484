// Prints every value the player takes from the C library's pow and sin, as
// the player uses them (truncated to integers): the linear-table frequency of
// every period offset the replay can reach and more, the Amiga period of
// every note and finetune, and the two vibrato sine tables. Built for Linux
// and for Windows; the Windows test compares the two outputs byte for byte,
// since the two C libraries may differ in the last bit of a result.
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "player/period.h"

int main() {
  for (int32_t k = -12000; k <= 12000; ++k) {
    std::printf("linear %d %d\n", k, period_frequency(4608 - k, 0, true));
  }
  for (int32_t note = 0; note <= 130; ++note) {
    for (int32_t finetune = -128; finetune <= 127; ++finetune) {
      std::printf("amiga %d %d %d\n", note, finetune, amiga_period(note, finetune));
    }
  }
  // The factors of the vibrato and auto-vibrato sine tables, as they stand.
  constexpr double kVibratoAngle = 0.049087375;
  constexpr double kAutoVibratoAngle = 0.01227184375;
  for (int32_t i = 0; i < 32; ++i) {
    std::printf("vibrato %d %d\n", i, static_cast<int32_t>(256 * std::sin(2 * kVibratoAngle * i)));
  }
  for (int32_t p = -512; p < 768; ++p) {
    std::printf("auto %d %d\n", p, static_cast<int32_t>(64 * std::sin(2 * kAutoVibratoAngle * p)));
  }
  return 0;
}
