#pragma once
// Inside the platform layer: the records behind the window and display handles
// and the table of operations each host (SDL2 or Win32, virtual) provides. The front
// functions in window.cpp and display_device.cpp keep the bookkeeping that is
// the same for every host (classes, the message queue, the cursor count,
// the release of a chain) and call the host only for the real work.

#include <cstdint>

#include "platform/display_device.h"
#include "platform/window.h"

struct PlatformWindow {
  bool in_use;
  WindowProc proc;
  bool destroyed;
  bool update_pending;
  void* native;            // the host's own window, if it has one
  const char* class_name;  // the registered class it was made of
};

struct DisplayDevice {
  PlatformWindow* window;  // set by the exclusive mode
  Surface* chain;          // the primary surface, while it exists
};

struct Surface {
  DisplayDevice* device;
  Surface* back;  // on the primary: its back buffer
  bool is_back;
  bool lost;
  void* native;
};

struct HostOps {
  bool (*window_create)(PlatformWindow* window, const char* title);
  void (*window_show)(PlatformWindow* window);
  void (*window_destroy)(PlatformWindow* window);
  void (*events_poll)();  // turns the host's pending events into queued messages
  void (*message_taken)(const WindowMessage* message);  // after each peek; null when none
  void (*cursor_set_visible)(bool visible);
  void (*cursor_set_position)(int32_t x, int32_t y);
  void (*wait_ms)(int32_t ms);
  bool (*display_create)(DisplayDevice* device);
  bool (*display_set_exclusive)(DisplayDevice* device, PlatformWindow* window);
  bool (*display_set_mode)(DisplayDevice* device, int32_t width, int32_t height, int32_t bits);
  bool (*chain_create)(DisplayDevice* device, Surface* primary, Surface* back);
  bool (*chain_find_back)(Surface* primary);
  bool (*surface_lock)(Surface* surface, SurfaceLock* lock);
  bool (*surface_unlock)(Surface* surface);
  FlipResult (*surface_flip)(Surface* primary);
  bool (*surface_restore)(Surface* surface);
  void (*chain_release)(Surface* primary);
  void (*display_release)(DisplayDevice* device);
  void (*shutdown)();
  const char* (*error)();
};

extern const HostOps* g_host;
extern const HostOps kSdlHost;
extern const HostOps kVirtualHost;
#ifdef _WIN32
extern const HostOps kWin32Host;
#endif

// Forgets every window, class, queued message and the cursor count.
void window_system_reset();
// Posts a message to every live window.
void window_post_to_all(uint32_t message);
// Finds the window a host window belongs to; null when none does.
PlatformWindow* window_from_native(void* native);
