// The real audio device, through SDL2: SDL's audio thread asks for frames and
// gets them from the ring at the device's own cursor.
//
// SDL is opened when the device first opens rather than linked: a program that
// only ever renders (quandrel-play writing a file, the capture tool) then does
// not load SDL and the fifty-odd libraries behind it at every start. In a
// program that links SDL for its window, opening it again finds the library
// already loaded.
#include <SDL.h>
#include <dlfcn.h>

#include <string>

#include "platform/audio_device.h"
#include "platform/audio_device_backend.h"
#include "platform/library_chatter.h"

namespace {

constexpr const char* kSdlLibrary = "libSDL2-2.0.so.0";

// The SDL functions the device calls.
struct SdlAudio {
  bool loaded;
  decltype(&SDL_InitSubSystem) init_subsystem;
  decltype(&SDL_QuitSubSystem) quit_subsystem;
  decltype(&SDL_OpenAudioDevice) open_device;
  decltype(&SDL_PauseAudioDevice) pause_device;
  decltype(&SDL_CloseAudioDevice) close_device;
  decltype(&SDL_GetError) get_error;
};

SdlAudio g_sdl_audio;
std::string g_audio_error;

template <typename Function>
bool sdl_audio_find(void* library, const char* name, Function* function) {
  *function = reinterpret_cast<Function>(dlsym(library, name));
  if (*function != nullptr) return true;
  g_audio_error = std::string(kSdlLibrary) + " has no " + name;
  return false;
}

bool sdl_audio_load() {
  SdlAudio& s = g_sdl_audio;
  if (s.loaded) return true;
  void* library = dlopen(kSdlLibrary, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = dlerror();
    g_audio_error = why != nullptr ? why : std::string(kSdlLibrary) + " cannot be loaded";
    return false;
  }
  s.loaded = sdl_audio_find(library, "SDL_InitSubSystem", &s.init_subsystem) &&
             sdl_audio_find(library, "SDL_QuitSubSystem", &s.quit_subsystem) &&
             sdl_audio_find(library, "SDL_OpenAudioDevice", &s.open_device) &&
             sdl_audio_find(library, "SDL_PauseAudioDevice", &s.pause_device) &&
             sdl_audio_find(library, "SDL_CloseAudioDevice", &s.close_device) &&
             sdl_audio_find(library, "SDL_GetError", &s.get_error);
  return s.loaded;  // the library stays loaded for the rest of the run
}

void audio_device_sdl_fill(void* /*user*/, Uint8* stream, int bytes) {
  AudioDevice& d = g_audio_device;
  {
    std::lock_guard<std::mutex> hold(d.mutex);
    audio_device_play_locked(reinterpret_cast<int16_t*>(stream), bytes / 4);
  }
  d.changed.notify_all();
}

}  // namespace

bool audio_device_host_open() {
  AudioDevice& d = g_audio_device;
  g_audio_error.clear();
  if (!sdl_audio_load()) return false;
  const SdlAudio& sdl = g_sdl_audio;
  const ChatterMute mute;
  if (sdl.init_subsystem(SDL_INIT_AUDIO) != 0) {
    g_audio_error = sdl.get_error();
    return false;
  }
  SDL_AudioSpec want{};
  want.freq = d.rate;
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = 512;  // about 12 ms at 44100 Hz: well inside one block
  want.callback = audio_device_sdl_fill;
  SDL_AudioSpec have{};
  // No changes allowed: SDL converts to what the hardware takes.
  const SDL_AudioDeviceID id = sdl.open_device(nullptr, 0, &want, &have, 0);
  if (id == 0) {
    g_audio_error = sdl.get_error();
    sdl.quit_subsystem(SDL_INIT_AUDIO);
    return false;
  }
  d.sdl_device = id;
  sdl.pause_device(id, 0);
  return true;
}

void audio_device_host_close() {
  AudioDevice& d = g_audio_device;
  if (d.sdl_device == 0) return;
  const SdlAudio& sdl = g_sdl_audio;
  sdl.close_device(d.sdl_device);  // waits for a callback in progress
  d.sdl_device = 0;
  sdl.quit_subsystem(SDL_INIT_AUDIO);
}

// SDL's own thread moves the count as it plays.
void audio_device_host_update() {}

const char* audio_device_error() {
  return g_audio_error.c_str();
}

// SDL's driver that plays to nowhere, at the pace of a real device.
const char* audio_device_stand_in() {
  return "SDL_AUDIODRIVER=dummy";
}
