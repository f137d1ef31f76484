// The audio output: opening the device on one looping ring, and the mixing
// thread that refills the block of the ring the device has just left.
//
// Filling a block runs every playing song's ticks at exact sample positions,
// mixes the voices between them, advances the songs' clocks and converts the
// block to PCM. The thread and the device-free render share that one routine,
// so a rendering is exactly what the device plays.
#include "player/audio_output.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/audio_device.h"
#include "platform/thread_priority.h"
#include "player/exclusion.h"
#include "player/player.h"
#include "player/stream.h"
#include "player/voice.h"

OutputRing g_output_ring;
BlockFill g_block_fill;
MixerThread g_mixer_thread;

namespace {

// Rates the player opens at: below 1000 Hz the ramp would be shorter than
// 3 frames, above 384000 Hz the block sizes leave the range they are made for.
constexpr int32_t kMinRate = 1000;
constexpr int32_t kMaxRate = 384000;
constexpr int32_t kPollMs = 2;  // the thread's wait when there is nothing to fill

// What the output is connected to, and whether it plays.
struct OutputMode {
  bool device_open = false;
  bool offline = false;  // opened without a device: player_render pulls the blocks
  // player_set_held: fills are silent and move nothing. Written under the
  // mixer lock, read by the fill that holds it.
  std::atomic<bool> held{false};
};

// The catch-up barrier: the play position at which the thread last found
// nothing to fill, and whether the thread has ended.
struct IdleBarrier {
  std::mutex mutex;
  std::condition_variable changed;
  uint64_t position = 0;
  bool known = false;
  bool thread_done = true;
};

OutputMode g_output_mode;
IdleBarrier g_idle;

int32_t block_count() {
  return g_output_ring.frames / g_output_ring.block_frames;
}

void block_fill_into(int16_t* pcm);

// One block fill, then on to the next block: into the ring, or into pcm when
// given (a rendering that takes the whole block). The caller holds the mixer
// lock.
void player_fill_next(int16_t* pcm = nullptr) {
  g_mixing = 1;
  int16_t* to = pcm != nullptr
                    ? pcm
                    : g_output_ring.pcm + 2 * static_cast<ptrdiff_t>(g_output_ring.write_block) *
                                              g_output_ring.block_frames;
  if (g_output_mode.held.load(std::memory_order_relaxed)) {
    std::memset(to, 0, size_t(g_output_ring.block_frames) * 4);
  } else {
    block_fill_into(to);
  }
  g_mixing = 0;
  g_output_ring.write_block =
      g_output_ring.write_block + 1 == block_count() ? 0 : g_output_ring.write_block + 1;
}

void idle_publish(uint64_t played) {
  {
    std::lock_guard<std::mutex> hold(g_idle.mutex);
    g_idle.position = played;
    g_idle.known = true;
  }
  g_idle.changed.notify_all();
}

void player_release() {
  g_block_fill.mix = nullptr;
  std::free(g_block_fill.allocation);
  g_block_fill.allocation = nullptr;
  g_block_fill.buffer = nullptr;
  if (g_output_mode.device_open) audio_device_close();
  g_output_mode.device_open = false;
  std::free(g_output_ring.pcm);
  g_output_ring.pcm = nullptr;
  std::free(g_voices);
  g_voices = nullptr;
  g_output_mode.offline = false;
  g_output_mode.held = false;
}

// The ring, the float buffer and the voice table, zero-filled, at the sizes
// the rate gave; false (with nothing left allocated) when memory runs out.
bool player_buffers_allocate() {
  // One block of float frames: each fill mixes into it from zero and
  // converts it at once. The ring is zero-filled: the device plays silence
  // until the first block is filled.
  g_block_fill.allocation = std::calloc(size_t(g_output_ring.block_frames) * 8 + 256, 1);
  g_block_fill.buffer = reinterpret_cast<float*>(
      (reinterpret_cast<uintptr_t>(g_block_fill.allocation) + 15) & ~uintptr_t{15});
  g_voice_list.next = g_voice_list.prev = &g_voice_list;
  g_voices = static_cast<Voice*>(std::calloc(kVoiceCount, sizeof(Voice)));
  g_output_ring.pcm = static_cast<int16_t*>(std::calloc(size_t(g_output_ring.frames), 4));
  if (g_block_fill.allocation == nullptr || g_voices == nullptr || g_output_ring.pcm == nullptr) {
    player_release();
    return false;
  }
  for (int32_t i = 0; i < kVoiceCount; ++i) {
    list_insert_before(reinterpret_cast<ListLink*>(&g_voices[i]), &g_voice_list);
    g_voices[i].index = i;
    g_voices[i].filter_cutoff = -1;  // no filter until a replay sets one
  }
  return true;
}

void mixer_thread_start() {
  g_mixer_thread.stop = 0;
  // Clear before the thread exists, so that a close right after this open
  // waits for the thread.
  g_mixer_thread.exited = 0;
  {
    std::lock_guard<std::mutex> hold(g_idle.mutex);
    g_idle.known = false;
    g_idle.thread_done = false;
  }
  g_mixer_thread.thread = new std::thread(mixer_thread);
}

bool player_open_with(int32_t rate, bool with_device) {
  if (!stream_callbacks_installed()) return false;
  player_close();  // a second open replaces the first player
  if (rate < kMinRate || rate > kMaxRate) return false;

  g_mix_rate = rate;
  g_block_fill.mix = mix_voices;
  g_block_fill.convert = convert_to_pcm16;
  g_block_fill.inv_mix_rate = static_cast<float>(1.0 / rate);
  g_output_ring.block_frames = ((rate * 20 / 1000) + 3) & ~3;
  g_output_ring.frames = (g_output_ring.buffer_ms / 20) * g_output_ring.block_frames * 2;
  g_ramp_length = rate * 128 / 44100;
  g_inv_ramp_length = static_cast<float>(1.0 / g_ramp_length);

  if (!player_buffers_allocate()) return false;

  if (with_device) {
    if (!audio_device_open(rate, g_output_ring.pcm, g_output_ring.frames)) {
      g_voice_list.next = g_voice_list.prev = &g_voice_list;
      player_release();
      return false;
    }
    g_output_mode.device_open = true;
  }

  // The tick length depends on the rate.
  for (ListLink* link = g_song_list.next; link != &g_song_list; link = link->next) {
    Song* song = reinterpret_cast<Song*>(link);
    song_set_bpm(song, song->bpm);
  }

  g_output_ring.write_block = 0;
  g_output_ring.render_offset = g_output_ring.block_frames;  // no block rendered yet
  g_output_mode.offline = !with_device;
  if (with_device) mixer_thread_start();
  return true;
}

}  // namespace

