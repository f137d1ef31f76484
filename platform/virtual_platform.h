#pragma once
// A host without a screen: windows, display and cursor kept in memory, every
// presented frame handed to a callback, events and failures scripted by the
// caller. Tests and the capture tool run the show on it.

#include <cstdint>

#include "platform/display_device.h"

// A step at which the host refuses, to exercise the failure paths.
enum class VirtualFailure : int32_t {
  kNone,
  kWindow,            // no window can be created
  kDriver,            // no display device
  kCooperativeLevel,  // the exclusive mode is refused
  kMode,              // the picture mode is not available
  kSurface,           // the flipping chain cannot be made
  kBackBuffer,        // the back buffer cannot be found
};

// A message posted to every live window once `after_frame` frames have been
// shown (0: as soon as the window exists).
struct VirtualScriptedMessage {
  int32_t after_frame;
  uint32_t message;
};

// Zero means default throughout.
struct VirtualPlatformConfig {
  int32_t back_buffer_pitch;  // bytes per row of the back buffer; 0: 1280
  VirtualFailure failure;
  const VirtualScriptedMessage* messages;
  int32_t message_count;
  // Results of the first flips, in order; every later flip succeeds.
  const FlipResult* flip_results;
  int32_t flip_result_count;
  // Called for every frame that reaches the screen with the back buffer as it
  // was written: 240 rows of 320 pixels, `pitch` bytes apart.
  void (*on_frame)(void* user, const uint8_t* pixels, int32_t pitch);
  // Called in place of the start-up wait; null: the wait takes no time.
  void (*on_wait)(void* user, int32_t ms);
  void* user;
};

// What happened on the host, in order, for tests to compare.
enum class VirtualEvent : uint8_t {
  kWindowCreate,
  kWindowShow,
  kWindowDestroy,
  kDisplayCreate,
  kExclusive,
  kModeSet,
  kChainCreate,
  kBackFound,
  kFrameShown,
  kSurfaceRestore,
  kWait,
  kCursorHidden,
  kCursorShown,
  kCursorMoved,
  kChainRelease,
  kDisplayRelease,  // gives the exclusive mode and the desktop's mode back
};

struct VirtualDispatch {
  uint32_t message;
  int32_t drains_before;  // how many times the queue had been found empty by then
};

constexpr int32_t kVirtualLogLength = 512;

struct VirtualPlatformLog {
  VirtualEvent events[kVirtualLogLength];
  int32_t event_count;
  int32_t frames_shown;
  int32_t flips;                                  // every flip call, including the failed ones
  int32_t drains;                                 // peeks that found nothing
  int32_t drains_at_wait;                         // drains when the start-up wait began
  VirtualDispatch dispatches[kVirtualLogLength];  // messages peeked out of the queue
  int32_t dispatch_count;
  int32_t cursor_x;
  int32_t cursor_y;
  bool cursor_visible;
  int32_t devices_alive;
  int32_t chains_alive;
  bool mode_changed;  // the picture mode is in force (set and not yet given back)
};

extern VirtualPlatformLog g_virtual_log;

// Selects the virtual host with this configuration (copied; the arrays it
// points to must outlive the run), clears the log and forgets every window,
// class and queued message.
void platform_use_virtual(const VirtualPlatformConfig* config);
// Posts a message to every live window, e.g. from the wait callback.
void virtual_platform_post(uint32_t message);
