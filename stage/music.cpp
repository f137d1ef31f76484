// The music: the only place where the shell calls the module player.

#include "stage/music.h"

#include <cstdio>

#include "assets/assets.h"
#include "platform/audio_device.h"
#include "platform/platform.h"
#include "player/memory_stream.h"
#include "player/player.h"
#include "stage/startup_failure.h"

namespace {

constexpr int32_t kBufferMs = 1000;  // about 2 s of sound in the ring
// The memory stream ignores the name; any constant serves.
constexpr const char* kModuleName = "quandrel.xm";

// Without a sound card the show does not start: it keeps time by its sound.
// The line that says so also says how to see it all the same.
void music_advise_without_sound() {
  const char* stand_in = audio_device_stand_in();
  if (stand_in[0] == '\0') return;
  char advice[160];
  std::snprintf(advice, sizeof(advice),
                "to run it without sound, start it with %s; quandrel-capture records it to files",
                stand_in);
  startup_advise(advice);
}

}  // namespace

Song* g_song = nullptr;

bool music_open() {
  // The loader reads the embedded module from memory.
  memory_stream_set_data(asset_module(), asset_module_size());
  player_set_stream_callbacks(memory_stream_open, memory_stream_close, memory_stream_read,
                              memory_stream_seek, memory_stream_tell);
  player_set_buffer_ms(kBufferMs);
  if (!player_open(kMusicMixRate)) {
    startup_failed("no audio device available", platform_error());
    music_advise_without_sound();
    return false;
  }
  g_song = song_load(kModuleName, nullptr);
  if (g_song == nullptr) return startup_failed("the music could not be loaded", song_load_error());
  return true;
}

bool music_start() {
  song_play(g_song);
  return true;
}

bool music_close() {
  song_free(g_song);
  g_song = nullptr;
  player_close();
  return true;
}
