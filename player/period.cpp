// Pitch: note periods on the two frequency tables and the voice frequency
// they give.
#include "player/period.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// 1/12 and 1/768 are single-precision constants; the products and powers are
// taken in double precision.
constexpr double kTwelfth = static_cast<double>(1.0f / 12.0f);
constexpr double kLinearOctave = static_cast<double>(1.0f / 768.0f);
constexpr int32_t kAmigaClock = 14317056;

// The linear frequencies take few distinct arguments, tick after tick: each
// value is computed as below once per thread and looked up after that, the
// same value as computing it again.
// 8363 * 2^(k / 768) for k = 4608 - period + offset, through a small cache
// indexed by k's low bits.
double linear_frequency(int32_t k) {
  struct Entry {
    int32_t k;
    bool known;
    double hz;
  };
  thread_local Entry cache[1024];
  Entry& e = cache[static_cast<uint32_t>(k) & 1023];
  if (!e.known || e.k != k) e = Entry{k, true, 8363 * std::pow(2.0, k * kLinearOctave)};
  return e.hz;
}

// 13.375 * 2^(k/12), truncated.
int32_t amiga_step(int32_t k) {
  return static_cast<int32_t>(std::pow(2.0, k * kTwelfth) * 13.375);
}

}  // namespace

int32_t amiga_period(int32_t note, int32_t finetune) {
  const int32_t base = amiga_step(132 - note);
  if (finetune >= 0 || note == 0) {
    const int32_t higher = amiga_step(131 - note);
    return base + ((base - higher) * finetune) / -128;
  }
  const int32_t lower = amiga_step(133 - note);
  return base + ((base - lower) * std::abs(finetune)) / -128;
}

int32_t period_frequency_16bit(int32_t period, int32_t period_offset, bool linear) {
  // The offset raises the pitch on the linear table, as period_frequency has it.
  const int32_t p = (linear ? period - period_offset : period + period_offset) & 0xFFFF;
  if (p == 0) return 0;
  if (!linear) return static_cast<int32_t>(int64_t{8363} * 1712 / p);
  // Inside the table (12 octaves of 768 above 0) as period_frequency has it.
  if (p <= 9216) return static_cast<int32_t>(linear_frequency(4608 - p));
  // Past it the octave count wraps: 8363 * 256 * 2^(remainder / 768) taken
  // down by (14 - octave) & 31 octaves.
  const int32_t inverse = 9216 - p + 0x10000;
  const int32_t shift = (14 - inverse / 768) & 31;
  return static_cast<int32_t>(std::ldexp(linear_frequency(inverse % 768), 8 - shift));
}

int32_t period_frequency(int32_t period, int32_t period_offset, bool linear) {
  if (linear) {
    const double hz = linear_frequency(4608 - period + period_offset);
    // The voice clamps to 100..705600 Hz; clamping first keeps the
    // conversion defined for periods far outside the note range.
    return static_cast<int32_t>(std::min(hz, 1e9));
  }
  const int32_t sum = period + period_offset;
  return sum != 0 ? kAmigaClock / sum : 0;
}
