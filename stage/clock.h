#pragma once
// The scene clock: song time turned into frame steps of 1/60 s.

#include <cstdint>

extern int32_t g_clock_last_ms;
extern float g_frame_step;  // the step of the frame being drawn, single precision

bool clock_start();
double clock_step();
