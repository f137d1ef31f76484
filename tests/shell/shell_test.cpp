// The shell on the virtual host: the run sequence with its failure exits, the
// window's messages, the cursor, and the display's copy and flip loop. Runs of
// the show go through virtual_show_run: the virtual audio device plays a 60th
// of a second of sound per presented frame, so the song clock moves and the
// scenes run as they would in real time.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/audio_device.h"
#include "platform/virtual_platform.h"
#include "platform/window.h"
#include "shell/demo.h"
#include "shell/virtual_show.h"
#include "stage/demo_window.h"
#include "stage/display.h"
#include "stage/music.h"
#include "stage/startup_failure.h"
#include "tests/support/show_run.h"

namespace {

using E = VirtualEvent;

std::vector<E> log_events() {
  return std::vector<E>(g_virtual_log.events, g_virtual_log.events + g_virtual_log.event_count);
}

// Frame-buffer allocations go through here: the n-th call (1-based) fails.
int32_t g_calloc_calls = 0;
int32_t g_calloc_fail_at = 0;
void* counting_calloc(size_t count, size_t size) {
  ++g_calloc_calls;
  if (g_calloc_calls == g_calloc_fail_at) return nullptr;
  return std::calloc(count, size);
}

// What the virtual screen received: the first and the last frame, and counts.
struct Screen {
  std::vector<uint32_t> first;  // 320x240 pixels; empty until a frame is shown
  std::vector<uint32_t> last;
  int32_t frames = 0;
  bool padding_intact = true;     // bytes of each row past the picture
  int32_t frames_after_quit = 0;  // frames shown while g_quit was set
};

void screen_take(void* user, const uint8_t* pixels, int32_t pitch) {
  auto* screen = static_cast<Screen*>(user);
  screen->last.resize(kFramePixels);
  for (int32_t row = 0; row < kFrameHeight; ++row) {
    const uint8_t* line = pixels + static_cast<ptrdiff_t>(row) * pitch;
    std::memcpy(&screen->last[row * kFrameWidth], line, kFrameWidth * 4);
    for (int32_t i = kFrameWidth * 4; i < pitch; ++i) {
      if (line[i] != 0xA5) screen->padding_intact = false;
    }
  }
  if (screen->frames == 0) screen->first = screen->last;
  ++screen->frames;
  if (g_quit != 0) ++screen->frames_after_quit;
}

void screen_take_numbered(void* user, int32_t, const uint8_t* pixels, int32_t pitch) {
  screen_take(user, pixels, pitch);
}

bool frame_is_black(const std::vector<uint32_t>& frame) {
  for (uint32_t p : frame) {
    if (p != 0) return false;
  }
  return !frame.empty();
}

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_.on_frame = screen_take;
    config_.user = &screen_;
    g_calloc_calls = 0;
    g_calloc_fail_at = 0;
    g_frame_buffer_calloc = counting_calloc;
  }
  void TearDown() override {
    display_close();
    g_frame_buffer_calloc = std::calloc;
  }
  // Resets what one run of the show leaves behind and selects the host.
  void use_host() {
    g_quit = 0;
    g_window = nullptr;
    g_startup_failure = nullptr;
    platform_use_virtual(&config_);
  }
  // demo_main on the host as configured, with the audio device already chosen.
  int32_t run() {
    platform_use_virtual(&config_);
    return show_run_demo_main();
  }
  // The whole show on the virtual host and audio device, with messages
  // posted after the frames given.
  int32_t run_show(std::vector<VirtualScriptedMessage> messages = {}) {
    messages_ = std::move(messages);
    VirtualShow show{};
    show.on_frame = screen_take_numbered;
    show.user = &screen_;
    show.messages = messages_.data();
    show.message_count = static_cast<int32_t>(messages_.size());
    return show_run_virtual(&show);
  }
  // The demo window with an open display, for the display's own tests.
  void open_display() {
    use_host();
    register_demo_class();
    g_window = demo_window_create();
    ASSERT_TRUE(display_open());
  }

  VirtualPlatformConfig config_ = {};
  Screen screen_;
  std::vector<VirtualScriptedMessage> messages_;
};

