#pragma once
// The whole show, demo_main and all, on the virtual host with the virtual
// audio device: after every presented frame the device plays a fixed number
// of sound frames and the mixing thread is waited for, so the song clock, and
// with it every picture and every sample, comes out the same in every run.
// The start-up wait plays its length of sound the same way. Tests and the
// capture tool run the show through here.

#include <cstdint>

#include "platform/virtual_platform.h"

struct VirtualShow {
  // Sound frames the device plays per presented frame; 0: 735, a 60th of a
  // second at 44100 Hz.
  int32_t audio_frames_per_picture;
  // Each presented frame as it reached the screen (240 rows of 320 pixels,
  // pitch bytes apart), numbered from 1 (the black frame before the wait).
  void (*on_frame)(void* user, int32_t number, const uint8_t* pixels, int32_t pitch);
  // What the device played: frames stereo frames, left first.
  void (*on_audio)(void* user, const int16_t* pcm, int32_t frames);
  void* user;
  // Messages posted to the window after a number of frames (e.g. a close).
  const VirtualScriptedMessage* messages;
  int32_t message_count;
};

// Runs demo_main as described above and returns its exit code. Sets g_quit
// to 0 first, so runs may follow one another in one process; the virtual
// devices stay selected afterwards.
int32_t virtual_show_run(const VirtualShow* show);
