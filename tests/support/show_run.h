#pragma once
// demo_main in a test process: runs of the show one after another, each
// starting from the same state, and the checks of a finished run's shut-down.

#include <cstdint>

#include "shell/virtual_show.h"

// Runs the show through virtual_show_run (the virtual host and audio device,
// song time moved on by the sound played per frame) and returns its exit code.
// What the run leaves changed in the process is put back afterwards: image 9,
// which building a DemoState turns into frame order in place, and the
// DemoState that a failed start-up leaves behind. The first run of the process
// keeps a copy of image 9, so no DemoState may have been built before it.
int32_t show_run_virtual(const VirtualShow* show);

// demo_main on whatever host and audio device the caller selected, with the
// same clearing before and putting back afterwards.
int32_t show_run_demo_main();

// Checks that shut-down ran in full: the cursor shown, the chain and then the
// display released last (when the host's log still holds the run's end),
// nothing of the display left, no DemoState and no song.
void expect_shut_down();
