// Golden audio: hashes of the sound the show plays and of the first seconds
// of a few real modules rendered by the player. Two runs that agree with each
// other can still both be wrong; these hold the sound itself, so a change to
// the mixer, the ramps, the tick timing or the loader that moves one sample
// shows here. They guard the sound path as the golden frames guard the
// pictures.
//
//   QUANDREL_UPDATE_GOLDEN=1  prints a new table to paste below, and passes.

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "player/audio_output.h"
#include "player/file_stream.h"
#include "player/player.h"
#include "stage/music.h"
#include "tests/support/show_run.h"

namespace {

struct GoldenAudio {
  const char* source;  // "show", or a module of the shared folder
  int32_t seconds;     // of a module, rendered from its start at kMusicMixRate
  uint64_t frames;     // stereo frames hashed
  uint64_t hash;       // FNV-1a over the little-endian 16-bit samples
};

// clang-format off
const GoldenAudio kGoldenAudio[] = {
    {"show", 0, 3264870, 0xd02b667004c0ee5b},
    {"roadblas.xm", 20, 882000, 0x34779c9d430fa215},
    {"ZALZA_-_Tekilla_groove.xm", 20, 882000, 0x9db031ed14f3cbe8},
    {"dontyou.xm", 20, 882000, 0xc1a032bc9106a869},
    {"MRHPx-HBTN_LUCiFER.xm", 20, 882000, 0xad48678373902784},
    {"xyce-dans_la_rue.xm", 20, 882000, 0x6d199499f7170349},
    {"JUHO_-_Ihana_paiva.xm", 20, 882000, 0xfcab437ffb3b4fe5},
};
// clang-format on

struct AudioHash {
  uint64_t hash = 0xcbf29ce484222325u;
  uint64_t frames = 0;

  void add(const int16_t* pcm, int64_t frames_added) {
    for (int64_t i = 0; i < 2 * frames_added; ++i) {
      const auto value = static_cast<uint16_t>(pcm[i]);
      hash = (hash ^ (value & 0xFFu)) * 0x100000001b3u;
      hash = (hash ^ (value >> 8)) * 0x100000001b3u;
    }
    frames += static_cast<uint64_t>(frames_added);
  }
};

// The show as the capture tool plays it: every sample the virtual device
// played from the black first frame to the end.
AudioHash show_audio_hash() {
  AudioHash sum;
  VirtualShow show{};
  show.user = &sum;
  show.on_audio = [](void* user, const int16_t* pcm, int32_t frames) {
    static_cast<AudioHash*>(user)->add(pcm, frames);
  };
  EXPECT_EQ(show_run_virtual(&show), 0);
  return sum;
}

// A module's first seconds, rendered without a device.
bool module_audio_hash(const std::string& file, int32_t seconds, AudioHash* sum) {
  file_stream_install();
  if (!player_open_offline(kMusicMixRate)) return false;
  Song* song = song_load(file.c_str(), nullptr);
  const bool loaded = song != nullptr && song_play(song);
  std::vector<int16_t> pcm(2 * 4096);
  for (int64_t left = int64_t{seconds} * kMusicMixRate; loaded && left > 0;) {
    const auto frames = static_cast<int32_t>(std::min<int64_t>(left, 4096));
    if (!player_render(pcm.data(), frames)) break;
    sum->add(pcm.data(), frames);
    left -= frames;
  }
  song_free(song);
  player_close();
  return loaded;
}

TEST(GoldenAudio, TheShowAndTheModulesSoundAsRecorded) {
  const bool updating = std::getenv("QUANDREL_UPDATE_GOLDEN") != nullptr;
  std::vector<AudioHash> sums(std::size(kGoldenAudio));
  std::vector<bool> present(std::size(kGoldenAudio), true);
  for (size_t i = 0; i < std::size(kGoldenAudio); ++i) {
    const GoldenAudio& g = kGoldenAudio[i];
    if (std::string(g.source) == "show") {
      sums[i] = show_audio_hash();
      continue;
    }
    const std::string file = std::string(QUANDREL_XM_DIR) + "/" + g.source;
    present[i] = std::filesystem::exists(file);
    if (present[i]) {
      EXPECT_TRUE(module_audio_hash(file, g.seconds, &sums[i])) << file;
    }
  }
  if (updating) {
    std::printf("const GoldenAudio kGoldenAudio[] = {\n");
    for (size_t i = 0; i < std::size(kGoldenAudio); ++i) {
      std::printf("    {\"%s\", %d, %" PRIu64 ", 0x%016" PRIx64 "},\n", kGoldenAudio[i].source,
                  kGoldenAudio[i].seconds, sums[i].frames, sums[i].hash);
    }
    std::printf("};\n");
    return;
  }
  for (size_t i = 0; i < std::size(kGoldenAudio); ++i) {
    const GoldenAudio& g = kGoldenAudio[i];
    if (!present[i]) {
      std::printf("skipped %s: not in %s\n", g.source, QUANDREL_XM_DIR);
      continue;
    }
    EXPECT_EQ(sums[i].frames, g.frames) << g.source;
    EXPECT_EQ(sums[i].hash, g.hash)
        << g.source << ": hash 0x" << std::hex << sums[i].hash << ", recorded 0x" << g.hash;
  }
}

}  // namespace
