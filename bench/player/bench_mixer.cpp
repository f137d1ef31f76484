// The mixer's cost per voice and output frame, on blocks of 884 frames (one
// block at 44100 Hz) of forward-looped voices at assorted steps, with each
// interpolation.
//
// Counters: time_per_voice_frame, the time per voice per output frame; and
// x_realtime, how many seconds of 44100 Hz audio one second of mixing makes
// at that voice count.

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "player/mixer.h"
#include "player/pcm_conversion.h"
#include "player/player.h"
#include "player/voice.h"

namespace {

constexpr int kBlockFrames = 884;
constexpr double kRate = 44100.0;

struct Voices {
  std::vector<int16_t> data;
  Sample sample{};
  std::vector<Voice> voices;
  ListLink list{&list, &list};
  std::vector<float> block = std::vector<float>(2 * kBlockFrames);

  explicit Voices(int count, bool half_silent = false) : voices(count) {
    std::mt19937 random(count);
    constexpr uint32_t kLength = 20000;
    data.resize(kLength + 8);
    for (uint32_t i = 0; i < kLength; ++i) data[i] = static_cast<int16_t>(random());
    data[kLength] = data[0];
    sample.data = data.data();
    sample.length = kLength;
    sample.loop_length = kLength;
    sample.loop_mode = 2;
    for (int i = 0; i < count; ++i) {
      Voice& v = voices[i];
      list_insert_before(reinterpret_cast<ListLink*>(&v), &list);
      v.index = i;
      v.sample = &sample;
      v.position = static_cast<uint32_t>(random() % kLength);
      v.step = i % 3 == 0 ? 1 : 0;  // 0.5 .. 2 frames per output frame
      v.step_fraction = static_cast<uint32_t>(random()) | 0x80000000u;
      v.direction = 1;
      v.filter_cutoff = -1;
      v.left_volume = v.current_left = v.ramp_seen_left = static_cast<uint8_t>(40 + i);
      v.right_volume = v.current_right = v.ramp_seen_right = static_cast<uint8_t>(200 - i);
      if (half_silent && i % 2 == 1) {
        v.left_volume = v.current_left = v.ramp_seen_left = 0;
        v.right_volume = v.current_right = v.ramp_seen_right = 0;
      }
    }
  }

