#pragma once
// The whole show, demo_main and all, on the virtual host with the virtual
// audio device, on a clock of pictures: after every presented frame the
// device plays one picture's worth of sound and the mixing thread is waited
// for, so the song clock, and with it every picture and every sample, comes
// out the same in every run and on every machine. The start-up wait plays its
// length the same way, a picture at a time, the last frame presented standing
// on the screen. The tests and the capture tool both run the show through
// here.

#include <cstdint>

#include "platform/virtual_platform.h"

struct VirtualShow {
  // Pictures per second of show time; each stands for the sound between its
  // start and the next one's (735 frames at 60 and 44100 Hz). 0: 60.
  int32_t pictures_per_second;
  // Each presented frame as it reached the screen (240 rows of 320 pixels,
  // pitch bytes apart), numbered from 1 (the black frame before the wait).
  void (*on_frame)(void* user, int32_t number, const uint8_t* pixels, int32_t pitch);
  // Each picture-long step of the start-up wait, while the frame presented
  // last stays on the screen. May be null.
  void (*on_wait_step)(void* user);
  // What the device played for one picture (a frame or a wait step, after
  // on_frame or on_wait_step): frames stereo frames, left first. May be null.
  void (*on_audio)(void* user, const int16_t* pcm, int32_t frames);
  void* user;
  // Messages posted to the window after a number of frames (e.g. a close).
  const VirtualScriptedMessage* messages;
  int32_t message_count;
};

constexpr int32_t kVirtualShowPicturesPerSecond = 60;

// Runs demo_main as described above and returns its exit code. Sets g_quit
// to 0 first, so runs may follow one another in one process; the virtual
// devices stay selected afterwards.
int32_t virtual_show_run(const VirtualShow* show);

// Sound frames that picture `index` (from 0, presented frames and wait steps
// counted together) stands for: the frames between its start and the next
// picture's start, so that n pictures always hold exactly
// floor(n * rate / pictures_per_second) frames of sound.
int32_t virtual_show_sound_frames(int64_t index, int32_t rate, int32_t pictures_per_second);
