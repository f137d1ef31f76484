/*
 * Implements the host table in memory. Each operation records an event in g_virtual_log and
 * refuses at the configured failure step. Only the back buffer gets memory, filled with a padding
 * byte. Flips consume scripted results, hand the back buffer to on_frame and post messages
 * scripted for the new frame count. platform_use_virtual installs all this before a run.
 */
#include "platform/virtual_platform.h"

#include <cstdlib>
#include <cstring>

#include "platform/host.h"

VirtualPlatformLog g_virtual_log;

namespace {

constexpr int32_t kRowBytes = 320 * 4;
constexpr int32_t kRows = 240;
// Bytes of a back-buffer row past the picture start with this value, so a
// test can see that nothing wrote there.
constexpr uint8_t kPaddingByte = 0xA5;

VirtualPlatformConfig g_config;
// Index of the next scripted flip result; platform_use_virtual resets it.
int32_t g_flip_index = 0;

// Events past kVirtualLogLength are dropped, so event_count stops at 512.
void log_event(VirtualEvent event) {
  if (g_virtual_log.event_count < kVirtualLogLength) {
    g_virtual_log.events[g_virtual_log.event_count++] = event;
  }
}

// A configured pitch of 0 or less means 320 pixels of 4 bytes, which is 1280.
int32_t back_pitch() {
  return g_config.back_buffer_pitch > 0 ? g_config.back_buffer_pitch : kRowBytes;
}

// Every message whose after_frame equals the count is posted, in array order; a count that is
// never reached posts nothing.
void post_scripted(int32_t frames_shown) {
  for (int32_t i = 0; i < g_config.message_count; ++i) {
    if (g_config.messages[i].after_frame == frames_shown) {
      virtual_platform_post(g_config.messages[i].message);
    }
  }
}

bool virtual_window_create(PlatformWindow* window, const char*) {
  if (g_config.failure == VirtualFailure::kWindow) return false;
  log_event(VirtualEvent::kWindowCreate);
  window->native = nullptr;
  // The window is not yet in the table when this runs; scripted messages for
  // "no frame yet" are posted when it is shown.
  return true;
}

void virtual_window_show(PlatformWindow*) {
  log_event(VirtualEvent::kWindowShow);
  post_scripted(0);
}

void virtual_window_destroy(PlatformWindow*) {
  log_event(VirtualEvent::kWindowDestroy);
}

void virtual_events_poll() {}

// A null message is a peek that found the queue empty and is counted as a drain. Any other message
// is recorded with the drains so far, so tests see how many empty peeks came before it.
void virtual_message_taken(const WindowMessage* message) {
  if (message == nullptr) {
    ++g_virtual_log.drains;
    return;
  }
  if (g_virtual_log.dispatch_count < kVirtualLogLength) {
    g_virtual_log.dispatches[g_virtual_log.dispatch_count++] =
        VirtualDispatch{message->message, g_virtual_log.drains};
  }
}

void virtual_cursor_set_visible(bool visible) {
  g_virtual_log.cursor_visible = visible;
  log_event(visible ? VirtualEvent::kCursorShown : VirtualEvent::kCursorHidden);
}

void virtual_cursor_set_position(int32_t x, int32_t y) {
  g_virtual_log.cursor_x = x;
  g_virtual_log.cursor_y = y;
  log_event(VirtualEvent::kCursorMoved);
}

void virtual_wait_ms(int32_t ms) {
  g_virtual_log.drains_at_wait = g_virtual_log.drains;
  log_event(VirtualEvent::kWait);
  if (g_config.on_wait != nullptr) g_config.on_wait(g_config.user, ms);
}

bool virtual_display_create(DisplayDevice*) {
  if (g_config.failure == VirtualFailure::kDriver) return false;
  ++g_virtual_log.devices_alive;
  log_event(VirtualEvent::kDisplayCreate);
  return true;
}

bool virtual_display_set_exclusive(DisplayDevice*, PlatformWindow*) {
  if (g_config.failure == VirtualFailure::kCooperativeLevel) return false;
  log_event(VirtualEvent::kExclusive);
  return true;
}

bool virtual_display_set_mode(DisplayDevice*, int32_t width, int32_t height, int32_t bits) {
  if (g_config.failure == VirtualFailure::kMode) return false;
  // Only 320x240 at 32 bits is accepted, the size the back buffer is made for.
  if (width != 320 || height != 240 || bits != 32) return false;
  g_virtual_log.mode_changed = true;
  log_event(VirtualEvent::kModeSet);
  return true;
}

bool virtual_chain_create(DisplayDevice*, Surface*, Surface* back) {
  if (g_config.failure == VirtualFailure::kSurface) return false;
  // With pitch 1280 this is 1280 * 240 = 307200 bytes; with a wider pitch, each row's bytes past
  // 1280 keep the padding value.
  const size_t bytes = static_cast<size_t>(back_pitch()) * kRows;
  auto* memory = static_cast<uint8_t*>(std::malloc(bytes));
  if (memory == nullptr) return false;
  std::memset(memory, kPaddingByte, bytes);
  back->native = memory;
  ++g_virtual_log.chains_alive;
  log_event(VirtualEvent::kChainCreate);
  return true;
}

bool virtual_chain_find_back(Surface*) {
  if (g_config.failure == VirtualFailure::kBackBuffer) return false;
  log_event(VirtualEvent::kBackFound);
  return true;
}

bool virtual_surface_lock(Surface* surface, SurfaceLock* lock) {
  // Only the back buffer of a device that still holds a chain can be locked, and it hands out the
  // chain's own memory.
  if (!surface->is_back || surface->device->chain == nullptr) return false;
  // A lost chain cannot be written until it is restored.
  if (surface->device->chain->lost) return false;
  lock->pixels = static_cast<uint8_t*>(surface->native);
  lock->pitch = back_pitch();
  return true;
}

bool virtual_surface_unlock(Surface*) {
  return true;
}

// Every call counts as a flip. A chain already lost returns kSurfaceLost without using a script
// entry. A scripted kSurfaceLost also marks the chain lost, so later flips keep failing until a
// restore. Once the script runs out, each flip shows a frame.
FlipResult virtual_surface_flip(Surface* primary) {
  ++g_virtual_log.flips;
  if (primary->lost) return FlipResult::kSurfaceLost;
  if (g_flip_index < g_config.flip_result_count) {
    const FlipResult result = g_config.flip_results[g_flip_index++];
    if (result == FlipResult::kSurfaceLost) primary->lost = true;
    if (result != FlipResult::kOk) return result;
  }
  ++g_virtual_log.frames_shown;
  log_event(VirtualEvent::kFrameShown);
  // on_frame runs after frames_shown has risen, and messages scripted for that count follow it.
  if (g_config.on_frame != nullptr) {
    g_config.on_frame(g_config.user, static_cast<const uint8_t*>(primary->back->native),
                      back_pitch());
  }
  post_scripted(g_virtual_log.frames_shown);
  return FlipResult::kOk;
}

bool virtual_surface_restore(Surface* surface) {
  Surface* primary = surface->is_back ? surface->device->chain : surface;
  // The lost flag is cleared on the primary whichever surface was passed, and the call always
  // reports success.
  primary->lost = false;
  log_event(VirtualEvent::kSurfaceRestore);
  return true;
}

void virtual_chain_release(Surface* primary) {
  // The primary holds no memory; only the back buffer's allocation is freed.
  std::free(primary->back->native);
  primary->back->native = nullptr;
  --g_virtual_log.chains_alive;
  log_event(VirtualEvent::kChainRelease);
}

void virtual_display_release(DisplayDevice*) {
  --g_virtual_log.devices_alive;
  g_virtual_log.mode_changed = false;
  log_event(VirtualEvent::kDisplayRelease);
}

void virtual_shutdown() {}

const char* virtual_error() {
  return "";
}

}  // namespace

