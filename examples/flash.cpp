// A window whose colour flashes with the music: white on every row, or, with
// an instrument number, red whenever a row starts that instrument on any
// channel. The sync a demo needs: read the position each frame and draw.
//
//   flash song.xm [INSTRUMENT]
#include <SDL.h>

#include <cstdio>
#include <cstdlib>

#include "player/quandrel_player.h"

namespace {

constexpr int kRate = 44100;

// Whether the row that position names starts instrument on any channel.
bool row_starts(const quandrel_song* song, const quandrel_position& at, int instrument) {
  quandrel_song_info info{};
  quandrel_song_info_get(song, &info);
  for (int channel = 0; channel < info.channels; ++channel) {
    quandrel_cell cell{};
    if (quandrel_cell_get(song, at.pattern, at.row, channel, &cell) && cell.note >= 1 &&
        cell.note <= 96 && cell.instrument == instrument)
      return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: flash MODULE.xm [INSTRUMENT]\n");
    return 2;
  }
  const int instrument = argc == 3 ? std::atoi(argv[2]) : 0;
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "flash: %s\n", SDL_GetError());
    return 1;
  }
  SDL_Window* window =
      SDL_CreateWindow("flash", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 640, 480, 0);
  SDL_Renderer* renderer =
      window ? SDL_CreateRenderer(window, -1, SDL_RENDERER_PRESENTVSYNC) : nullptr;
  quandrel_use_files();
  // A short ring: what is heard follows what is mixed by about 60 ms.
  quandrel_song* song = nullptr;
  if (renderer == nullptr || !quandrel_open_device(kRate, 40) ||
      (song = quandrel_load(argv[1])) == nullptr) {
    std::fprintf(stderr, "flash: %s\n", renderer ? quandrel_error() : SDL_GetError());
    quandrel_close();
    SDL_Quit();
    return 1;
  }
  quandrel_play(song, 1);
  int brightness = 0;
  int last_row = -1;
  for (bool running = true; running;) {
    SDL_Event event;
    while (SDL_PollEvent(&event))
      if (event.type == SDL_QUIT) running = false;
    quandrel_position at{};
    quandrel_position_get(song, &at);
    if (at.ended) running = false;
    const int row = at.order * 256 + at.row;
    if (row != last_row && at.time_ms > 0) {
      if (instrument == 0 || row_starts(song, at, instrument)) brightness = 255;
      last_row = row;
    }
    const Uint8 level = Uint8(brightness);
    SDL_SetRenderDrawColor(renderer, level, instrument ? 0 : level, instrument ? 0 : level, 255);
    SDL_RenderClear(renderer);
    SDL_RenderPresent(renderer);
    SDL_Delay(10);  // with the renderer's vsync, about one picture a refresh
    brightness = brightness > 24 ? brightness - 24 : 0;
  }
  quandrel_free(song);
  quandrel_close();
  SDL_DestroyRenderer(renderer);
  SDL_DestroyWindow(window);
  SDL_Quit();
  return 0;
}