int32_t player_block_frames() {
  return g_output_ring.block_frames;
}

int32_t player_ring_frames() {
  return g_output_ring.frames;
}

bool player_set_buffer_ms(int32_t ms) {
  g_output_ring.buffer_ms = std::max(ms, 20) / 20 * 20;
  return true;
}

bool player_open(int32_t mix_rate) {
  return player_open_with(mix_rate, true);
}

bool player_open_offline(int32_t mix_rate) {
  return player_open_with(mix_rate, false);
}

void player_close() {
  // The thread starts no fill once the flag is set and ends after the fill in
  // progress, if any; joining it is the wait. The lock is not held across the
  // join, which would keep that fill from ever starting or ending.
  g_mixer_thread.stop = 1;
  if (g_mixer_thread.thread != nullptr) {
    audio_device_wake();
    g_mixer_thread.thread->join();  // returns once the thread has set g_mixer_thread.exited
    delete g_mixer_thread.thread;
    g_mixer_thread.thread = nullptr;
  }
  MixerExclusion hold;
  g_voice_list.next = g_voice_list.prev = &g_voice_list;
  player_release();
}

int32_t mixer_thread() {
  g_mixer_thread.exited = 0;
  thread_raise_priority();
  while (!g_mixer_thread.stop) {
    const uint64_t played = audio_device_played_frames();
    if (player_block_may_fill(g_output_ring.write_block, played)) {
      // Filled at once rather than one block per poll: the same blocks in
      // the same order, and a thread that fell behind catches up sooner.
      MixerExclusion hold;
      if (g_mixer_thread.stop) break;  // player_close is waiting: no new fill
      player_fill_next();
      continue;
    }
    idle_publish(played);
    audio_device_wait(played, kPollMs);
  }
  {
    std::lock_guard<std::mutex> hold(g_idle.mutex);
    g_idle.thread_done = true;
  }
  g_idle.changed.notify_all();
  g_mixer_thread.exited = 1;
  return 0;
}

