// What the audio devices have in common: the choice of device, the ring it plays,
// the played count and the wake-up of whoever waits on it.
#include "platform/audio_device.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/audio_device_backend.h"
#include "platform/clock.h"

AudioDevice g_audio_device{};

namespace {
std::atomic<bool> g_use_virtual{false};
// Windows: how often the device is fed and its position read while waiting.
// It holds 500 ms; a block lasts 20 ms, so a look every 5 ms still finds each
// block change in good time.
[[maybe_unused]] constexpr int32_t kPositionPollMs = 5;
}  // namespace

void audio_device_use_virtual(bool use_virtual) {
  g_use_virtual = use_virtual;
}
bool audio_device_is_virtual() {
  return g_use_virtual;
}

bool audio_device_open(int32_t rate, const int16_t* ring, int32_t frames) {
  audio_device_close();
  if (rate < 1 || ring == nullptr || frames < 1) return false;
  AudioDevice& d = g_audio_device;
  {
    std::lock_guard<std::mutex> hold(d.mutex);
    d.is_virtual = g_use_virtual;
    d.ring = ring;
    d.ring_frames = frames;
    d.rate = rate;
    d.cursor = 0;
    d.played = 0;
    d.sdl_device = 0;
  }
  if (!d.is_virtual && !audio_device_host_open()) {
    std::lock_guard<std::mutex> hold(d.mutex);
    d.ring = nullptr;
    return false;
  }
  std::lock_guard<std::mutex> hold(d.mutex);
  d.open = true;
  return true;
}

void audio_device_close() {
  AudioDevice& d = g_audio_device;
  if (!d.open) return;
  if (!d.is_virtual) audio_device_host_close();  // no callback runs after this
  {
    std::lock_guard<std::mutex> hold(d.mutex);
    d.open = false;
    d.ring = nullptr;
  }
  audio_device_wake();
}

uint64_t audio_device_played_frames() {
  audio_device_host_update();
  return g_audio_device.played.load(std::memory_order_acquire);
}

void audio_device_wait(uint64_t seen, int32_t timeout_ms) {
  AudioDevice& d = g_audio_device;
  std::unique_lock<std::mutex> hold(d.mutex);
#ifdef _WIN32
  // The device is fed, and tells how far it has played, only when asked:
  // after each short sleep until the count changes, a wake comes or the time
  // is up.
  if (d.open && !d.is_virtual) {
    const uint64_t wakes = d.wake_count.load();
    hold.unlock();
    for (int32_t waited = 0; waited < timeout_ms; waited += kPositionPollMs) {
      platform_sleep_ms(kPositionPollMs);
      if (audio_device_played_frames() != seen || d.wake_count.load() != wakes) return;
    }
    return;
  }
#endif
  const uint64_t wakes = d.wake_count.load();
  d.changed.wait_for(hold, std::chrono::milliseconds(timeout_ms),
                     [&] { return d.played.load() != seen || d.wake_count.load() != wakes; });
}

void audio_device_wake() {
  AudioDevice& d = g_audio_device;
  {
    std::lock_guard<std::mutex> hold(d.mutex);
    d.wake_count.fetch_add(1);
  }
  d.changed.notify_all();
}

void audio_device_play_locked(int16_t* out, int32_t frames) {
  AudioDevice& d = g_audio_device;
  int32_t left = frames;
  while (left > 0) {
    const int32_t n = std::min(left, d.ring_frames - d.cursor);
    if (out != nullptr) {
      std::memcpy(out, d.ring + 2 * static_cast<int64_t>(d.cursor), size_t(n) * 4);
      out += 2 * n;
    }
    d.cursor += n;
    if (d.cursor == d.ring_frames) d.cursor = 0;
    left -= n;
  }
  d.played.fetch_add(static_cast<uint64_t>(frames), std::memory_order_release);
}
