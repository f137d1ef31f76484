#pragma once
// Times and the progress bar as both command-line tools print them.

#include <cstdint>
#include <string>

// "m:ss", or "h:mm:ss" from an hour on; whole seconds, truncated.
std::string play_time_text(double seconds);
// "m:ss.mmm": milliseconds, truncated.
std::string play_time_text_ms(double seconds);

// A bar of `width` cells between brackets, filled by fraction 0..1.
std::string play_progress_bar(double fraction, int32_t width);

// The terminal's width in columns, or 80 when it cannot be told.
int32_t play_terminal_columns(int fd);
