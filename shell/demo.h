#pragma once
// The run sequence, the quit flag and the message pump.

#include <cstdint>

struct DemoState;
struct Song;

extern int32_t g_quit;  // 0 while the show runs, 1 once it must stop; never reset
extern DemoState* g_demo_state;
extern Song* g_song;

// The show's entry: returns the process exit code, 0 after a run, -1 when
// start-up fails.
int32_t demo_main();

void pump_messages();  // drains the window's queue; called after each presented frame
void hide_cursor();
void show_cursor();

bool music_open();
bool music_start();
bool music_close();
