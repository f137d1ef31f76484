#include "tools/assetgen/sample_synth.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

constexpr double kTwoPi = 6.283185307179586;

// A fixed linear congruential generator: the same noise on every run.
struct Noise {
  uint32_t state;
  double next() {
    state = state * 1664525u + 1013904223u;
    return double(state >> 8) / double(1u << 23) - 1.0;  // -1..1
  }
};

std::vector<int8_t> normalise(const std::vector<double>& x) {
  double peak = 0.0;
  for (double v : x) peak = std::max(peak, std::fabs(v));
  std::vector<int8_t> out(x.size());
  for (size_t i = 0; i < x.size(); ++i)
    out[i] = int8_t(std::lround(peak > 0.0 ? x[i] / peak * 127.0 : 0.0));
  return out;
}

// Fades at the ends of one-shot sounds keep the start and stop click-free; the
// attack is a raised cosine, so the sound leaves zero without a corner.
void fade_edges(std::vector<double>& x, size_t in, size_t out) {
  for (size_t i = 0; i < in && i < x.size(); ++i)
    x[i] *= 0.5 - 0.5 * std::cos(3.141592653589793 * double(i) / double(in));
  for (size_t i = 0; i < out && i < x.size(); ++i) x[x.size() - 1 - i] *= double(i) / double(out);
}

}  // namespace

std::vector<int8_t> synth_kick() {
  const double rate = kRateUp12;
  std::vector<double> x(size_t(0.34 * rate));
  Noise noise{0x4B1Du};
  double phase = 0.0;
  for (size_t i = 0; i < x.size(); ++i) {
    const double t = double(i) / rate;
    const double freq = 46.0 + 120.0 * std::exp(-t / 0.028);  // pitch drop of the beater
    phase += kTwoPi * freq / rate;
    const double body = std::sin(phase) * std::exp(-t / 0.16);
    const double click = noise.next() * std::exp(-t / 0.003) * 0.35;
    x[i] = std::tanh(1.8 * (body + click));  // soft saturation for weight
  }
  fade_edges(x, 40, 200);
  return normalise(x);
}

std::vector<int8_t> synth_snare() {
  const double rate = kRateUp12;
  std::vector<double> x(size_t(0.26 * rate));
  Noise noise{0x5A4Eu};
  double previous = 0.0, low = 0.0;
  for (size_t i = 0; i < x.size(); ++i) {
    const double t = double(i) / rate;
    const double tone =
        (std::sin(kTwoPi * 182.0 * t) + 0.6 * std::sin(kTwoPi * 331.0 * t)) * std::exp(-t / 0.045);
    const double n = noise.next();
    low += 0.45 * (n - low);  // a gentle low-pass, then the difference: bright, not hissy
    const double bright = low - previous;
    previous = low;
    const double rattle = (0.55 * n + 1.4 * bright) * std::exp(-t / 0.075);
    x[i] = 0.55 * tone + rattle;
  }
  fade_edges(x, 40, 300);
  return normalise(x);
}

std::vector<int8_t> synth_hat() {
  const double rate = kRateUp19;
  std::vector<double> x(size_t(0.16 * rate));
  Noise noise{0x4A7u};
  double a = 0.0, b = 0.0;
  // Six square partials at inharmonic ratios give the metallic ring.
  const double partials[6] = {2520.0, 3710.0, 4390.0, 5270.0, 6830.0, 8010.0};
  for (size_t i = 0; i < x.size(); ++i) {
    const double t = double(i) / rate;
    double metal = 0.0;
    for (double f : partials) metal += std::sin(kTwoPi * f * t) >= 0.0 ? 1.0 : -1.0;
    const double n = noise.next() + 0.12 * metal;
    const double high = n - a;  // two first differences: a steep high-pass
    a = n;
    const double higher = high - b;
    b = high;
    x[i] = higher * std::exp(-t / 0.05);
  }
  fade_edges(x, 50, 200);
  return normalise(x);
}

std::vector<int8_t> synth_bass() {
  // The loop starts half a cycle into the saw: at a zero crossing on its
  // smooth ramp, not on its edge, so a note begins without a step.
  std::vector<double> x(128);
  for (size_t i = 0; i < x.size(); ++i) {
    const double p = kTwoPi * double(i) / 128.0 + kTwoPi / 2.0;
    double v = 0.55 * std::sin(p);  // sub weight
    for (int k = 1; k <= 22; ++k) v += std::sin(k * p) / k * std::exp(-k / 7.0);
    x[i] = v;
  }
  return normalise(x);
}

