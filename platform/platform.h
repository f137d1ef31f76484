#pragma once
// Which host the window, display and cursor operations talk to. The real one
// (SDL2) is the default; the virtual one (virtual_platform.h) serves tests and
// the capture tool.

#include <cstdint>

// Releases what the host still holds (the SDL library); call before the process ends.
void platform_shutdown();
// The main thread's start-up wait: the host's sleep, or the virtual host's hook.
void platform_wait_ms(int32_t ms);
// The host's last error in words, for the one line printed when start-up fails
// ("" when there is nothing to add).
const char* platform_error();
