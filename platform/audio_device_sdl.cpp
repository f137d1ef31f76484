// The real audio device, through SDL2: SDL's audio thread asks for frames and
// gets them from the ring at the device's own cursor.
#include <SDL.h>

#include "platform/audio_device.h"
#include "platform/audio_device_backend.h"

namespace {

void audio_device_sdl_fill(void* /*user*/, Uint8* stream, int bytes) {
  AudioDevice& d = g_audio_device;
  {
    std::lock_guard<std::mutex> hold(d.mutex);
    audio_device_play_locked(reinterpret_cast<int16_t*>(stream), bytes / 4);
  }
  d.changed.notify_all();
}

}  // namespace

bool audio_device_sdl_open() {
  AudioDevice& d = g_audio_device;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
  SDL_AudioSpec want{};
  want.freq = d.rate;
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = 512;  // about 12 ms at 44100 Hz: well inside one block
  want.callback = audio_device_sdl_fill;
  SDL_AudioSpec have{};
  // No changes allowed: SDL converts to what the hardware takes.
  const SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (id == 0) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  d.sdl_device = id;
  SDL_PauseAudioDevice(id, 0);
  return true;
}

void audio_device_sdl_close() {
  AudioDevice& d = g_audio_device;
  if (d.sdl_device == 0) return;
  SDL_CloseAudioDevice(d.sdl_device);  // waits for a callback in progress
  d.sdl_device = 0;
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}
