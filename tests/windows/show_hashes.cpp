// Prints a hash of every frame the show presents on the virtual host, on the
// clock of pictures (the same frames on every machine): its number and the
// FNV-1a hash of its pixel words, a line each. Built for Linux and for
// Windows; the Windows test compares the two outputs, so that a picture the
// Windows build draws differently is found without a screen.
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "render/frame.h"
#include "shell/virtual_show.h"

namespace {

void frame_print(void*, int32_t number, const uint8_t* pixels, int32_t pitch) {
  uint64_t hash = 0xCBF29CE484222325ull;
  for (int32_t row = 0; row < kFrameHeight; ++row) {
    uint32_t words[kFrameWidth];
    std::memcpy(words, pixels + static_cast<ptrdiff_t>(row) * pitch, sizeof words);
    for (const uint32_t word : words) {
      hash ^= word;
      hash *= 0x100000001B3ull;
    }
  }
  std::printf("%06d %016" PRIx64 "\n", number, hash);
}

}  // namespace

int main() {
  VirtualShow show{};
  show.on_frame = frame_print;
  return virtual_show_run(&show) == 0 ? 0 : 1;
}
