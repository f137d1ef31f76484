// The FastTracker 2 behaviour cases, played with the ft2 replay profile:
// what can be told without a listener. Cases that must stay silent stay
// silent; cases that play a reference on one side and the quirk on the
// other sound alike on both sides (loudness every 100 ms); each first pass
// lasts what FastTracker 2 plays, within a tick. The table names every case
// of the folder, with what is held for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "player/file_stream.h"
#include "player/player.h"

namespace {

constexpr int32_t kRate = 44100;
constexpr int32_t kWindow = kRate / 10;  // 100 ms

enum Hold : uint8_t {
  kLength = 1,  // the pass lasts length_ms, within a tick
  kSilent = 2,  // no 100 ms window above -50 dBFS
  kSides = 4,   // left and right loudness within 2.5 dB on average
};

struct Ft2Case {
  const char* name;
  int32_t length_ms;  // FastTracker 2's first pass
  uint8_t hold;
};

// Lengths as FastTracker 2 plays them (libopenmpt agrees on every one). Cases
// without kSides have no reference side, or ours differ between the sides;
// those are judged by ear or against a peer (bench/play/ft2_agreement.sh).
const Ft2Case kCases[] = {
    {"3xx-no-old-samp-noft", 1920, kLength | kSides},
    {"3xxins", 3840, kLength},
    {"ArpSlide_old", 1992, kLength | kSides},
    {"ArpeggioClamp", 781, kLength | kSides},
    {"AutoVibratoSweepKeyOff", 4959, kLength | kSides},
    {"DelayCombination", 360, kLength | kSilent},
    {"E90", 3720, kLength | kSilent},
    {"EnvOff", 937, kLength},
    {"FineVol-LinkMem", 1440, kLength | kSilent},
    {"FreqWraparound", 5760, kLength},
    {"GlobalVolume", 937, kLength},
    {"NoteLimit", 2880, kLength | kSides},
    {"NoteOff", 1920, kLength | kSides},
    {"NoteOffFade", 480, kLength | kSilent},
    {"NoteOffInstrChange", 3427, kLength | kSides},
    {"Off-Porta", 1803, kLength | kSides},
    {"OffsetRange", 360, kLength},
    {"PanMemory2", 1920, kLength},
    {"PanSlideMem", 480, kLength | kSilent},
    {"PanSustainRelease", 3840, kLength},
    {"PatLoop-Infinite", 720, kLength},  // loops for ever: the pass ends at the repeat
    {"PatLoop-Nested", 28080, kLength | kSides},
    {"PatLoop-Various", 2160, kLength},
    {"PatternDelay-NoteDelay", 7968, kLength | kSides},
    {"PatternDelaysRetrig", 1312, kLength | kSides},
    {"Porta-LinkMem", 9000, kLength},
    {"Porta-Pickup", 1680, kLength},
    {"PortaJustStoppedNote", 480, kLength | kSides},
    {"RetrigFade", 3840, kLength | kSides},
    {"SampleChange", 2570, kLength},
    {"SetEnvPos", 1920, kLength},
    {"TremoloVibrato", 7680, kLength},
    {"Tremor", 7500, kLength | kSides},
    {"TremorRecover", 720, kLength},
    {"VibratoDouble", 3750, kLength | kSides},
    {"VolColDelay", 1440, kLength},
    {"delay2", 960, kLength},
    {"delaycut", 3840, kLength | kSides},
    {"finetune", 6000, kLength | kSides},
    {"keyoff+instr", 38399, kLength},
    {"pathead", 1920, kLength},
    {"porta-offset", 4800, kLength | kSides},
};

std::string case_path(const std::string& name) {
  return std::string(QUANDREL_XM_FT2_DIR) + "/" + name + ".xm";
}

// Loudness of one side over each 100 ms window, in dB of full scale.
std::vector<double> loudness(const std::vector<int16_t>& pcm, int side) {
  std::vector<double> out;
  const size_t frames = pcm.size() / 2;
  for (size_t start = 0; start + kWindow <= frames; start += kWindow) {
    double sum = 0.0;
    for (size_t i = start; i < start + kWindow; ++i) {
      const double v = pcm[2 * i + static_cast<size_t>(side)] / 32768.0;
      sum += v * v;
    }
    out.push_back(std::max(10.0 * std::log10(sum / kWindow + 1e-12), -90.0));
  }
  return out;
}

class Ft2CaseTest : public ::testing::TestWithParam<Ft2Case> {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(case_path(GetParam().name))) {
      GTEST_SKIP() << "no " << case_path(GetParam().name);
    }
    file_stream_install();
    ASSERT_TRUE(player_open_offline(kRate));
  }
  void TearDown() override { player_close(); }

  Song* load() {
    Song* song = song_load(case_path(GetParam().name).c_str(), nullptr);
    EXPECT_NE(song, nullptr) << song_load_error();
    if (song != nullptr) song_set_replay_profile(song, &kReplayFt2);
    return song;
  }

  // The first pass, mixed.
  std::vector<int16_t> render() {
    std::vector<int16_t> pcm;
    Song* song = load();
    if (song == nullptr) return pcm;
    song_play(song);
    song_pass_begin(song, 1);
    const int32_t block = player_block_frames();
    std::vector<int16_t> part(2 * static_cast<size_t>(block));
    for (int guard = 0; guard < 60 * kRate / block && !song_pass_state().finished; ++guard) {
      player_render(part.data(), block);
      pcm.insert(pcm.end(), part.begin(), part.end());
    }
    pcm.resize(std::min(pcm.size(), 2 * static_cast<size_t>(song_pass_state().end_frame)));
    song_stop(song);
    song_free(song);
    return pcm;
  }
};

