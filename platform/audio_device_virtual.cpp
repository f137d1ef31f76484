// The virtual audio device: plays only when its caller says so, which makes
// every run that uses it repeatable (tests, the capture tool).
#include "platform/audio_device.h"
#include "platform/audio_device_backend.h"

bool audio_device_virtual_advance(int32_t frames, int16_t* played) {
  AudioDevice& d = g_audio_device;
  if (frames < 0) return false;
  {
    std::lock_guard<std::mutex> hold(d.mutex);
    if (!d.open || !d.is_virtual) return false;
    audio_device_play_locked(played, frames);
  }
  d.changed.notify_all();
  return true;
}
