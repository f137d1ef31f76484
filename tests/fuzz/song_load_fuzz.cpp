// libFuzzer target: any byte sequence given to song_load through the memory
// stream either loads or is refused, without reading or writing outside a
// block and without leaking. Built and run by scripts/fuzz.sh.
#include <cstddef>
#include <cstdint>

#include "player/memory_stream.h"
#include "player/player.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > size_t(INT32_MAX)) return 0;
  memory_stream_install(data, int32_t(size));
  Song* song = song_load("fuzz", nullptr);
  if (song) song_free(song);
  return 0;
}