bool player_block_may_fill(int32_t block, uint64_t played) {
  const int32_t n = block_count();
  // The count is 64 bits, so the block being played stays right however long
  // the device runs.
  const int32_t cur = static_cast<int32_t>(played % static_cast<uint64_t>(g_output_ring.frames)) /
                      g_output_ring.block_frames;
  const int32_t prev = cur == 0 ? n - 1 : cur - 1;
  return block != cur && (block <= prev || (prev == 0 && block != 1));
}

namespace {

// The listener's gain (as a factor) and stereo separation (percent), applied
// to each mixed block before conversion. At 1 and 100 the block is left as
// it is, bit for bit.
struct Listening {
  std::atomic<float> gain{1.0f};
  std::atomic<int32_t> stereo{100};
};
Listening g_listening;

void listening_apply(float* mix, int32_t frames) {
  const float gain = g_listening.gain.load(std::memory_order_relaxed);
  const int32_t stereo = g_listening.stereo.load(std::memory_order_relaxed);
  if (stereo != 100) {
    // Mid and side, the side scaled: 0 % is mono, 200 % twice as wide.
    const float width = static_cast<float>(stereo) * 0.01f;
    for (int32_t i = 0; i < frames; ++i) {
      const float l = mix[2 * i];
      const float r = mix[2 * i + 1];
      const float mid = (l + r) * 0.5f;
      const float side = (l - r) * 0.5f * width;
      mix[2 * i] = (mid + side) * gain;
      mix[2 * i + 1] = (mid - side) * gain;
    }
  } else if (gain != 1.0f) {
    for (int32_t i = 0; i < 2 * frames; ++i) mix[i] *= gain;
  }
}

// Runs the playing songs over frames frames from the start of a block: their
// ticks at exact sample positions, mix for each stretch between two ticks,
// their clocks. mix is null when the voices are only moved (mix_voices_advance).
void player_fill_songs(float* mix, int32_t frames, MixFunction mix_function) {
  for (ListLink* link = g_song_list.next; link != &g_song_list; link = link->next) {
    Song* song = reinterpret_cast<Song*>(link);
    if (!song->playing) continue;
    // Ticks fall at exact sample positions: what is left of a tick at the end
    // of a block carries over to the next in samples_to_tick.
    int32_t left = song->samples_to_tick;
    int32_t done = 0;
    while (done < frames) {
      if (left == 0) {
        if (song->tick_function != nullptr) song->tick_function(song);
        // Read after the tick: a tick that changes the tempo already lasts
        // the new length. A tick spans at least one frame.
        left = std::max(song->samples_per_tick, 1);
      }
      const int32_t m = std::min(left, frames - done);
      mix_function(mix != nullptr ? mix + 2 * static_cast<ptrdiff_t>(done) : nullptr, &g_voice_list,
                   m);
      // song_time_ms reads the clock from other threads, whole and unlocked.
      std::atomic_ref<float>(song->time_seconds)
          .store(static_cast<float>(m * static_cast<double>(g_block_fill.inv_mix_rate) +
                                    static_cast<double>(song->time_seconds)),
                 std::memory_order_relaxed);
      done += m;
      left -= m;
    }
    song->samples_to_tick = left;
  }
}

}  // namespace

namespace {

// Fills a block: the songs mixed into the float buffer, converted into pcm.
void block_fill_into(int16_t* pcm) {
  const int32_t frames = g_output_ring.block_frames;
  float* mix = g_block_fill.buffer;
  std::memset(mix, 0, size_t(frames) * 8);
  player_fill_songs(mix, frames, g_block_fill.mix);
  listening_apply(mix, frames);
  g_block_fill.convert(pcm, mix, frames);
}

}  // namespace

void player_fill_block(int32_t block) {
  block_fill_into(g_output_ring.pcm +
                  2 * static_cast<ptrdiff_t>(block) * g_output_ring.block_frames);
}

void player_set_gain_db(double db) {
  if (!std::isfinite(db)) return;
  g_listening.gain.store(static_cast<float>(std::pow(10.0, db / 20.0)), std::memory_order_relaxed);
}

void player_set_stereo_separation(int32_t percent) {
  g_listening.stereo.store(std::clamp(percent, 0, 200), std::memory_order_relaxed);
}

void player_listening_reset() {
  g_listening.gain.store(1.0f, std::memory_order_relaxed);
  g_listening.stereo.store(100, std::memory_order_relaxed);
  player_set_interpolation(Interpolation::linear);
  player_set_tempo_factor(1.0);
  player_set_pitch_factor(1.0);
  for (int32_t channel = 0; channel < kMaxChannels; ++channel) {
    player_set_channel_muted(channel, false);
  }
}