const HostOps kVirtualHost = {
    .window_create = virtual_window_create,
    .window_show = virtual_window_show,
    .window_destroy = virtual_window_destroy,
    .events_poll = virtual_events_poll,
    .message_taken = virtual_message_taken,
    .cursor_set_visible = virtual_cursor_set_visible,
    .cursor_set_position = virtual_cursor_set_position,
    .wait_ms = virtual_wait_ms,
    .display_create = virtual_display_create,
    .display_set_exclusive = virtual_display_set_exclusive,
    .display_set_mode = virtual_display_set_mode,
    .chain_create = virtual_chain_create,
    .chain_find_back = virtual_chain_find_back,
    .surface_lock = virtual_surface_lock,
    .surface_unlock = virtual_surface_unlock,
    .surface_flip = virtual_surface_flip,
    .surface_restore = virtual_surface_restore,
    .chain_release = virtual_chain_release,
    .display_release = virtual_display_release,
    .shutdown = virtual_shutdown,
    .error = virtual_error,
};

void platform_use_virtual(const VirtualPlatformConfig* config) {
  // A null config means every field is zero: default pitch, no failure, no script.
  g_config = config != nullptr ? *config : VirtualPlatformConfig{};
  g_flip_index = 0;
  g_virtual_log = VirtualPlatformLog{};
  g_virtual_log.cursor_visible = true;
  g_host = &kVirtualHost;
  // Clearing the window system last starts the run with no windows, classes, queued messages or
  // cursor count.
  window_system_reset();
}

void virtual_platform_post(uint32_t message) {
  window_post_to_all(message);
}
