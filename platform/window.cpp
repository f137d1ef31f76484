/*
 * Keeps the platform's classes, windows, message queue and cursor count in fixed tables and
 * reaches the host only through g_host. A window takes its procedure from a registered class and
 * counts as in use only once the host has made its native window. The host's event translation
 * posts into one ring queue. window_peek_message pumps the host first, then takes a queued
 * message; only when none is left for the asked window does it hand out a paint for a window with
 * an update region. window_system_reset empties every table, which frees all window slots.
 */
#include "platform/window.h"

#include <cstring>

#include "platform/host.h"

namespace {

// A class name needs room for its terminator, so at most 31 characters fit.
constexpr int32_t kMaxClasses = 8;
constexpr int32_t kMaxWindows = 8;
constexpr int32_t kQueueLength = 256;
constexpr int32_t kClassNameLength = 32;

struct ClassEntry {
  char name[kClassNameLength];
  WindowProc proc;
};

ClassEntry g_classes[kMaxClasses];
int32_t g_class_count = 0;

// Windows live in a fixed table: they are never freed while the process
// runs, and a reset of the platform makes their slots free again.
PlatformWindow g_windows[kMaxWindows];

// One queue for the thread, as the host delivers it: a ring of messages.
WindowMessage g_queue[kQueueLength];
// The head indexes the oldest message, and positions wrap modulo kQueueLength.
int32_t g_queue_head = 0;
int32_t g_queue_count = 0;

int32_t g_cursor_count = 0;

void queue_push(const WindowMessage& message) {
  // A full queue drops the new message and keeps those already queued.
  if (g_queue_count == kQueueLength) return;
  g_queue[(g_queue_head + g_queue_count) % kQueueLength] = message;
  ++g_queue_count;
}

// Removes the first message that `window` (null: any) would receive.
bool queue_take(WindowMessage* message, PlatformWindow* window) {
  // The scan runs in arrival order. A quit message has no window, so a peek for one particular
  // window never takes it.
  for (int32_t i = 0; i < g_queue_count; ++i) {
    const WindowMessage& m = g_queue[(g_queue_head + i) % kQueueLength];
    if (window != nullptr && m.window != window) continue;
    *message = m;
    // Close the gap: the messages behind move up by one.
    for (int32_t j = i; j + 1 < g_queue_count; ++j) {
      // Later entries shift up to keep their order: removing the 2nd of 4 moves the 3rd and 4th up
      // one slot each.
      g_queue[(g_queue_head + j) % kQueueLength] = g_queue[(g_queue_head + j + 1) % kQueueLength];
    }
    --g_queue_count;
    return true;
  }
  return false;
}

const ClassEntry* class_find(const char* name) {
  for (int32_t i = 0; i < g_class_count; ++i) {
    if (std::strcmp(g_classes[i].name, name) == 0) return &g_classes[i];
  }
  return nullptr;
}

}  // namespace

void window_system_reset() {
  std::memset(g_classes, 0, sizeof(g_classes));
  g_class_count = 0;
  std::memset(g_windows, 0, sizeof(g_windows));
  g_queue_head = 0;
  g_queue_count = 0;
  g_cursor_count = 0;
}

PlatformWindow* window_from_native(void* native) {
  for (PlatformWindow& w : g_windows) {
    if (w.in_use && w.native == native) return &w;
  }
  return nullptr;
}

void window_post_to_all(uint32_t message) {
  // window_post_message skips slots that are free or destroyed, so only live windows receive the
  // message.
  for (PlatformWindow& w : g_windows) window_post_message(&w, message, 0, 0);
}

bool window_register_class(const WindowClass* window_class) {
  if (window_class == nullptr || window_class->name == nullptr || window_class->proc == nullptr) {
    return false;
  }
  if (std::strlen(window_class->name) >= kClassNameLength) return false;
  // A name that is already registered is refused, not replaced.
  if (class_find(window_class->name) != nullptr || g_class_count == kMaxClasses) return false;
  ClassEntry& entry = g_classes[g_class_count++];
  std::strcpy(entry.name, window_class->name);
  entry.proc = window_class->proc;
  return true;
}

