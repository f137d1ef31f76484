/* The player's C header as a C99 program sees it: every type used once. */
#include "player/quandrel_player.h"

int main(void) {
  quandrel_song_info info;
  quandrel_position position;
  quandrel_cell cell;
  quandrel_interpolation mode = QUANDREL_INTERPOLATION_SINC;
  quandrel_stream_open_fn open = 0;
  (void)info;
  (void)position;
  (void)cell;
  (void)mode;
  (void)open;
  return 0;
}
