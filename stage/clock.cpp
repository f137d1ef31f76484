#include "stage/clock.h"

#include "player/player.h"
#include "stage/music.h"

int32_t g_clock_last_ms = 0;
float g_frame_step = 0.0f;

bool clock_start() {
  const int32_t t = song_time_ms(g_song);
  g_clock_last_ms = t;
  return t != -1;
}

double clock_step() {
  const int32_t t = song_time_ms(g_song);
  // Both readings become doubles before the subtraction: it cannot overflow.
  // 0.06 = 60 / 1000: a step of 1 is 1/60 s of song time.
  const double step = (static_cast<double>(t) - static_cast<double>(g_clock_last_ms)) * 0.06;
  g_clock_last_ms = t;
  return step;
}
