#pragma once
// The host's windows, their message queue and the mouse cursor, in our own
// terms. A window belongs to a registered class whose procedure receives every
// message dispatched to it; closing a window destroys it, and the destroy
// notification reaches the procedure before the window is gone.

#include <cstdint>

struct PlatformWindow;

// Messages a window procedure can receive.
enum : uint32_t {
  kMessageNone = 0,
  kMessageDestroy = 1,  // the window is being destroyed; sent once, straight to the procedure
  kMessagePaint = 2,    // some of the window needs drawing; repeats until validated
  kMessageClose = 3,    // a close request (window manager, terminal interrupt)
  kMessageQuit = 4,     // posted by window_post_quit; never dispatched to a window
  kMessageKeyDown = 5,  // wparam: the host's key code
  kMessageKeyUp = 6,
};

using WindowProc = int64_t (*)(PlatformWindow* window, uint32_t message, uint64_t wparam,
                               int64_t lparam);

struct WindowClass {
  const char* name;
  WindowProc proc;
};

struct WindowMessage {
  PlatformWindow* window;  // null for kMessageQuit
  uint32_t message;
  uint64_t wparam;
  int64_t lparam;
};

// Registers a class under its name (copied); false when the name is taken or
// the table is full.
bool window_register_class(const WindowClass* window_class);

// A hidden window of a registered class with the given title; null when the
// class is unknown or the host has no windows to give.
PlatformWindow* window_create(const char* class_name, const char* title);
void window_show(PlatformWindow* window);

// Removes the first queued message for `window` (any window when null) into
// `message` and returns true; false when there is none. A window with an
// update region yields kMessagePaint once nothing else is queued for it.
bool window_peek_message(WindowMessage* message, PlatformWindow* window);
int64_t window_dispatch_message(const WindowMessage* message);
// The default handling: kMessageClose destroys the window, kMessagePaint
// validates the update region, everything else is ignored. Returns 0.
int64_t window_default_proc(PlatformWindow* window, uint32_t message, uint64_t wparam,
                            int64_t lparam);
void window_destroy(PlatformWindow* window);
void window_post_quit(int32_t exit_code);

// Queues a message for a live window (for the host's event translation and
// for tests); dropped when the window is destroyed or the queue is full.
void window_post_message(PlatformWindow* window, uint32_t message, uint64_t wparam, int64_t lparam);
void window_invalidate(PlatformWindow* window);  // marks the whole window for repainting
bool window_has_update_region(const PlatformWindow* window);
void window_validate(PlatformWindow* window);  // empties the update region, drawing nothing
bool window_is_destroyed(const PlatformWindow* window);

// The cursor keeps a display count that starts at 0: each call adds 1 (show)
// or subtracts 1 (hide) and returns the new count; the cursor is visible while
// the count is 0 or more.
int32_t cursor_show(bool show);
// Moves the cursor to a pixel of the 320x240 picture.
void cursor_set_position(int32_t x, int32_t y);