  // New targets for every voice: each ramps over the next g_ramp_length frames.
  void retarget(uint8_t shift) {
    for (Voice& v : voices) {
      v.left_volume = static_cast<uint8_t>(v.left_volume + shift);
      v.right_volume = static_cast<uint8_t>(v.right_volume - shift);
    }
  }
};

void report(benchmark::State& state, int voices) {
  const double voice_frames = static_cast<double>(voices) * kBlockFrames;
  // Seconds per voice-frame, printed with an SI prefix: "1.4n" is 1.4 ns.
  state.counters["time_per_voice_frame"] = benchmark::Counter(
      voice_frames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["x_realtime"] =
      benchmark::Counter(kBlockFrames / kRate, benchmark::Counter::kIsIterationInvariantRate);
}

template <MixPath path>
void mix_path(float* out, ListLink* voice_list, int32_t frames) {
  mix_voices_path(path, out, voice_list, frames);
}

template <MixFunction mix>
void BM_mix(benchmark::State& state) {
  g_ramp_length = 128;
  g_inv_ramp_length = 1.0f / 128.0f;
  const int count = static_cast<int>(state.range(0));
  const bool ramps = state.range(1) == 1;
  Voices v(count, state.range(1) == 2);
  uint8_t shift = 1;
  for (auto _ : state) {
    if (ramps) v.retarget(shift++);  // one ramp of 128 frames in each block
    mix(v.block.data(), &v.list, kBlockFrames);
    benchmark::DoNotOptimize(v.block.data());
    benchmark::ClobberMemory();
  }
  report(state, count);
}

// The same blocks with another interpolation than linear.
template <Interpolation kMode, MixFunction mix>
void BM_interpolation(benchmark::State& state) {
  player_set_interpolation(kMode);
  BM_mix<mix>(state);
  player_set_interpolation(Interpolation::linear);
}

// Voices through a resonant low-pass (case 1) or none (case 0): each voice
// its own cutoff and resonance, the cutoffs moved every block as a filter
// envelope moves them every tick, so the coefficients are computed anew.
template <Interpolation kMode, MixFunction mix>
void BM_filter(benchmark::State& state) {
  g_ramp_length = 128;
  g_inv_ramp_length = 1.0f / 128.0f;
  player_set_interpolation(kMode);
  const int count = static_cast<int>(state.range(0));
  const bool filtered = state.range(1) == 1;
  Voices v(count);
  for (int i = 0; i < count; ++i) {
    v.voices[i].filter_cutoff = filtered ? 16 * 512 + 200 * i : -1;
    v.voices[i].filter_resonance = static_cast<uint8_t>(i % 128);
  }
  int32_t shift = 0;
  for (auto _ : state) {
    if (filtered) {
      shift = (shift + 1) % 64;
      for (Voice& voice : v.voices) voice.filter_cutoff = (voice.filter_cutoff & ~63) + shift;
    }
    mix(v.block.data(), &v.list, kBlockFrames);
    benchmark::DoNotOptimize(v.block.data());
    benchmark::ClobberMemory();
  }
  report(state, count);
  player_set_interpolation(Interpolation::linear);
}

// One block converted to 16-bit PCM: by convert_to_pcm16 (the widest form
// the processor runs), and by each form itself.
template <ConvertFunction convert>
void BM_convert(benchmark::State& state) {
  if (convert == convert_to_pcm16_avx2 && !mix_path_available(MixPath::avx2)) {
    state.SkipWithError("no AVX2 on this processor");
    return;
  }
  std::vector<float> block(2 * kBlockFrames);
  std::mt19937 random(1);
  for (float& f : block) f = static_cast<float>(static_cast<int32_t>(random() % 80000) - 40000);
  std::vector<int16_t> pcm(2 * kBlockFrames);
  for (auto _ : state) {
    convert(pcm.data(), block.data(), kBlockFrames);
    benchmark::DoNotOptimize(pcm.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBlockFrames);
}

}  // namespace

// Arguments: voices; 0 all sounding, 1 all ramping, 2 every other voice
// silent (volume 0 on both sides).
BENCHMARK_TEMPLATE(BM_mix, mix_voices)->ArgsProduct({{8, 32}, {0, 1, 2}});
BENCHMARK_TEMPLATE(BM_mix, mix_path<MixPath::sse2>)->ArgsProduct({{8, 32}, {0, 1}});
BENCHMARK_TEMPLATE(BM_mix, mix_voices_reference)->ArgsProduct({{8, 32}, {0, 1}});
// Each other interpolation: on the widest path, in SSE2 lanes, and its
// reference loop.
BENCHMARK_TEMPLATE(BM_interpolation, Interpolation::none, mix_voices)
    ->ArgsProduct({{8, 32}, {0, 1}});
BENCHMARK_TEMPLATE(BM_interpolation, Interpolation::cubic, mix_voices)
    ->ArgsProduct({{8, 32}, {0, 1}});
BENCHMARK_TEMPLATE(BM_interpolation, Interpolation::sinc, mix_voices)
    ->ArgsProduct({{8, 32}, {0, 1}});
BENCHMARK_TEMPLATE(BM_interpolation, Interpolation::none, mix_path<MixPath::sse2>)
    ->ArgsProduct({{8, 32}, {0}});
BENCHMARK_TEMPLATE(BM_interpolation, Interpolation::cubic, mix_path<MixPath::sse2>)
    ->ArgsProduct({{8, 32}, {0}});
BENCHMARK_TEMPLATE(BM_interpolation, Interpolation::sinc, mix_path<MixPath::sse2>)
    ->ArgsProduct({{8, 32}, {0}});
BENCHMARK_TEMPLATE(BM_interpolation, Interpolation::none, mix_voices_reference)
    ->ArgsProduct({{8, 32}, {0}});
BENCHMARK_TEMPLATE(BM_interpolation, Interpolation::cubic, mix_voices_reference)
    ->ArgsProduct({{8, 32}, {0}});
BENCHMARK_TEMPLATE(BM_interpolation, Interpolation::sinc, mix_voices_reference)
    ->ArgsProduct({{8, 32}, {0}});
// Arguments: voices; 0 no filter, 1 every voice filtered.
BENCHMARK_TEMPLATE(BM_filter, Interpolation::linear, mix_voices)->ArgsProduct({{32, 256}, {0, 1}});
BENCHMARK_TEMPLATE(BM_filter, Interpolation::linear, mix_path<MixPath::sse2>)
    ->ArgsProduct({{32, 256}, {0, 1}});
BENCHMARK_TEMPLATE(BM_filter, Interpolation::linear, mix_voices_reference)
    ->ArgsProduct({{32, 256}, {0, 1}});
BENCHMARK_TEMPLATE(BM_filter, Interpolation::sinc, mix_voices)->ArgsProduct({{32, 256}, {0, 1}});
BENCHMARK_TEMPLATE(BM_filter, Interpolation::sinc, mix_voices_reference)
    ->ArgsProduct({{32, 256}, {0, 1}});
BENCHMARK_TEMPLATE(BM_convert, convert_to_pcm16);
BENCHMARK_TEMPLATE(BM_convert, convert_to_pcm16_sse2);
BENCHMARK_TEMPLATE(BM_convert, convert_to_pcm16_avx2);