// Every step of start-up is taken in order, and the hidden cursor is parked
// on the picture's bottom-left pixel.
void expect_started_in_order() {
  const std::vector<E> start = {E::kWindowCreate, E::kWindowShow,   E::kDisplayCreate,
                                E::kExclusive,    E::kModeSet,      E::kChainCreate,
                                E::kBackFound,    E::kCursorHidden, E::kCursorMoved,
                                E::kFrameShown,   E::kWait};
  const std::vector<E> events = log_events();
  ASSERT_GE(events.size(), start.size());
  EXPECT_EQ(std::vector<E>(events.begin(), events.begin() + start.size()), start);
  EXPECT_EQ(g_virtual_log.cursor_x, 0);
  EXPECT_EQ(g_virtual_log.cursor_y, 239);
}

// Shut-down ran in full after a good start-up: the three frame buffers that
// were made are gone with the display, and no failure is reported.
void expect_released() {
  expect_shut_down();
  EXPECT_EQ(g_calloc_calls, 3);
  EXPECT_EQ(g_layer_a, nullptr);
  EXPECT_EQ(g_layer_b, nullptr);
  EXPECT_EQ(g_startup_failure, nullptr);
}

// The show ends by itself (scene 4's fade to black sets the quit flag; the
// window is never destroyed), returns 0 and releases everything. The whole
// show takes about a second on the virtual host.
TEST_F(ShellTest, CompleteRunReturnsZeroAndReleasesEverything) {
  ASSERT_EQ(run_show(), 0);
  EXPECT_EQ(g_quit, 1);
  ASSERT_NE(g_window, nullptr);
  EXPECT_FALSE(window_is_destroyed(g_window));
  EXPECT_TRUE(frame_is_black(screen_.last));
  // About 72 s of song time at one 60th of a second per frame.
  EXPECT_GT(screen_.frames, 60 * 70);
  EXPECT_EQ(screen_.frames_after_quit, 1);  // the fade's last frame sets the flag
  expect_started_in_order();
  expect_released();
}

TEST_F(ShellTest, FirstPresentedFrameIsBlack) {
  ASSERT_EQ(run_show({{1, kMessageClose}}), 0);
  ASSERT_EQ(screen_.frames, 2);
  EXPECT_TRUE(frame_is_black(screen_.first));
}

// Each failing step of the display's opening ends the run with -1, after
// exactly what was made has been released again.
TEST_F(ShellTest, DisplayOpenFailureReleasesWhatWasMade) {
  struct Case {
    const char* name;
    VirtualFailure failure;
    int32_t calloc_fail_at;
    std::vector<E> events;
  };
  const std::vector<E> made = {E::kWindowCreate, E::kWindowShow,   E::kDisplayCreate,
                               E::kExclusive,    E::kModeSet,      E::kChainCreate,
                               E::kBackFound,    E::kChainRelease, E::kDisplayRelease};
  const Case cases[] = {
      {"window", VirtualFailure::kWindow, 0, {}},
      {"driver", VirtualFailure::kDriver, 0, {E::kWindowCreate, E::kWindowShow}},
      {"cooperative level",
       VirtualFailure::kCooperativeLevel,
       0,
       {E::kWindowCreate, E::kWindowShow, E::kDisplayCreate, E::kDisplayRelease}},
      {"mode",
       VirtualFailure::kMode,
       0,
       {E::kWindowCreate, E::kWindowShow, E::kDisplayCreate, E::kExclusive, E::kDisplayRelease}},
      {"surface",
       VirtualFailure::kSurface,
       0,
       {E::kWindowCreate, E::kWindowShow, E::kDisplayCreate, E::kExclusive, E::kModeSet,
        E::kDisplayRelease}},
      {"back buffer",
       VirtualFailure::kBackBuffer,
       0,
       {E::kWindowCreate, E::kWindowShow, E::kDisplayCreate, E::kExclusive, E::kModeSet,
        E::kChainCreate, E::kChainRelease, E::kDisplayRelease}},
      {"main frame", VirtualFailure::kNone, 1, made},
      {"layer a", VirtualFailure::kNone, 2, made},
      {"layer b", VirtualFailure::kNone, 3, made},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config_.failure = c.failure;
    g_calloc_calls = 0;
    g_calloc_fail_at = c.calloc_fail_at;
    screen_ = Screen{};
    EXPECT_EQ(run(), -1);
    EXPECT_EQ(log_events(), c.events);
    EXPECT_EQ(g_virtual_log.devices_alive, 0);
    EXPECT_EQ(g_virtual_log.chains_alive, 0);
    EXPECT_FALSE(g_virtual_log.mode_changed);
    EXPECT_EQ(screen_.frames, 0);
    // The allocations stop at the first one that fails.
    EXPECT_EQ(g_calloc_calls, c.calloc_fail_at);
    EXPECT_EQ(g_frame_main, nullptr);
    EXPECT_EQ(g_layer_a, nullptr);
    EXPECT_EQ(g_layer_b, nullptr);
    ASSERT_NE(g_startup_failure, nullptr);
    EXPECT_NE(g_startup_failure[0], '\0');
  }
}

