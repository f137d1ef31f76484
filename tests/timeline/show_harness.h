#pragma once
// Runs the scenes on the virtual host with a scripted song clock: the song
// time moves on by a fixed number of milliseconds per presented frame, so
// every run presents the same frames.

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/virtual_platform.h"
#include "player/song.h"
#include "render/frame.h"

struct DemoState;

// The one DemoState of the test process: image 9 is converted in place when
// a DemoState is built, so the tests build it once and share it. Its angles
// are put back to 0 by show_harness_open.
DemoState* demo_state_for_tests();
// Image 9's bytes as stored, copied before that DemoState was built.
const uint8_t* image_9_as_stored();

// Song time that song_time_ms reads back as exactly `ms`.
void song_set_time_ms(Song* song, int64_t ms);

struct ShowHarness {
  Song song;          // only time_seconds is used; g_song points here
  int64_t time_ms;    // the song time the clock reads next
  int32_t step_ms;    // added after every presented frame
  int32_t frames;     // frames presented since show_harness_open
  FrameBuffer shown;  // the last presented picture, as it reached the screen
  // Called after every presented frame with its number (1 for the first),
  // before the song time moves on.
  std::function<void(ShowHarness&, int32_t frame)> on_frame;
  // Script of messages for the virtual host (e.g. a close after frame n).
  std::vector<VirtualScriptedMessage> messages;
};

// Opens the window and the display on the virtual host, sets g_quit to 0,
// points g_song at the harness's song, starts the clock at a song time of
// 2000 ms and moves the song on by one step, so that the first frame's step
// is step_ms. False when the display cannot be opened.
bool show_harness_open(ShowHarness* harness, int32_t step_ms);
// Gives the display back and forgets the song.
void show_harness_close(ShowHarness* harness);

// The scenes in the order of the run, each only while g_quit is 0.
void show_run_scenes(DemoState* state);

// What scene 4 draws over the rendered grid in each period, for the grid as
// it is laid out now. Period 4 draws the period-3 picture faded to black by lev.
void scene_4_expected_picture(const DemoState* state, uint32_t period, int32_t lev,
                              FrameBuffer* out);
