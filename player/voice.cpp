// The voice table: 256 sound sources that the mixer reads and advances.
//
// The table itself is made and released with the player (player_open,
// player_close); this file holds the operations the replay uses on it.
#include "player/voice.h"

#include <algorithm>
#include <cmath>

#include "player/player.h"

Voice* g_voices = nullptr;
ListLink g_voice_list = {&g_voice_list, &g_voice_list};

namespace {

constexpr int32_t kMinFrequency = 100;
constexpr int32_t kMaxFrequency = 705600;  // 16 frames per output frame at 44100 Hz

// Volumes and pans live in 0..255. The replay can send one value past the top
// (a pan envelope at its top over a channel pan of 128 gives 256); anything
// outside the range is clamped to the nearest end, so the side volumes stay
// in 0..255 instead of wrapping in their 8-bit fields.
int32_t clamp_level(int32_t value, int32_t top = 255) {
  if (value < 0) return 0;
  if (value > top) return top;
  return value;
}

// Equal-power sides at the tracker's output level: 0.625 * sqrt(pan / 256)
// of the volume, the square root taken to 16 bits first, rounded. A full
// channel (half a voice's full scale) thus reaches 0.3125 of full scale on
// the side it is panned hard to, and 0.221 on each side at the centre.
int32_t equal_power_side(int32_t volume, int32_t pan) {
  thread_local float factors[257];
  thread_local bool ready = false;
  if (!ready) {
    for (int32_t i = 0; i <= 256; ++i) {
      const double root = std::round(65536.0 * std::sqrt(i / 256.0)) / 65536.0;
      factors[i] = static_cast<float>(0.625 * root);
    }
    ready = true;
  }
  return static_cast<int32_t>(std::lround(static_cast<float>(volume) * factors[pan]));
}

void voice_update_sides(Voice* voice) {
  const int32_t top = voice->fine_levels != 0 ? kFineFullScale : 255;
  if (voice->equal_power != 0) {
    voice->left_volume =
        static_cast<uint16_t>(clamp_level(equal_power_side(voice->volume, 256 - voice->pan), top));
    voice->right_volume =
        static_cast<uint16_t>(clamp_level(equal_power_side(voice->volume, voice->pan), top));
    return;
  }
  // Signed 32-bit arithmetic, division truncating toward zero: the two sides
  // add up to volume or volume - 1 (255 at pan 128 gives 127 and 128).
  voice->left_volume = static_cast<uint16_t>((255 - voice->pan) * voice->volume / 255);
  voice->right_volume = static_cast<uint16_t>(voice->pan * voice->volume / 255);
}

}  // namespace

int32_t voice_quick_ramp_frames() {
  return std::max(g_mix_rate / 200, 1);
}

int32_t voice_start(int32_t index, Sample* sample) {
  if (g_voices == nullptr || sample == nullptr) return -1;
  Voice* voice = &g_voices[index];
  voice->sample = sample;
  // An offset at or past the loop's end (the sample's end when it does not
  // loop) starts at frame 0. The sum is the loader's, which keeps it in range.
  if (voice->start_offset >= sample->loop_start + sample->loop_length) voice->start_offset = 0;
  voice->position = voice->start_offset;
  voice->position_fraction = 0;
  voice->start_offset = 0;
  voice->direction = 1;
  voice->looped = 0;
  voice->queued_sample = nullptr;
  // Volume, pan, step and the mixer's ramp state stay: a restarted voice
  // ramps from the volumes it had reached.
  return voice->index;
}

bool voice_stop(int32_t index) {
  Voice* voice = &g_voices[index];
  voice->position_fraction = 0;
  voice->position = 0;
  voice->sample = nullptr;
  voice->queued_sample = nullptr;
  voice->fade_owner = 0;
  return true;
}

bool voice_set_frequency(Voice* voice, int32_t hz) {
  const double pitch = player_pitch_factor();
  if (pitch != 1.0)
    hz = static_cast<int32_t>(std::min(std::lround(hz * pitch), long{kMaxFrequency}));
  if (hz < kMinFrequency) hz = kMinFrequency;
  if (hz > kMaxFrequency) hz = kMaxFrequency;
  // The step is hz / rate as unsigned 32.32 fixed point, truncated.
  const uint32_t rate = static_cast<uint32_t>(g_mix_rate);
  if (rate == 0) return true;  // no player has been opened: there is no rate yet
  const uint32_t rate_hz = static_cast<uint32_t>(hz);
  voice->step = rate_hz / rate;
  voice->step_fraction = static_cast<uint32_t>((uint64_t{rate_hz % rate} << 32) / rate);
  return true;
}

bool voice_set_volume(Voice* voice, int32_t volume) {
  voice->volume = clamp_level(volume, voice->fine_levels != 0 ? kFineFullScale : 255);
  voice_update_sides(voice);
  return true;
}

bool voice_set_pan(Voice* voice, int32_t pan) {
  voice->pan = clamp_level(pan);
  voice_update_sides(voice);
  return true;
}

bool voice_fade_to(Voice* voice, Voice* spare) {
  const bool audible = voice->current_left != 0 || voice->current_right != 0 ||
                       voice->left_volume != 0 || voice->right_volume != 0;
  if (voice->sample == nullptr || !audible) {
    voice->current_left = 0;
    voice->current_right = 0;
    voice->ramp_remaining = 0;
    return false;
  }
  if (spare != nullptr) {
    Voice* const next = spare->next;
    Voice* const prev = spare->prev;
    const int32_t index = spare->index;
    *spare = *voice;
    spare->next = next;
    spare->prev = prev;
    spare->index = index;
    spare->fade_owner = voice->index + 1;
    spare->fade_ticks = 0;
    spare->start_offset = 0;
    spare->left_volume = 0;  // the mixer ramps down to these from where it is
    spare->right_volume = 0;
    spare->volume = 0;
    if (spare->ramp_frames > 0) spare->ramp_frames = voice_quick_ramp_frames();
  }
  voice->current_left = 0;
  voice->current_right = 0;
  voice->ramp_remaining = 0;
  return true;
}

void voice_release_faded(int32_t first) {
  if (g_voices == nullptr) return;
  for (int32_t i = std::max(first, 0); i < kVoiceCount; ++i) {
    Voice& v = g_voices[i];
    if (v.sample == nullptr) continue;
    v.fade_ticks += 1;
    // A ramp cut into short pieces by a short loop can stall a few steps
    // short of silence, as can its rounding at the end: the ticks decide.
    if (v.fade_ticks >= 2 ||
        (v.volume == 0 && v.current_left <= 1 && v.current_right <= 1 && v.ramp_remaining == 0)) {
      voice_stop(i);
    }
  }
}

Voice* voice_spare(int32_t first) {
  if (g_voices == nullptr) return nullptr;
  for (int32_t i = std::max(first, 0); i < kVoiceCount; ++i) {
    if (g_voices[i].sample == nullptr) return &g_voices[i];
  }
  return nullptr;
}
