// libFuzzer target: any byte sequence given to song_load through the memory
// stream (XM, MOD or S3M, whichever the bytes say) either loads or is refused, without reading or
// writing outside a block and without leaking. A song that loads must hold everything the replay
// takes for granted (song_check), and must play: its first seconds are rendered, at a low rate to
// keep the runs quick, with each interpolation. Built and run by scripts/fuzz.sh.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "player/memory_stream.h"
#include "player/player.h"

namespace {

constexpr int32_t kRate = 8000;
constexpr int32_t kSeconds = 3;
constexpr int32_t kChunk = 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > size_t(INT32_MAX)) return 0;
  memory_stream_install(data, int32_t(size));
  // Opened once the stream callbacks are there; kept for every later input.
  static const bool open = player_open_offline(kRate);
  if (!open) std::abort();
  Song* song = song_load("fuzz", nullptr);
  if (song == nullptr) return 0;
  const std::string broken = song_check(*song);
  if (!broken.empty()) {
    std::fprintf(stderr, "song_check: %s\n", broken.c_str());
    std::abort();
  }
  // Each interpolation in turn, chosen by the input's size, so that the
  // windowed ones read around every kind of loop a file can declare.
  player_set_interpolation(static_cast<Interpolation>(size % 4));
  if (song_play(song)) {
    static int16_t pcm[2 * kChunk];
    for (int32_t done = 0; done < kRate * kSeconds; done += kChunk) player_render(pcm, kChunk);
  }
  song_free(song);
  return 0;
}