TEST_F(ShellTest, DisplayCloseIsHarmlessWhenNothingIsOpen) {
  use_host();
  display_close();
  display_close();
  EXPECT_EQ(g_virtual_log.event_count, 0);
}

// Rows of the surface start at multiples of its pitch, and a row's bytes past
// the picture are left alone.
TEST_F(ShellTest, PresentFollowsTheSurfacePitch) {
  for (const int32_t pitch : {1280, 1284, 1344, 2048, 4096}) {
    SCOPED_TRACE(pitch);
    config_.back_buffer_pitch = pitch;
    screen_ = Screen{};
    open_display();
    for (int32_t i = 0; i < kFramePixels; ++i) {
      g_frame_main->pixels[i] = static_cast<uint32_t>(i * 2654435761u) & 0x00FFFFFFu;
    }
    display_present(g_frame_main);
    ASSERT_EQ(screen_.frames, 1);
    EXPECT_EQ(std::memcmp(screen_.first.data(), g_frame_main->pixels, sizeof(FrameBuffer)), 0);
    EXPECT_TRUE(screen_.padding_intact);
    display_close();
  }
}

// The flip is retried while the previous one is still drawing; a lost
// surface is restored once and the frame is not shown; other errors give up.
TEST_F(ShellTest, FlipLoopHandlesEachResult) {
  struct Case {
    const char* name;
    std::vector<FlipResult> script;
    int32_t flips;
    int32_t restores;
    int32_t shown;
  };
  const Case cases[] = {
      {"ok", {}, 1, 0, 1},
      {"still drawing",
       {FlipResult::kStillDrawing, FlipResult::kStillDrawing, FlipResult::kStillDrawing},
       4,
       0,
       1},
      {"lost", {FlipResult::kSurfaceLost}, 1, 1, 0},
      {"drawing then lost", {FlipResult::kStillDrawing, FlipResult::kSurfaceLost}, 2, 1, 0},
      {"error", {FlipResult::kError}, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config_.flip_results = c.script.data();
    config_.flip_result_count = static_cast<int32_t>(c.script.size());
    screen_ = Screen{};
    open_display();
    EXPECT_TRUE(display_present(g_frame_main));
    EXPECT_EQ(g_virtual_log.flips, c.flips);
    int32_t restores = 0;
    for (E e : log_events()) restores += e == E::kSurfaceRestore;
    EXPECT_EQ(restores, c.restores);
    EXPECT_EQ(screen_.frames, c.shown);
    // The next frame gets through, restored or not.
    EXPECT_TRUE(display_present(g_frame_main));
    EXPECT_EQ(screen_.frames, c.shown + 1);
    display_close();
  }
}

// A close request takes the default path: the window is destroyed, the
// destroy sets g_quit, and the window's queue stays empty afterwards.
TEST_F(ShellTest, CloseRequestDestroysTheWindowAndSetsQuit) {
  open_display();
  window_validate(g_window);
  window_post_message(g_window, kMessageKeyDown, 32, 0);
  EXPECT_EQ(g_quit, 0);
  pump_messages();
  EXPECT_EQ(g_quit, 0);  // keys have no effect of their own
  window_post_message(g_window, kMessageClose, 0, 0);
  window_post_message(g_window, kMessageKeyDown, 32, 0);
  pump_messages();
  EXPECT_EQ(g_quit, 1);
  EXPECT_TRUE(window_is_destroyed(g_window));
  const std::vector<E> events = log_events();
  EXPECT_EQ(events.back(), E::kWindowDestroy);
  // What was queued behind the close went with the window.
  const int32_t dispatched = g_virtual_log.dispatch_count;
  pump_messages();
  EXPECT_EQ(g_virtual_log.dispatch_count, dispatched);
}

// A paint request is validated at once, so the pump does not spin on it.
TEST_F(ShellTest, PaintRequestIsValidated) {
  open_display();
  window_invalidate(g_window);
  pump_messages();
  EXPECT_FALSE(window_has_update_region(g_window));
  ASSERT_GE(g_virtual_log.dispatch_count, 1);
  EXPECT_EQ(g_virtual_log.dispatches[0].message, kMessagePaint);
  EXPECT_EQ(g_quit, 0);
}

// Messages that arrive during the start-up wait stay queued: nothing pumps
// before the scenes, and scene 1's first pump, after its first frame, handles
// them; the close among them ends the show right there.
struct WaitProbe {
  int32_t frames = 0;
  int64_t wait_sound_frames = 0;  // sound the device played during the wait
  int32_t dispatched_at_post = -1;
};

void wait_probe_frame(void* user, int32_t, const uint8_t*, int32_t) {
  ++static_cast<WaitProbe*>(user)->frames;
}

// The wait is the last thing the host logged while its sound plays.
void wait_probe_audio(void* user, const int16_t*, int32_t frames) {
  auto* probe = static_cast<WaitProbe*>(user);
  const int32_t n = g_virtual_log.event_count;
  if (n == 0 || g_virtual_log.events[n - 1] != E::kWait) return;
  probe->wait_sound_frames += frames;
  if (probe->dispatched_at_post < 0) {
    virtual_platform_post(kMessagePaint);
    virtual_platform_post(kMessageClose);
    probe->dispatched_at_post = g_virtual_log.dispatch_count;
  }
}

TEST_F(ShellTest, MessagesDuringTheWaitAreHandledAtTheFirstPump) {
  WaitProbe probe;
  VirtualShow show{};
  show.on_frame = wait_probe_frame;
  show.on_audio = wait_probe_audio;
  show.user = &probe;
  ASSERT_EQ(show_run_virtual(&show), 0);
  EXPECT_EQ(probe.wait_sound_frames, 88200);  // 2000 ms at 44100 Hz
  EXPECT_EQ(probe.dispatched_at_post, 0);     // nothing was pumped before the wait
  EXPECT_EQ(g_virtual_log.drains_at_wait, 0);
  // The black frame and scene 1's first frame, after which the close is handled.
  EXPECT_EQ(probe.frames, 2);
  EXPECT_EQ(g_quit, 1);
  EXPECT_TRUE(window_is_destroyed(g_window));
  std::vector<uint32_t> handled;
  for (int32_t i = 0; i < g_virtual_log.dispatch_count; ++i) {
    const VirtualDispatch& d = g_virtual_log.dispatches[i];
    handled.push_back(d.message);
    // No pump found the queue empty between the wait and these messages.
    EXPECT_EQ(d.drains_before, g_virtual_log.drains_at_wait) << "message " << d.message;
  }
  // These two and nothing else came out of the queue.
  EXPECT_EQ(handled, (std::vector<uint32_t>{kMessagePaint, kMessageClose}));
  expect_shut_down();
}

// A window destroyed during the run skips whatever remains: no frame is shown
// once the flag is set, and shut-down still runs in full, in order.
TEST_F(ShellTest, DestroyDuringTheRunStillShutsDownInOrder) {
  ASSERT_EQ(run_show({{100, kMessageClose}}), 0);  // in scene 1
  EXPECT_EQ(g_quit, 1);
  EXPECT_TRUE(window_is_destroyed(g_window));
  EXPECT_EQ(screen_.frames, 100);
  EXPECT_EQ(screen_.frames_after_quit, 0);
  // The log holds the whole run, its end included.
  ASSERT_LT(g_virtual_log.event_count, kVirtualLogLength);
  EXPECT_EQ(log_events().back(), E::kDisplayRelease);
  expect_started_in_order();
  expect_released();
}

// Without an audio device (SDL's device with a driver that does not exist)
// the run ends with -1 after the display was switched and given back; no
// scene runs. Only the display is released on this path: the cursor stays
// hidden, as the process ends next.
TEST_F(ShellTest, AudioDeviceFailureEndsAfterTheDisplayWasReleased) {
  const char* driver = std::getenv("SDL_AUDIODRIVER");
  const std::string saved = driver != nullptr ? driver : "";
  const bool was_virtual = audio_device_is_virtual();
  setenv("SDL_AUDIODRIVER", "no_such_audio_driver", 1);
  audio_device_use_virtual(false);
  const int32_t code = run();
  audio_device_use_virtual(was_virtual);
  if (driver != nullptr) {
    setenv("SDL_AUDIODRIVER", saved.c_str(), 1);
  } else {
    unsetenv("SDL_AUDIODRIVER");
  }

  EXPECT_EQ(code, -1);
  const std::vector<E> events = {E::kWindowCreate, E::kWindowShow,    E::kDisplayCreate,
                                 E::kExclusive,    E::kModeSet,       E::kChainCreate,
                                 E::kBackFound,    E::kCursorHidden,  E::kCursorMoved,
                                 E::kChainRelease, E::kDisplayRelease};
  EXPECT_EQ(log_events(), events);
  EXPECT_EQ(screen_.frames, 0);
  EXPECT_EQ(g_virtual_log.dispatch_count, 0);
  EXPECT_EQ(g_virtual_log.devices_alive, 0);
  EXPECT_EQ(g_virtual_log.chains_alive, 0);
  EXPECT_FALSE(g_virtual_log.mode_changed);
  EXPECT_EQ(g_frame_main, nullptr);
  EXPECT_EQ(g_song, nullptr);
  ASSERT_NE(g_startup_failure, nullptr);
  EXPECT_STREQ(g_startup_failure, "no audio device available");
  EXPECT_NE(std::string(g_startup_advice).find("SDL_AUDIODRIVER=dummy"), std::string::npos)
      << g_startup_advice;
}

// The cursor's count: hiding goes below zero whatever it was, showing back
// to zero; the host hears only of the changes of visibility.
TEST_F(ShellTest, CursorCountCrossesZeroOnce) {
  use_host();
  cursor_show(true);
  cursor_show(true);  // count 2
  hide_cursor();
  EXPECT_FALSE(g_virtual_log.cursor_visible);
  EXPECT_EQ(cursor_show(false), -2);  // hide_cursor stopped at -1
  show_cursor();
  EXPECT_TRUE(g_virtual_log.cursor_visible);
  EXPECT_EQ(cursor_show(true), 1);  // show_cursor stopped at 0
  int32_t hidden = 0;
  int32_t shown = 0;
  for (E e : log_events()) {
    hidden += e == E::kCursorHidden;
    shown += e == E::kCursorShown;
  }
  EXPECT_EQ(hidden, 1);
  EXPECT_EQ(shown, 1);
}

// ---- the driver: sound per picture ----

TEST(VirtualShow, PicturesHoldExactlyTheirShareOfTheSound) {
  EXPECT_EQ(virtual_show_sound_frames(0, 44100, 60), 735);
  EXPECT_EQ(virtual_show_sound_frames(4441, 44100, 60), 735);
  // Rates that do not divide: the shares differ by one and never drift.
  for (const int32_t fps : {24, 25, 7, 60, 144}) {
    SCOPED_TRACE(fps);
    int64_t total = 0;
    const int32_t low = 44100 / fps;
    for (int64_t i = 0; i < 10 * fps + 3; ++i) {
      const int32_t n = virtual_show_sound_frames(i, 44100, fps);
      EXPECT_TRUE(n == low || n == low + 1) << "picture " << i << ": " << n;
      total += n;
      ASSERT_EQ(total, (i + 1) * 44100 / fps) << "after picture " << i;
    }
  }
}

}  // namespace