PlatformWindow* window_create(const char* class_name, const char* title) {
  const ClassEntry* entry = class_find(class_name);
  if (entry == nullptr) return nullptr;
  for (PlatformWindow& w : g_windows) {
    if (w.in_use) continue;
    // The slot is cleared so nothing of an earlier window survives. class_name points into the
    // class table, not at a copy.
    w = PlatformWindow{};
    w.proc = entry->proc;
    w.class_name = entry->name;
    // On a host failure the slot stays free for the next create.
    if (!g_host->window_create(&w, title)) return nullptr;
    w.in_use = true;
    w.update_pending = true;  // a new window has everything to paint
    return &w;
  }
  return nullptr;
}

void window_show(PlatformWindow* window) {
  if (window == nullptr || window->destroyed) return;
  g_host->window_show(window);
}

bool window_peek_message(WindowMessage* message, PlatformWindow* window) {
  g_host->events_poll();
  if (queue_take(message, window)) {
    g_host->message_taken(message);
    return true;
  }
  // Nothing queued: a window with an update region asks to be painted.
  for (PlatformWindow& w : g_windows) {
    // Paints are made up here rather than queued, so they repeat until validated and never crowd
    // out queued messages.
    if (!w.in_use || w.destroyed || !w.update_pending) continue;
    if (window != nullptr && &w != window) continue;
    *message = WindowMessage{&w, kMessagePaint, 0, 0};
    g_host->message_taken(message);
    return true;
  }
  // The host also hears of an empty peek, as a null message.
  g_host->message_taken(nullptr);
  return false;
}

int64_t window_dispatch_message(const WindowMessage* message) {
  PlatformWindow* w = message->window;
  // A message peeked before its window was destroyed is ignored and yields 0.
  if (w == nullptr || !w->in_use || w->destroyed) return 0;
  return w->proc(w, message->message, message->wparam, message->lparam);
}

int64_t window_default_proc(PlatformWindow* window, uint32_t message, uint64_t, int64_t) {
  switch (message) {
    case kMessageClose: window_destroy(window); break;
    case kMessagePaint: window_validate(window); break;
    default: break;
  }
  return 0;
}

void window_destroy(PlatformWindow* window) {
  if (window == nullptr || !window->in_use || window->destroyed) return;
  // The Win32 host clears native before destroying, so the native window's last messages take the
  // default path.
  g_host->window_destroy(window);
  // The procedure hears of it while the window still exists, then it is gone.
  window->proc(window, kMessageDestroy, 0, 0);
  // Set only after the procedure has run, so any message it posted during kMessageDestroy is
  // dropped by the loop below.
  window->destroyed = true;
  window->update_pending = false;
  // Whatever was still queued for it has nowhere to go.
  WindowMessage dropped;
  while (queue_take(&dropped, window)) {
  }
}

void window_post_quit(int32_t exit_code) {
  queue_push(WindowMessage{nullptr, kMessageQuit, static_cast<uint64_t>(exit_code), 0});
}

void window_post_message(PlatformWindow* window, uint32_t message, uint64_t wparam,
                         int64_t lparam) {
  if (window == nullptr || !window->in_use || window->destroyed) return;
  queue_push(WindowMessage{window, message, wparam, lparam});
}

void window_invalidate(PlatformWindow* window) {
  if (window != nullptr && window->in_use && !window->destroyed) window->update_pending = true;
}

bool window_has_update_region(const PlatformWindow* window) {
  return window != nullptr && window->update_pending;
}

void window_validate(PlatformWindow* window) {
  if (window != nullptr) window->update_pending = false;
}

bool window_is_destroyed(const PlatformWindow* window) {
  return window == nullptr || window->destroyed;
}

int32_t cursor_show(bool show) {
  const bool was_visible = g_cursor_count >= 0;
  g_cursor_count += show ? 1 : -1;
  const bool visible = g_cursor_count >= 0;
  // The host is called only when the count crosses between -1 and 0: from 0, a hide gives -1 and
  // hides the cursor, a second hide gives -2 and no call.
  if (visible != was_visible) g_host->cursor_set_visible(visible);
  return g_cursor_count;
}

void cursor_set_position(int32_t x, int32_t y) {
  g_host->cursor_set_position(x, y);
}
