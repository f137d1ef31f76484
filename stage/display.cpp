#include "stage/display.h"

#include <cstdlib>
#include <cstring>

#include "platform/display_device.h"
#include "platform/platform.h"
#include "stage/demo_window.h"
#include "stage/startup_failure.h"

FrameBuffer* g_frame_main = nullptr;
FrameBuffer* g_layer_a = nullptr;
FrameBuffer* g_layer_b = nullptr;
void* (*g_frame_buffer_calloc)(size_t count, size_t size) = std::calloc;

namespace {

DisplayDevice* g_display_device = nullptr;
Surface* g_primary = nullptr;  // the front of the flipping chain
Surface* g_back = nullptr;     // belongs to the chain: never released on its own
SurfaceLock g_surface_lock;    // filled by every lock: the first pixel and the row pitch

constexpr int32_t kRowBytes = kFrameWidth * 4;
constexpr int32_t kBitsPerPixel = 32;

// Notes what failed, with the host's own words while they are fresh.
bool open_failed(const char* what, bool from_host) {
  return startup_failed(what, from_host ? platform_error() : nullptr);
}

FrameBuffer* frame_buffer_allocate() {
  return static_cast<FrameBuffer*>(g_frame_buffer_calloc(1, sizeof(FrameBuffer)));
}

}  // namespace

// Each step leaves what it made in place when a later one fails:
// display_close releases it.
bool display_open() {
  if (g_window == nullptr) return open_failed("no display available", true);
  g_display_device = display_device_create();
  if (g_display_device == nullptr) return open_failed("no display available", true);
  if (!display_device_set_exclusive(g_display_device, g_window)) {
    return open_failed("the display could not be taken for full screen", true);
  }
  if (!display_device_set_mode(g_display_device, kFrameWidth, kFrameHeight, kBitsPerPixel)) {
    return open_failed("the display has no 320x240 mode with 32-bit pixels", true);
  }
  g_primary = display_device_create_flip_chain(g_display_device);
  if (g_primary == nullptr) return open_failed("the display surfaces could not be created", true);
  g_back = surface_get_back_buffer(g_primary);
  if (g_back == nullptr) return open_failed("the display's back buffer could not be found", true);
  g_frame_main = frame_buffer_allocate();
  if (g_frame_main == nullptr) return open_failed("out of memory for the frame buffers", false);
  g_layer_a = frame_buffer_allocate();
  if (g_layer_a == nullptr) return open_failed("out of memory for the frame buffers", false);
  g_layer_b = frame_buffer_allocate();
  if (g_layer_b == nullptr) return open_failed("out of memory for the frame buffers", false);
  return true;
}

bool display_present(const FrameBuffer* frame) {
  // A surface that cannot be locked (lost, for one) drops the frame; only a
  // flip that reports the loss restores it.
  if (!surface_lock(g_back, &g_surface_lock)) return false;
  // Rows follow the surface's pitch; bytes of a row past the picture stay untouched.
  for (int32_t row = 0; row < kFrameHeight; ++row) {
    std::memcpy(g_surface_lock.pixels + static_cast<ptrdiff_t>(row) * g_surface_lock.pitch,
                frame->pixels + row * kFrameWidth, kRowBytes);
  }
  if (!surface_unlock(g_back, g_surface_lock.pixels)) return false;
  for (;;) {
    const FlipResult result = surface_flip(g_primary);
    if (result == FlipResult::kStillDrawing) continue;  // busy retry, no sleep
    // Lost: one restore, whatever it says; this frame is not shown.
    if (result == FlipResult::kSurfaceLost) surface_restore(g_primary);
    break;
  }
  return true;
}

void display_close() {
  if (g_display_device != nullptr) {
    if (g_primary != nullptr) {
      surface_release(g_primary);
      g_primary = nullptr;
    }
    // Gives up the exclusive mode and puts the desktop's mode back.
    display_device_release(g_display_device);
    g_display_device = nullptr;
  }
  g_back = nullptr;
  std::free(g_frame_main);
  std::free(g_layer_a);
  std::free(g_layer_b);
  g_frame_main = nullptr;
  g_layer_a = nullptr;
  g_layer_b = nullptr;
}
