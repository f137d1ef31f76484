#pragma once
// The run sequence: the show from its window to its last scene.

#include <cstdint>

struct DemoState;

extern DemoState* g_demo_state;  // the pictures and tables of a run; null outside one

// The show's entry: returns the process exit code, 0 after a run, -1 when
// start-up fails (g_startup_failure says why).
int32_t demo_main();
