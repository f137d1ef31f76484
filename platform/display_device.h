#pragma once
// The host's display in our own terms: a device that takes a window's screen
// into exclusive mode, a picture mode, and a flipping chain of a primary
// surface with one back buffer that is locked for writing with a row pitch.

#include <cstdint>

struct PlatformWindow;
struct DisplayDevice;
struct Surface;

// What a lock hands out: the first pixel of the surface and the distance in
// bytes from one row to the next (at least the row's width in bytes).
struct SurfaceLock {
  uint8_t* pixels;
  int32_t pitch;
};

enum class FlipResult : int32_t {
  kOk,            // the back buffer is now on screen
  kSurfaceLost,   // the surfaces lost their memory; restore them, the frame is gone
  kStillDrawing,  // the previous flip has not finished; try again
  kError,         // any other failure
};

DisplayDevice* display_device_create();  // the default display; null when there is none
bool display_device_set_exclusive(DisplayDevice* device, PlatformWindow* window);
bool display_device_set_mode(DisplayDevice* device, int32_t width, int32_t height,
                             int32_t bits_per_pixel);
// A primary surface with one back buffer, in the mode set before; null on failure.
Surface* display_device_create_flip_chain(DisplayDevice* device);
// Releases the device with whatever chain it still holds, gives up the
// exclusive mode and puts the desktop's mode back.
void display_device_release(DisplayDevice* device);

Surface* surface_get_back_buffer(Surface* primary);  // null on failure
bool surface_lock(Surface* surface, SurfaceLock* lock);
bool surface_unlock(Surface* surface, uint8_t* pixels);
FlipResult surface_flip(Surface* primary);
bool surface_restore(Surface* surface);
void surface_release(Surface* primary);  // the whole chain; the back buffer goes with it
