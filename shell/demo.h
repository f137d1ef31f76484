#pragma once
// The run sequence, the quit flag and the message pump.

#include <cstdint>

struct DemoState;
struct Song;
struct PlatformWindow;

extern int32_t g_quit;  // 0 while the show runs, 1 once it must stop; never reset
extern DemoState* g_demo_state;
extern Song* g_song;
extern PlatformWindow* g_window;  // the demo window; null until created

// What failed when demo_main returns -1, in words for the one line the
// process prints ("no display available"); null after a good start-up.
extern const char* g_startup_failure;
// The host's own explanation of that failure, "" when it has none.
extern const char* g_startup_detail;

// The show's entry: returns the process exit code, 0 after a run, -1 when
// start-up fails.
int32_t demo_main();

void register_demo_class();
PlatformWindow* demo_window_create();  // the class's window, titled "Quandrel"
int64_t demo_window_proc(PlatformWindow* window, uint32_t message, uint64_t wparam, int64_t lparam);
void pump_messages();  // drains the window's queue; called after each presented frame
void hide_cursor();
void show_cursor();

bool music_open();
bool music_start();
bool music_close();