bool player_render(int16_t* pcm, int32_t frames) {
  if (!g_output_mode.offline || pcm == nullptr || frames < 0) return false;
  while (frames > 0) {
    if (g_output_ring.render_offset == g_output_ring.block_frames &&
        frames >= g_output_ring.block_frames) {
      // A whole block asked for: converted straight into pcm, not copied
      // through the ring.
      MixerExclusion hold;
      player_fill_next(pcm);
      pcm += 2 * g_output_ring.block_frames;
      frames -= g_output_ring.block_frames;
      continue;
    }
    if (g_output_ring.render_offset == g_output_ring.block_frames) {
      MixerExclusion hold;
      player_fill_next(g_output_ring.pcm);
      g_output_ring.render_offset = 0;
    }
    const int32_t n = std::min(frames, g_output_ring.block_frames - g_output_ring.render_offset);
    const int16_t* from =
        g_output_ring.pcm + 2 * static_cast<ptrdiff_t>(g_output_ring.render_offset);
    std::memcpy(pcm, from, size_t(n) * 4);
    pcm += 2 * n;
    frames -= n;
    g_output_ring.render_offset += n;
  }
  return true;
}

bool player_render_skip(int64_t frames) {
  if (!g_output_mode.offline || frames < 0 || g_output_ring.block_frames <= 0 ||
      frames % g_output_ring.block_frames != 0 ||
      g_output_ring.render_offset != g_output_ring.block_frames) {
    return false;
  }
  MixerExclusion hold;
  g_mixing = 1;
  for (int64_t b = frames / g_output_ring.block_frames; b > 0; --b) {
    player_fill_songs(nullptr, g_output_ring.block_frames, mix_voices_advance);
    g_output_ring.write_block =
        g_output_ring.write_block + 1 == block_count() ? 0 : g_output_ring.write_block + 1;
  }
  g_mixing = 0;
  return true;
}

void player_set_held(bool held) {
  MixerExclusion hold;
  g_output_mode.held = held;
}

bool player_held() {
  return g_output_mode.held.load();
}

void player_voices_reset() {
  if (g_voices == nullptr) return;
  MixerExclusion hold;
  for (int32_t i = 0; i < kVoiceCount; ++i) {
    Voice& voice = g_voices[i];
    const Voice kept = voice;
    voice = Voice{};
    voice.next = kept.next;
    voice.prev = kept.prev;
    voice.index = kept.index;
    voice.filter_cutoff = -1;
  }
}

void player_voice_levels(int32_t count, uint8_t* left, uint8_t* right) {
  count = std::clamp(count, 0, kVoiceCount);
  MixerExclusion hold;
  for (int32_t i = 0; i < count; ++i) {
    const Voice* voice = g_voices != nullptr ? &g_voices[i] : nullptr;
    const bool sounding = voice != nullptr && voice->sample != nullptr;
    const int32_t shift = voice != nullptr && voice->fine_levels != 0 ? 8 : 0;
    left[i] = static_cast<uint8_t>(sounding ? voice->left_volume >> shift : 0);
    right[i] = static_cast<uint8_t>(sounding ? voice->right_volume >> shift : 0);
  }
}

bool player_skip(int64_t frames) {
  if (g_output_mode.offline) return player_render_skip(frames);
  if (!g_output_mode.device_open || !g_output_mode.held.load() || frames < 0 ||
      frames % g_output_ring.block_frames != 0)
    return false;
  // The ring and its write position stay: they belong to the device's
  // cursor. Only the songs move.
  MixerExclusion hold;
  g_mixing = 1;
  for (int64_t b = frames / g_output_ring.block_frames; b > 0; --b) {
    player_fill_songs(nullptr, g_output_ring.block_frames, mix_voices_advance);
  }
  g_mixing = 0;
  return true;
}

bool player_advance_device(int32_t frames, int16_t* played) {
  if (!g_output_mode.device_open) return false;
  // No fill runs while the device reads the ring.
  MixerExclusion hold;
  return audio_device_virtual_advance(frames, played);
}

void player_wait_caught_up() {
  const uint64_t target = audio_device_played_frames();
  std::unique_lock<std::mutex> hold(g_idle.mutex);
  g_idle.changed.wait(
      hold, [&] { return g_idle.thread_done || (g_idle.known && g_idle.position >= target); });
}
