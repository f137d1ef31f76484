/* Plays a module through the sound device, once through, and ends.
 *
 *   play song.xm
 */
#define _POSIX_C_SOURCE 199309L

#include <stdio.h>

#include "player/quandrel_player.h"

#ifdef _WIN32
#include <windows.h>
static void sleep_ms(int ms) {
  Sleep((DWORD)ms);
}
#else
#include <time.h>
static void sleep_ms(int ms) {
  struct timespec t;
  t.tv_sec = ms / 1000;
  t.tv_nsec = (long)(ms % 1000) * 1000000L;
  nanosleep(&t, NULL);
}
#endif

int main(int argc, char** argv) {
  quandrel_song* song;
  quandrel_position at;
  if (argc != 2) {
    fprintf(stderr, "usage: play MODULE.xm\n");
    return 2;
  }
  quandrel_use_files();
  if (!quandrel_open_device(44100, 100)) {
    fprintf(stderr, "play: %s\n", quandrel_error());
    return 1;
  }
  song = quandrel_load(argv[1]);
  if (song == NULL) {
    fprintf(stderr, "play: %s\n", quandrel_error());
    quandrel_close();
    return 1;
  }
  quandrel_play(song, 1);
  do {
    sleep_ms(50);
    quandrel_position_get(song, &at);
  } while (!at.ended);
  /* The end has been mixed; let the device play what it still holds. */
  sleep_ms(quandrel_latency_frames() * 1000 / 44100 + 50);
  quandrel_free(song);
  quandrel_close();
  return 0;
}
