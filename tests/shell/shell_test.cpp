// The shell on the virtual host: the run sequence with its failure exit, the
// window's messages, the cursor, and the display's copy and flip loop.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/virtual_platform.h"
#include "platform/window.h"
#include "shell/demo.h"
#include "shell/display.h"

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

// What the virtual screen received, frame by frame.
struct Screen {
  std::vector<std::vector<uint32_t>> frames;  // 320x240 pixels each
  bool padding_intact = true;                 // bytes of each row past the picture
  int32_t frames_after_quit = 0;              // frames shown while g_quit was set
};

void screen_take(void* user, const uint8_t* pixels, int32_t pitch) {
  auto* screen = static_cast<Screen*>(user);
  std::vector<uint32_t> frame(kFramePixels);
  for (int32_t row = 0; row < kFrameHeight; ++row) {
    const uint8_t* line = pixels + static_cast<ptrdiff_t>(row) * pitch;
    std::memcpy(&frame[row * kFrameWidth], line, kFrameWidth * 4);
    for (int32_t i = kFrameWidth * 4; i < pitch; ++i) {
      if (line[i] != 0xA5) screen->padding_intact = false;
    }
  }
  screen->frames.push_back(std::move(frame));
  if (g_quit != 0) ++screen->frames_after_quit;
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
  int32_t run() {
    use_host();
    return demo_main();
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
};

// Every step of start-up is taken in order; shut-down shows the cursor and
// gives the display back last.
TEST_F(ShellTest, CompleteRunReturnsZeroAndReleasesEverything) {
  ASSERT_EQ(run(), 0);
  const std::vector<E> start = {E::kWindowCreate, E::kWindowShow,   E::kDisplayCreate,
                                E::kExclusive,    E::kModeSet,      E::kChainCreate,
                                E::kBackFound,    E::kCursorHidden, E::kCursorMoved,
                                E::kFrameShown,   E::kWait};
  const std::vector<E> end = {E::kCursorShown, E::kChainRelease, E::kDisplayRelease};
  const std::vector<E> events = log_events();
  ASSERT_GE(events.size(), start.size() + end.size());
  EXPECT_EQ(std::vector<E>(events.begin(), events.begin() + start.size()), start);
  EXPECT_EQ(std::vector<E>(events.end() - end.size(), events.end()), end);

  EXPECT_EQ(g_virtual_log.devices_alive, 0);
  EXPECT_EQ(g_virtual_log.chains_alive, 0);
  EXPECT_FALSE(g_virtual_log.mode_changed);
  EXPECT_TRUE(g_virtual_log.cursor_visible);
  EXPECT_EQ(g_calloc_calls, 3);
  EXPECT_EQ(g_frame_main, nullptr);
  EXPECT_EQ(g_startup_failure, nullptr);
  // The hidden cursor was parked on the picture's bottom-left pixel.
  EXPECT_EQ(g_virtual_log.cursor_x, 0);
  EXPECT_EQ(g_virtual_log.cursor_y, 239);
}

TEST_F(ShellTest, FirstPresentedFrameIsBlack) {
  ASSERT_EQ(run(), 0);
  ASSERT_FALSE(screen_.frames.empty());
  const std::vector<uint32_t>& first = screen_.frames[0];
  for (int32_t i = 0; i < kFramePixels; ++i) ASSERT_EQ(first[i], 0u) << "pixel " << i;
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
    EXPECT_TRUE(screen_.frames.empty());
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
    ASSERT_EQ(screen_.frames.size(), 1u);
    EXPECT_EQ(std::memcmp(screen_.frames[0].data(), g_frame_main->pixels, sizeof(FrameBuffer)), 0);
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
    EXPECT_EQ(static_cast<int32_t>(screen_.frames.size()), c.shown);
    // The next frame gets through, restored or not.
    EXPECT_TRUE(display_present(g_frame_main));
    EXPECT_EQ(static_cast<int32_t>(screen_.frames.size()), c.shown + 1);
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

// Messages that arrive during the start-up wait stay queued until the first
// pump after it, whoever pumps first.
TEST_F(ShellTest, MessagesDuringTheWaitAreHandledAtTheFirstPump) {
  struct Wait {
    int32_t ms = 0;
    int32_t dispatched_at_post = -1;
  } wait;
  config_.user = &wait;
  config_.on_frame = nullptr;
  config_.on_wait = [](void* user, int32_t ms) {
    auto* w = static_cast<Wait*>(user);
    w->ms = ms;
    virtual_platform_post(kMessagePaint);
    virtual_platform_post(kMessageClose);
    w->dispatched_at_post = g_virtual_log.dispatch_count;
  };
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(wait.ms, 2000);
  pump_messages();  // the first pump, when no scene has pumped yet
  EXPECT_EQ(g_quit, 1);
  int32_t handled = 0;
  for (int32_t i = wait.dispatched_at_post; i < g_virtual_log.dispatch_count; ++i) {
    const VirtualDispatch& d = g_virtual_log.dispatches[i];
    if (d.message != kMessagePaint && d.message != kMessageClose) continue;
    EXPECT_EQ(d.drains_before, g_virtual_log.drains_at_wait) << "message " << d.message;
    ++handled;
  }
  EXPECT_EQ(handled, 2);
}

// A window destroyed during the run skips whatever remains: no frame is shown
// once the flag is set, and shut-down still runs in full, in order.
TEST_F(ShellTest, DestroyDuringTheRunStillShutsDownInOrder) {
  const VirtualScriptedMessage close_after_first[] = {{1, kMessageClose}};
  config_.messages = close_after_first;
  config_.message_count = 1;
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(screen_.frames_after_quit, 0);
  const std::vector<E> end = {E::kCursorShown, E::kChainRelease, E::kDisplayRelease};
  const std::vector<E> events = log_events();
  ASSERT_GE(events.size(), end.size());
  EXPECT_EQ(std::vector<E>(events.end() - end.size(), events.end()), end);
  EXPECT_EQ(g_virtual_log.devices_alive, 0);
  EXPECT_FALSE(g_virtual_log.mode_changed);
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

}  // namespace
