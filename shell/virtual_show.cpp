#include "shell/virtual_show.h"

#include <algorithm>
#include <vector>

#include "platform/audio_device.h"
#include "player/player.h"
#include "shell/demo.h"
#include "shell/demo_window.h"
#include "shell/music.h"
#include "shell/startup_failure.h"

namespace {

constexpr int32_t kDefaultAudioFrames = 735;  // 44100 / 60

struct VirtualShowRun {
  const VirtualShow* show;
  int32_t audio_frames;
  int32_t frames_shown;
  std::vector<int16_t> pcm;
};

// The device plays `frames` frames, then the mixing thread fills what it may.
void audio_play(VirtualShowRun* run, int32_t frames) {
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
  audio_play(run, run->audio_frames);
}

// The start-up wait lets the device play its length, in picture-sized steps
// so that the mixing thread follows as it would in real time.
void virtual_show_wait(void* user, int32_t ms) {
  auto* run = static_cast<VirtualShowRun*>(user);
  int32_t left = static_cast<int32_t>(int64_t{ms} * kMusicMixRate / 1000);
  while (left > 0) {
    const int32_t frames = std::min(left, run->audio_frames);
    audio_play(run, frames);
    left -= frames;
  }
}

}  // namespace

int32_t virtual_show_run(const VirtualShow* show) {
  VirtualShowRun run{show, show->audio_frames_per_picture, 0, {}};
  if (run.audio_frames <= 0) run.audio_frames = kDefaultAudioFrames;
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
  return demo_main();
}
