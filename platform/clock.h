#pragma once
// Sleeping and a monotonic millisecond clock.

#include <cstdint>

void platform_sleep_ms(int32_t ms);
uint64_t platform_now_ms();  // monotonic, from an arbitrary start
