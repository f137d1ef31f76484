#pragma once
// Helpers of the loader tests: load a module from bytes (song_check, in
// player/song.h, tells what the replay relies on in a loaded song).

#include <cstdint>
#include <string>
#include <vector>

#include "player/memory_stream.h"
#include "player/player.h"

inline Song* song_load_bytes(const std::vector<uint8_t>& bytes, SampleLoader loader = nullptr) {
  memory_stream_install(bytes.data(), int32_t(bytes.size()));
  return song_load("module", loader);
}