std::vector<int8_t> synth_pad() {
  // Three detuned oscillators of 127, 128 and 129 cycles over 8192 values,
  // written as cosine series: the wave is even about 0 and about 4096, so a
  // ping-pong loop over the first 4096 values plays it without a seam.
  std::vector<double> x(4096);
  const int cycles[3] = {128, 127, 129};
  const double weights[3] = {1.0, 0.8, 0.8};
  for (size_t i = 0; i < x.size(); ++i) {
    double v = 0.0;
    for (int o = 0; o < 3; ++o) {
      for (int k = 1; k <= 9; ++k) {
        const double sign = (k % 4 == 2 || k % 4 == 3) ? -1.0 : 1.0;  // lowers the crest
        v += weights[o] * sign / std::pow(double(k), 1.5) *
             std::cos(kTwoPi * k * cycles[o] * double(i) / 8192.0);
      }
    }
    x[i] = v;
  }
  return normalise(x);
}

std::vector<int8_t> synth_lead() {
  // A bright saw of period 64 and a softer square a little sharp (65 cycles
  // in the loop): the beat between them is the lead's slow chorus.
  std::vector<double> x(4096);
  for (size_t i = 0; i < x.size(); ++i) {
    const double p = kTwoPi * 64.0 * double(i) / 4096.0;
    const double q = kTwoPi * 65.0 * double(i) / 4096.0;
    double v = 0.0;
    for (int k = 1; k <= 14; ++k) v += std::sin(k * p) / k * (1.0 - k / 16.0) * (1.0 - k / 20.0);
    for (int k = 1; k <= 11; k += 2) v += 0.45 * std::sin(k * q) / k;
    x[i] = v;
  }
  return normalise(x);
}

std::vector<int8_t> synth_pluck() {
  // Twice the values a cycle of the plain C-4 rate: played low, the corners
  // between values are half as sharp, so the bright start does not tick.
  const double rate = kRateUp12;
  std::vector<double> x(size_t(0.72 * rate));
  for (size_t i = 0; i < x.size(); ++i) {
    const double t = double(i) / rate;
    double v = 0.0;
    for (int k = 1; k <= 10; ++k) {
      // Higher partials die first, as on a plucked string; they are soft
      // enough that the wave has no edge sharp enough to tick.
      v += std::sin(kTwoPi * k * double(i) / 64.0) / std::pow(double(k), 1.7) *
           std::exp(-t * (2.2 + 1.4 * k));
    }
    x[i] = v;
  }
  fade_edges(x, 192, 800);
  return normalise(x);
}

std::vector<int16_t> synth_bell() {
  // Played at A-4 the values pass at 440 x 32 a second. A few harmonics, the
  // higher ones dying first, under one exponential; the last 0.6 s close
  // with a raised cosine, so the ring reaches zero without a corner and its
  // last tenth of a second is already some 60 dB down.
  const double rate = 440.0 * 32.0;
  std::vector<double> x(size_t(1.6 * rate));
  const double partials[5][3] = {
      {1.0, 1.0, 0.36}, {2.0, 0.45, 0.22}, {3.0, 0.2, 0.15}, {4.0, 0.12, 0.1}, {6.0, 0.05, 0.07}};
  for (size_t i = 0; i < x.size(); ++i) {
    const double t = double(i) / rate;
    double v = 0.0;
    for (const auto& p : partials)
      v += p[1] * std::sin(kTwoPi * p[0] * double(i) / 32.0) * std::exp(-t / p[2]);
    x[i] = v;
  }
  const size_t attack = 48, release = size_t(0.6 * rate);
  for (size_t i = 0; i < attack; ++i)
    x[i] *= 0.5 - 0.5 * std::cos(3.141592653589793 * double(i) / double(attack));
  for (size_t i = 0; i < release; ++i)
    x[x.size() - 1 - i] *= 0.5 - 0.5 * std::cos(3.141592653589793 * double(i) / double(release));
  double peak = 0.0;
  for (double v : x) peak = std::max(peak, std::fabs(v));
  std::vector<int16_t> out(x.size());
  for (size_t i = 0; i < x.size(); ++i) out[i] = int16_t(std::lround(x[i] / peak * 32767.0));
  return out;
}
