#pragma once
// What the audio device's back ends share: the ring, the played count and
// the wake-up condition. Internal to platform/.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

struct AudioDevice {
  bool is_virtual;  // the open device's kind
  bool open;
  const int16_t* ring;
  int32_t ring_frames;
  int32_t rate;
  int32_t cursor;                // next ring frame the device plays
  std::atomic<uint64_t> played;  // frames played since the open
  std::atomic<uint64_t> wake_count;
  uint32_t sdl_device;  // SDL's device id; 0 for the virtual device
  // Held while the device reads the ring and advances; waiters sleep on it.
  std::mutex mutex;
  std::condition_variable changed;
};

extern AudioDevice g_audio_device;

// Plays frames ring frames from the cursor into out (may be null), advancing
// the cursor and the played count. The caller holds g_audio_device.mutex.
void audio_device_play_locked(int16_t* out, int32_t frames);

// The real device of the system the program was built for: SDL2, or the
// Windows Core Audio client.
bool audio_device_host_open();  // with ring, ring_frames and rate set
void audio_device_host_close();
// Windows: hands the device the ring's frames up to its queue and sets played
// to what it has played. Nothing elsewhere.
void audio_device_host_update();
