#include "shell/virtual_show.h"

#include <cstddef>
#include <vector>

#include "platform/audio_device.h"
#include "player/player.h"
#include "shell/demo.h"
#include "stage/demo_window.h"
#include "stage/music.h"
#include "stage/startup_failure.h"

namespace {

struct VirtualShowRun {
  const VirtualShow* show;
  int32_t pictures_per_second;
  int32_t frames_shown;  // presented frames
  int64_t pictures;      // presented frames and wait steps: the sound's clock
  std::vector<int16_t> pcm;
};

// The device plays one picture's sound, then the mixing thread fills what it
// may: before the show reads the song clock again, every block that can be
// filled at the new play position is.
void picture_sound_play(VirtualShowRun* run) {
  const int32_t frames =
      virtual_show_sound_frames(run->pictures, kMusicMixRate, run->pictures_per_second);
  ++run->pictures;
  run->pcm.resize(static_cast<size_t>(frames) * 2);
  if (!player_advance_device(frames, run->pcm.data())) return;  // no player open
  player_wait_caught_up();
  if (run->show->on_audio != nullptr) run->show->on_audio(run->show->user, run->pcm.data(), frames);
}

void virtual_show_frame(void* user, const uint8_t* pixels, int32_t pitch) {
  auto* run = static_cast<VirtualShowRun*>(user);
  ++run->frames_shown;
  if (run->show->on_frame != nullptr) {
    run->show->on_frame(run->show->user, run->frames_shown, pixels, pitch);
  }
  picture_sound_play(run);
}

// The start-up wait: its length in pictures, rounded to the nearest.
void virtual_show_wait(void* user, int32_t ms) {
  auto* run = static_cast<VirtualShowRun*>(user);
  const int64_t steps = (int64_t{ms} * run->pictures_per_second + 500) / 1000;
  for (int64_t i = 0; i < steps; ++i) {
    if (run->show->on_wait_step != nullptr) run->show->on_wait_step(run->show->user);
    picture_sound_play(run);
  }
}

}  // namespace

int32_t virtual_show_sound_frames(int64_t index, int32_t rate, int32_t pictures_per_second) {
  const int64_t start = index * rate / pictures_per_second;
  const int64_t end = (index + 1) * rate / pictures_per_second;
  return static_cast<int32_t>(end - start);
}

int32_t virtual_show_run(const VirtualShow* show) {
  VirtualShowRun run{show, show->pictures_per_second, 0, 0, {}};
  if (run.pictures_per_second <= 0) run.pictures_per_second = kVirtualShowPicturesPerSecond;
  VirtualPlatformConfig config{};
  config.messages = show->messages;
  config.message_count = show->message_count;
  config.on_frame = virtual_show_frame;
  config.on_wait = virtual_show_wait;
  config.user = &run;
  audio_device_use_virtual(true);
  platform_use_virtual(&config);
  g_quit = 0;
  g_window = nullptr;
  g_startup_failure = nullptr;
  g_startup_advice = "";
  return demo_main();
}