TEST_P(Ft2CaseTest, PlaysAsFastTracker2) {
  const Ft2Case& c = GetParam();
  if ((c.hold & kLength) != 0) {
    Song* song = load();
    ASSERT_NE(song, nullptr);
    const SongLength length = song_measure(song, 1, 120 * kRate);
    song_free(song);
    EXPECT_TRUE(length.ended);
    const double ms = 1000.0 * static_cast<double>(length.frames) / kRate;
    EXPECT_NEAR(ms, c.length_ms, 21.0);  // a tick at 125 BPM is 20 ms
  }
  if ((c.hold & (kSilent | kSides)) == 0) return;
  const std::vector<int16_t> pcm = render();
  const std::vector<double> left = loudness(pcm, 0);
  const std::vector<double> right = loudness(pcm, 1);
  ASSERT_FALSE(left.empty());
  if ((c.hold & kSilent) != 0) {
    EXPECT_LT(*std::max_element(left.begin(), left.end()), -50.0);
    EXPECT_LT(*std::max_element(right.begin(), right.end()), -50.0);
  }
  if ((c.hold & kSides) != 0) {
    double sum = 0.0;
    int windows = 0;
    for (size_t i = 0; i < left.size(); ++i) {
      if (left[i] < -60.0 && right[i] < -60.0) continue;
      sum += std::abs(left[i] - right[i]);
      ++windows;
    }
    ASSERT_GT(windows, 0) << "nothing audible";
    EXPECT_LT(sum / windows, 2.5);
  }
}

INSTANTIATE_TEST_SUITE_P(Folder, Ft2CaseTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Ft2Case>& param_info) {
                           std::string name = param_info.param.name;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

// Every case in the folder has its line in the table.
TEST(Ft2CaseFolder, EveryCaseIsInTheTable) {
  std::error_code error;
  std::set<std::string> named;
  for (const Ft2Case& c : kCases) named.insert(c.name);
  int found = 0;
  for (const auto& entry : std::filesystem::directory_iterator(QUANDREL_XM_FT2_DIR, error)) {
    if (entry.path().extension() != ".xm") continue;
    ++found;
    EXPECT_EQ(named.count(entry.path().stem().string()), 1u) << entry.path();
  }
  if (found == 0) GTEST_SKIP() << "no cases in " << QUANDREL_XM_FT2_DIR;
}

}  // namespace
