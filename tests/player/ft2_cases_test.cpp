// The FastTracker 2 behaviour cases, played with the ft2 replay profile:
// what can be told without a listener. Cases that must stay silent stay
// silent; cases that play a reference on one side and the quirk on the
// other sound alike on both sides (loudness every 100 ms); each first pass
// lasts what FastTracker 2 plays, within a tick; and where ours agrees with
// FastTracker 2 tick by tick, each tick's level on each side stays within
// 3 dB of ft2render's (FastTracker 2 as ft2-clone re-creates it; its levels
// are stored beside this file, written by bench/play/ft2_judge.py levels) on
// 90 % of the ticks, as the per-tick judge counts them. The table names
// every case of the folder, with what is held for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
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
  kTicks = 8,   // each tick's level as ft2render's (tests/player/ft2render)
};

struct Ft2Case {
  const char* name;
  int32_t length_ms;  // FastTracker 2's first pass
  uint8_t hold;
};

// Lengths as FastTracker 2 plays them (libopenmpt agrees on every one). Cases
// without kSides have no reference side, or ours differ between the sides;
// those are judged by ear or against a peer (bench/play/ft2_agreement.sh).
// Cases without kTicks differ from ft2render's levels (the note says where);
// ArpSlide_old, ArpeggioClamp and VibratoDouble hold their levels but differ
// in pitch, which this test does not look at (bench/play/ft2_judge.py does).
const Ft2Case kCases[] = {
    {"3xx-no-old-samp-noft", 1920, kLength | kSides | kTicks},
    {"3xxins", 3840, kLength | kTicks},
    {"ArpSlide_old", 1992, kLength | kSides | kTicks},
    {"ArpeggioClamp", 781, kLength | kSides | kTicks},
    {"AutoVibratoSweepKeyOff", 4959, kLength | kSides | kTicks},
    {"DelayCombination", 360, kLength | kSilent | kTicks},
    {"E90", 3720, kLength | kSilent | kTicks},
    {"EnvOff", 937, kLength | kTicks},
    {"FineVol-LinkMem", 1440, kLength | kSilent | kTicks},
    {"FreqWraparound", 5760, kLength},  // ours differs: the frequency wraparound
    {"GlobalVolume", 937, kLength | kTicks},
    {"NoteLimit", 2880, kLength | kSides | kTicks},
    {"NoteOff", 1920, kLength | kSides | kTicks},
    {"NoteOffFade", 480, kLength | kSilent | kTicks},
    {"NoteOffInstrChange", 3427, kLength | kSides | kTicks},
    {"Off-Porta", 1803, kLength | kSides | kTicks},
    {"OffsetRange", 360, kLength | kTicks},
    {"PanMemory2", 1920, kLength | kTicks},
    {"PanSlideMem", 480, kLength | kSilent | kTicks},
    {"PanSustainRelease", 3840, kLength | kTicks},
    {"PatLoop-Infinite", 720, kLength | kTicks},  // loops for ever: the pass ends at the repeat
    {"PatLoop-Nested", 28080, kLength | kSides | kTicks},
    {"PatLoop-Various", 2160, kLength | kTicks},
    {"PatternDelay-NoteDelay", 7968, kLength | kSides | kTicks},
    {"PatternDelaysRetrig", 1312, kLength | kSides | kTicks},
    {"Porta-LinkMem", 9000, kLength | kTicks},
    {"Porta-Pickup", 1680, kLength | kTicks},
    {"PortaJustStoppedNote", 480, kLength | kSides | kTicks},
    {"RetrigFade", 3840, kLength | kSides | kTicks},
    {"SampleChange", 2570, kLength | kTicks},
    {"SetEnvPos", 1920, kLength | kTicks},
    {"TremoloVibrato", 7680, kLength | kTicks},
    {"Tremor", 7500, kLength | kSides | kTicks},
    {"TremorRecover", 720, kLength | kTicks},
    {"VibratoDouble", 3750, kLength | kSides | kTicks},
    {"VolColDelay", 1440, kLength | kTicks},
    {"delay2", 960, kLength | kTicks},
    {"delaycut", 3840, kLength | kSides | kTicks},
    {"finetune", 6000, kLength | kSides | kTicks},
    {"keyoff+instr", 38399, kLength | kTicks},
    {"pathead", 1920, kLength | kTicks},
    {"porta-offset", 4800, kLength | kSides | kTicks},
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

// ft2render's levels of a case: dB per tick and side.
struct Ft2Levels {
  int32_t tick_frames = 0;
  std::vector<double> left;
  std::vector<double> right;
};

Ft2Levels ft2_levels(const std::string& name) {
  Ft2Levels levels;
  std::ifstream in(std::string(QUANDREL_FT2RENDER_LEVELS_DIR) + "/" + name + ".levels");
  int64_t pass_frames = 0;
  if (!(in >> pass_frames >> levels.tick_frames)) return levels;
  int32_t left = 0;
  int32_t right = 0;
  while (in >> left >> right) {
    levels.left.push_back(left / 10.0);
    levels.right.push_back(right / 10.0);
  }
  return levels;
}

// One side's level over each tick, in dB of full scale, floored at -90.
std::vector<double> tick_levels(const std::vector<int16_t>& pcm, int side, int32_t tick_frames) {
  std::vector<double> out;
  const size_t frames = pcm.size() / 2;
  const size_t tick = static_cast<size_t>(tick_frames);
  for (size_t start = 0; start + tick <= frames; start += tick) {
    double sum = 0.0;
    for (size_t i = start; i < start + tick; ++i) {
      const double v = pcm[2 * i + static_cast<size_t>(side)] / 32768.0;
      sum += v * v;
    }
    out.push_back(std::max(10.0 * std::log10(sum / static_cast<double>(tick) + 1e-12), -90.0));
  }
  return out;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const size_t half = values.size() / 2;
  return values.size() % 2 != 0 ? values[half] : (values[half - 1] + values[half]) / 2.0;
}

// The share of ticks loud on either side (above -50 dB) whose levels agree:
// within 3 dB once the median difference (the players' overall gain) is
// taken out, or stepping by more than 6 dB the same way on both (an onset
// or an ending, where the ramps differ).
double tick_level_share(const std::vector<double>& ours, const std::vector<double>& reference) {
  const size_t n = std::min(ours.size(), reference.size());
  std::vector<double> differences;
  for (size_t i = 0; i < n; ++i) {
    if (ours[i] > -50.0 && reference[i] > -50.0) differences.push_back(ours[i] - reference[i]);
  }
  const double offset = median(differences);
  int32_t loud = 0;
  int32_t agree = 0;
  for (size_t i = 0; i < n; ++i) {
    const bool a = ours[i] > -50.0;
    const bool b = reference[i] > -50.0;
    if (!a && !b) continue;
    ++loud;
    const double step_a = i == 0 ? 0.0 : ours[i] - ours[i - 1];
    const double step_b = i == 0 ? 0.0 : reference[i] - reference[i - 1];
    const bool same_edge = (step_a > 6 && step_b > 6) || (step_a < -6 && step_b < -6);
    if ((a && b && std::abs(ours[i] - offset - reference[i]) <= 3.0) || same_edge) ++agree;
  }
  return loud == 0 ? 1.0 : static_cast<double>(agree) / loud;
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
    std::vector<int16_t> block_pcm(2 * static_cast<size_t>(block));
    for (int guard = 0; guard < 60 * kRate / block && !song_pass_state().finished; ++guard) {
      player_render(block_pcm.data(), block);
      pcm.insert(pcm.end(), block_pcm.begin(), block_pcm.end());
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
  if ((c.hold & (kSilent | kSides | kTicks)) == 0) return;
  const std::vector<int16_t> pcm = render();
  if ((c.hold & kTicks) != 0) {
    const Ft2Levels reference = ft2_levels(c.name);
    ASSERT_FALSE(reference.left.empty()) << "no ft2render levels for " << c.name;
    EXPECT_GE(tick_level_share(tick_levels(pcm, 0, reference.tick_frames), reference.left), 0.9);
    EXPECT_GE(tick_level_share(tick_levels(pcm, 1, reference.tick_frames), reference.right), 0.9);
  }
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
