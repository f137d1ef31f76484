/*
 * Holds the shared part of a display device and its two-surface flip chain, and hands each real
 * operation to g_host. A device is zeroed with calloc and kept only if the host accepts it. The
 * screen mode can change only after set_exclusive has recorded a live window. A device holds at
 * most one chain: a primary surface linked to one back surface. surface_release frees both and
 * clears the device's chain, so a new chain can then be made. Releasing the device releases its
 * chain first.
 */
#include "platform/display_device.h"

#include <cstdlib>

#include "platform/host.h"

DisplayDevice* display_device_create() {
  auto* device = static_cast<DisplayDevice*>(std::calloc(1, sizeof(DisplayDevice)));
  if (device == nullptr) return nullptr;
  if (!g_host->display_create(device)) {
    std::free(device);
    return nullptr;
  }
  return device;
}

bool display_device_set_exclusive(DisplayDevice* device, PlatformWindow* window) {
  // A destroyed window is refused before the host sees it, and device->window is set only when the
  // host agrees.
  if (window == nullptr || window->destroyed) return false;
  if (!g_host->display_set_exclusive(device, window)) return false;
  device->window = window;
  return true;
}

bool display_device_set_mode(DisplayDevice* device, int32_t width, int32_t height,
                             int32_t bits_per_pixel) {
  // Only the exclusive owner of the screen may change its mode.
  if (device->window == nullptr) return false;
  return g_host->display_set_mode(device, width, height, bits_per_pixel);
}

Surface* display_device_create_flip_chain(DisplayDevice* device) {
  // A second chain is refused while one exists, so a device never owns two primaries.
  if (device->chain != nullptr) return nullptr;
  auto* primary = static_cast<Surface*>(std::calloc(1, sizeof(Surface)));
  auto* back = static_cast<Surface*>(std::calloc(1, sizeof(Surface)));
  if (primary == nullptr || back == nullptr) {
    std::free(primary);
    std::free(back);
    return nullptr;
  }
  primary->device = device;
  back->device = device;
  back->is_back = true;
  // When the host refuses, both surfaces are freed and device->chain stays null, leaving the
  // device as it was.
  if (!g_host->chain_create(device, primary, back)) {
    std::free(primary);
    std::free(back);
    return nullptr;
  }
  primary->back = back;
  device->chain = primary;
  return primary;
}

void display_device_release(DisplayDevice* device) {
  if (device == nullptr) return;
  if (device->chain != nullptr) surface_release(device->chain);
  g_host->display_release(device);
  std::free(device);
}

Surface* surface_get_back_buffer(Surface* primary) {
  if (primary == nullptr || primary->back == nullptr) return nullptr;
  if (!g_host->chain_find_back(primary)) return nullptr;
  return primary->back;
}

bool surface_lock(Surface* surface, SurfaceLock* lock) {
  return surface != nullptr && g_host->surface_lock(surface, lock);
}

bool surface_unlock(Surface* surface, uint8_t*) {
  return surface != nullptr && g_host->surface_unlock(surface);
}

FlipResult surface_flip(Surface* primary) {
  // Only the primary flips: a back surface, marked by is_back, gives kError without reaching the
  // host.
  if (primary == nullptr || primary->is_back) return FlipResult::kError;
  return g_host->surface_flip(primary);
}

bool surface_restore(Surface* surface) {
  return surface != nullptr && g_host->surface_restore(surface);
}

void surface_release(Surface* primary) {
  if (primary == nullptr) return;
  g_host->chain_release(primary);
  // Clearing the device's link lets display_device_create_flip_chain build a new chain, and stops
  // display_device_release from freeing this one twice.
  primary->device->chain = nullptr;
  std::free(primary->back);
  std::free(primary);
}
