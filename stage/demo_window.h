#pragma once
// The demo window: its class and procedure, the pump that drains its queue
// after every presented frame, the cursor hidden while the show runs, and the
// quit flag that a destroyed window (or the last scene) sets.

#include <cstdint>

struct PlatformWindow;

extern int32_t g_quit;            // 0 while the show runs, 1 once it must stop; never reset
extern PlatformWindow* g_window;  // the demo window; null until created

void register_demo_class();
PlatformWindow* demo_window_create();  // the class's window, titled "Quandrel"; null on failure
int64_t demo_window_proc(PlatformWindow* window, uint32_t message, uint64_t wparam, int64_t lparam);
void pump_messages();  // drains the window's queue; called after each presented frame
void hide_cursor();
void show_cursor();
