// The switches of the ft2 replay profile, each beside the show's own replay
// on a small song that shows the difference.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/player/replay_fixture.h"

namespace {

using Rows = std::vector<std::pair<int, int>>;

class ProfileTest : public ReplayTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    ReplayTest::SetUp();
    if (ft2()) song_set_replay_profile(&song_, &kReplayFt2);
  }
  static bool ft2() { return GetParam(); }
  // Runs one tick and tells whether voice k restarted during it.
  bool tick_restarts(int k) {
    voice(k).position = 777;
    tick();
    return voice(k).position != 777;
  }
  // The channel's volume as the tick left it for its voice.
  int32_t heard_volume(int k) { return channel(k).volume + channel(k).volume_offset; }
};

TEST_P(ProfileTest, ArpeggioStepOrder) {
  cell(0, 0, 0) = note_cell(kC4, 1, kEffectArpeggio, 0x37);
  play();
  tick();
  std::vector<int32_t> semitones;
  for (int t = 1; t < 6; ++t) {
    tick();
    semitones.push_back(channel(0).period_offset / 64);
  }
  // Speed 6: the show counts 1, 2, 0, 1, 2; the tracker's counter runs down
  // from 5 to 1, so +y comes first.
  const std::vector<int32_t> expected =
      ft2() ? std::vector<int32_t>{7, 3, 0, 7, 3} : std::vector<int32_t>{3, 7, 0, 3, 7};
  EXPECT_EQ(semitones, expected);
}

TEST_P(ProfileTest, PatternLoopRowCarriesIntoTheNextPattern) {
  set_patterns(2, 4);
  set_order({0, 1});
  cell(0, 2, 0) = effect_cell(kEffectExtended, 0x60);
  cell(0, 3, 0) = effect_cell(kEffectExtended, 0x61);
  play();
  const Rows rows = play_rows(8);
  const Rows expected = ft2()
                            ? Rows{{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 2}, {0, 3}, {1, 2}, {1, 3}}
                            : Rows{{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 2}, {0, 3}, {1, 0}, {1, 1}};
  EXPECT_EQ(rows, expected);
}

TEST_P(ProfileTest, PatternLoopAfterABreakSendsItToTheLoopRow) {
  set_patterns(2, 4);
  set_order({0, 1});
  cell(0, 1, 1) = effect_cell(kEffectExtended, 0x60);
  cell(0, 2, 0) = effect_cell(kEffectPatternBreak, 0x00);
  cell(0, 2, 1) = effect_cell(kEffectExtended, 0x61);
  play();
  const Rows rows = play_rows(4);
  const Rows expected =
      ft2() ? Rows{{0, 0}, {0, 1}, {0, 2}, {1, 1}} : Rows{{0, 0}, {0, 1}, {0, 2}, {1, 0}};
  EXPECT_EQ(rows, expected);
}

// The later ticks of a row whose pattern loop jumps back read that row's
// own cells: channel 1's volume slide beside channel 0's E61 acts.
TEST_P(ProfileTest, PatternLoopRowPlaysItsOwnTicks) {
  set_patterns(1, 4);
  cell(0, 0, 1) = note_cell(kC4, 1, kEffectSetVolume, 40);
  cell(0, 1, 0) = effect_cell(kEffectExtended, 0x61);
  cell(0, 1, 1) = effect_cell(kEffectVolumeSlide, 0x02);
  play();
  ticks(6);
  ticks(6);
  EXPECT_EQ(channel(1).volume, 30);  // five ticks of slide down 2
  EXPECT_EQ(play_rows(1), (Rows{{0, 0}}));
}

// An instrument number alone before a channel's first note starts the
// placeholder's envelopes, not the named instrument's: a later note of that
// instrument without a number of its own finds its volume envelope
// unstarted, at 0, and stays silent in the tracker.
TEST_P(ProfileTest, VolumeEnvelopeNotStartedBeforeTheFirstNote) {
  Instrument& ins = instruments_[0];
  ins.volume_type = 1;
  ins.volume_points = 2;
  ins.volume_envelope[0] = {0, 64};
  ins.volume_envelope[1] = {100, 64};
  cell(0, 0, 0) = note_cell(0, 1, kEffectSetVolume, 40);
  cell(0, 1, 0) = note_cell(kC4, 0);
  play();
  ticks(6);
  ticks(3);
  EXPECT_EQ(voice(0).volume == 0, ft2());
}

TEST_P(ProfileTest, SpeedZero) {
  cell(0, 0, 0) = effect_cell(kEffectSetSpeed, 0);
  play();
  tick();
  EXPECT_EQ(song_.speed, ft2() ? 6 : 0);
}

TEST_P(ProfileTest, FineVolumeSlideMemories) {
  cell(0, 0, 0) = note_cell(kC4, 1, kEffectExtended, 0xA2);  // 48 + 2
  cell(0, 1, 0) = effect_cell(kEffectExtended, 0xB0);        // shared memory: -2; apart: none
  cell(0, 2, 0) = effect_cell(kEffectExtended, 0xB3);
  cell(0, 3, 0) = effect_cell(kEffectExtended, 0xA0);  // up by EAx's memory
  play();
  std::vector<int32_t> volumes;
  for (int r = 0; r < 4; ++r) {
    ticks(6);
    volumes.push_back(channel(0).volume);
  }
  const std::vector<int32_t> expected =
      ft2() ? std::vector<int32_t>{50, 50, 47, 49} : std::vector<int32_t>{50, 48, 45, 48};
  EXPECT_EQ(volumes, expected);
}

TEST_P(ProfileTest, FinePortaMemory) {
  cell(0, 0, 0) = note_cell(kC4, 1, kEffectExtended, 0x12);
  cell(0, 1, 0) = effect_cell(kEffectExtended, 0x10);
  play();
  ticks(6);
  const int32_t after_first = channel(0).period;
  ticks(6);
  EXPECT_EQ(after_first - channel(0).period, ft2() ? 8 : 0);
}

TEST_P(ProfileTest, E90RestartsAPlayingNote) {
  cell(0, 0, 0) = note_cell(kC4, 1);
  cell(0, 1, 0) = effect_cell(kEffectExtended, 0x90);
  play();
  ticks(6);
  EXPECT_EQ(tick_restarts(0), ft2());
}

TEST_P(ProfileTest, NoteDelayOfZeroPlaysAtOnce) {
  cell(0, 0, 0) = note_cell(kC4, 1, kEffectExtended, 0xD0);
  play();
  tick();
  EXPECT_EQ(voice(0).sample != nullptr, ft2());
}

TEST_P(ProfileTest, NoteDelayInsideAPatternDelayStartsOnEveryRepeat) {
  cell(0, 0, 0) = note_cell(kC4, 1, kEffectExtended, 0xD2);
  cell(0, 0, 1) = effect_cell(kEffectExtended, 0xE1);  // the row twice
  play();
  std::vector<int> restarts;
  for (int t = 0; t < 12; ++t) {
    if (tick_restarts(0)) restarts.push_back(t);
  }
  const std::vector<int> expected = ft2() ? std::vector<int>{2, 8} : std::vector<int>{2};
  EXPECT_EQ(restarts, expected);
}

TEST_P(ProfileTest, DelayedNoteKeepsVolumeWithoutAnInstrument) {
  cell(0, 0, 0) = note_cell(kC4, 1, kEffectSetVolume, 10);
  cell(0, 1, 0) = note_cell(kC4, 0, kEffectExtended, 0xD2);
  play();
  ticks(9);
  EXPECT_EQ(channel(0).volume, ft2() ? 10 : 48);
}

TEST_P(ProfileTest, KeyOffOnItsTick) {
  cell(0, 0, 0) = note_cell(kC4, 1, kEffectKeyOff, 3);
  play();
  std::vector<int> off;
  for (int t = 0; t < 6; ++t) {
    tick();
    off.push_back(channel(0).key_off);
  }
  const std::vector<int> expected =
      ft2() ? std::vector<int>{0, 0, 0, 1, 1, 1} : std::vector<int>{1, 1, 1, 1, 1, 1};
  EXPECT_EQ(off, expected);
}

TEST_P(ProfileTest, KeyOffBesideANoteDelay) {
  cell(0, 0, 0) = note_cell(kC4, 1);
  cell(0, 1, 0) = note_cell(kCellKeyOff, 0, kEffectExtended, 0xD3);
  cell(0, 0, 1) = note_cell(kC4, 2);
  cell(0, 1, 1) = note_cell(kCellKeyOff, 0, kEffectExtended, 0xD3);
  Instrument& ins = instruments_[1];  // with a volume envelope
  ins.volume_type = 1;
  ins.volume_points = 2;
  ins.volume_envelope[0] = {0, 64};
  ins.volume_envelope[1] = {100, 0};
  play();
  ticks(6);
  std::vector<int> heard;
  std::vector<int> envelope_ticks;
  for (int t = 0; t < 6; ++t) {
    tick();
    heard.push_back(voice(0).volume != 0);
    envelope_ticks.push_back(channel(1).volume_env.tick);
  }
  // The show releases on the row, but the delay holds the voice as it was
  // until the note starts again on the delay's tick. The tracker releases on
  // the delay's tick (without a volume envelope the note is cut) and then
  // starts the instrument's envelopes again.
  const std::vector<int> expected =
      ft2() ? std::vector<int>{1, 1, 1, 0, 0, 0} : std::vector<int>{1, 1, 1, 1, 1, 1};
  EXPECT_EQ(heard, expected);
  if (ft2()) {
    EXPECT_LT(envelope_ticks[3], envelope_ticks[2]);
    EXPECT_EQ(channel(1).key_off, 0);
  }
}

TEST_P(ProfileTest, TremoloSwingsTheVolume) {
  cell(0, 0, 0) = note_cell(kC4, 1, kEffectTremolo, 0x8F);
  play();
  tick();
  int32_t lowest = 64;
  int32_t highest = 0;
  for (int t = 1; t < 6; ++t) {
    tick();
    lowest = std::min(lowest, heard_volume(0));
    highest = std::max(highest, heard_volume(0));
  }
  if (ft2()) {
    EXPECT_GT(highest, 48);
    EXPECT_LE(highest, 64);
  } else {
    EXPECT_EQ(lowest, 48);
    EXPECT_EQ(highest, 48);
  }
}

TEST_P(ProfileTest, TremoloSwingStaysUntilTheVolumeIsSet) {
  cell(0, 0, 0) = note_cell(kC4, 1, kEffectTremolo, 0x6F);
  cell(0, 2, 0) = effect_cell(kEffectSetVolume, 40);
  play();
  ticks(6);
  const int32_t swung = heard_volume(0);
  EXPECT_EQ(swung != 48, ft2());
  tick();  // the next row, without the effect
  EXPECT_EQ(heard_volume(0), ft2() ? swung : 48);
  ticks(6);  // Cxx sets the volume: the swing is gone
  EXPECT_EQ(heard_volume(0), 40);
}

TEST_P(ProfileTest, TremorCountsOnLaterTicksFromRowToRow) {
  if (!ft2()) GTEST_SKIP() << "the show's tremor counts from each row's first tick";
  cell(0, 0, 0) = note_cell(kC4, 1, kEffectTremor, 0x00);  // one on, one off
  cell(0, 1, 0) = effect_cell(kEffectTremor, 0x11);        // two on, two off
  play();
  std::vector<int> heard;
  for (int t = 0; t < 12; ++t) {
    tick();
    heard.push_back(heard_volume(0) != 0);
  }
  // The first tick of each row is left as it was; the count runs on across
  // the row boundary.
  EXPECT_EQ(heard, (std::vector<int>{1, 1, 0, 1, 0, 1, 1, 0, 0, 1, 1, 0}));
}

TEST_P(ProfileTest, EnvelopePositionMovesThePanningEnvelope) {
  Instrument& ins = instruments_[0];
  ins.volume_type = 1;
  ins.volume_points = 2;
  ins.volume_envelope[0] = {0, 64};
  ins.volume_envelope[1] = {100, 0};
  ins.panning_points = 2;
  ins.panning_envelope[0] = {0, 0};
  ins.panning_envelope[1] = {100, 64};
  cell(0, 0, 0) = note_cell(kC4, 1, kEffectEnvelopePosition, 50);
  play();
  tick();
  EXPECT_EQ(channel(0).volume_env.value, 32);
  EXPECT_EQ(channel(0).panning_env.tick, ft2() ? 50 : 0);
}

TEST_P(ProfileTest, PanningEnvelopeHeldAtSustainStaysAfterRelease) {
  Instrument& ins = instruments_[0];
  ins.panning_type = 3;  // on, with a sustain point
  ins.panning_points = 3;
  ins.panning_sustain = 1;
  ins.panning_envelope[0] = {0, 32};
  ins.panning_envelope[1] = {2, 0};
  ins.panning_envelope[2] = {4, 64};
  cell(0, 0, 0) = note_cell(kC4, 1);
  cell(0, 1, 0) = note_cell(kCellKeyOff, 0);
  play();
  ticks(6);
  EXPECT_EQ(channel(0).panning_env.value, 0);  // held
  ticks(6);
  EXPECT_EQ(channel(0).panning_env.value, ft2() ? 0 : 64);
}

TEST_P(ProfileTest, RestartFadesTheOldNoteOnASpareVoice) {
  cell(0, 0, 0) = note_cell(kC4, 1);
  cell(0, 1, 0) = note_cell(kC4, 2);
  play();
  ticks(6);
  // As if the mixer had reached the volumes.
  voice(0).current_left = voice(0).left_volume;
  voice(0).current_right = voice(0).right_volume;
  voice(0).position = 500;
  tick();
  int spare = -1;
  for (int i = kChannels; i < kVoiceCount; ++i) {
    if (voice(i).sample != nullptr) spare = i;
  }
  if (!ft2()) {
    EXPECT_EQ(spare, -1);
    EXPECT_NE(voice(0).current_left, 0);
    return;
  }
  ASSERT_NE(spare, -1);
  EXPECT_EQ(voice(spare).sample, &samples_[0]);
  EXPECT_EQ(voice(spare).position, 500u);
  EXPECT_EQ(voice(spare).left_volume, 0);
  EXPECT_EQ(voice(spare).right_volume, 0);
  EXPECT_EQ(voice_channel(&voice(spare)), 0);
  EXPECT_EQ(voice(0).sample, &samples_[1]);
  EXPECT_EQ(voice(0).current_left, 0);  // the new note ramps in from silence
  EXPECT_EQ(voice(0).current_right, 0);
  // Once its fade has run, the spare voice is free again.
  voice(spare).current_left = 0;
  voice(spare).current_right = 0;
  voice(spare).ramp_remaining = 0;
  tick();
  EXPECT_EQ(voice(spare).sample, nullptr);
}

// A channel left of the Gxx hears it when its own volume next changes (as
// FastTracker 2 does); where the profile says so, a channel right of it, or
// the Gxx's own, at once.
TEST_P(ProfileTest, GlobalVolumeReachesChannelsLeftOfItAtTheirNextChange) {
  cell(0, 0, 0) = note_cell(kC4, 1, kEffectSetVolume, 64);
  cell(0, 0, 2) = note_cell(kC4, 1, kEffectSetVolume, 64);
  cell(0, 1, 1) = effect_cell(kEffectSetGlobalVolume, 0x10);  // a quarter
  cell(0, 2, 0) = effect_cell(kEffectSetVolume, 64);
  play();
  ticks(6);
  const int32_t before = voice(0).volume;
  ASSERT_EQ(voice(2).volume, before);
  tick();
  EXPECT_EQ(voice(0).volume, before);
  if (ft2()) {
    EXPECT_EQ(voice(2).volume, (before + 2) / 4);
  }
  ticks(5);
  EXPECT_EQ(voice(0).volume, before);
  tick();  // row 2: C40 on the left channel
  EXPECT_LT(voice(0).volume, before);
  if (ft2()) {
    EXPECT_EQ(voice(0).volume, (before + 2) / 4);
  }
}

TEST_P(ProfileTest, QuietNotesKeepTheirLevel) {
  cell(0, 0, 1) = note_cell(kC4, 1, kEffectSetVolume, 1);
  cell(0, 0, 0) = effect_cell(kEffectSetGlobalVolume, 16);
  play();
  ticks(7);
  // 127.5 / 64 / 4 is below the show's first step; in steps 256 times finer
  // it is 127.5, rounded.
  EXPECT_EQ(voice(1).volume, ft2() ? 128 : 0);
  EXPECT_EQ(voice(1).left_volume != 0, ft2());
}

TEST_P(ProfileTest, PortamentoUpStopsAtTheTrackersLimit) {
  cell(0, 0, 0) = note_cell(kC4, 1, kEffectPortaUp, 0xFF);  // 1020 a tick
  play();
  ticks(6);
  EXPECT_EQ(channel(0).period, ft2() ? 1 : 56);
}

TEST_P(ProfileTest, PortamentoDownWrapsPastSixteenBits) {
  cell(0, 0, 0) = note_cell(kC4, 1, kEffectPortaDown, 0xFF);  // 1020 a tick
  for (int r = 1; r < 12; ++r) cell(0, r, 0) = effect_cell(kEffectPortaDown, 0xFF);
  play();
  std::vector<int32_t> periods;
  for (int t = 0; t < 72; ++t) {
    tick();
    periods.push_back(channel(0).period);
  }
  // The tracker stops at 31999 only when a step lands in 32000..32767; past
  // that the period climbs on and wraps past 65535.
  const bool stopped = std::count(periods.begin(), periods.end(), 31999) > 0;
  const bool wrapped = !std::is_sorted(periods.begin(), periods.end());
  EXPECT_EQ(stopped, ft2());
  EXPECT_EQ(wrapped, ft2());
  EXPECT_EQ(periods.back(), ft2() ? 123 : 4608 + 60 * 1020);
}

// The tracker's frequencies of 16-bit periods: the linear table's octave
// wraps below 0 and above 9216.
TEST(PeriodFrequency16Bit, Table) {
  struct Case {
    int32_t period, offset;
    bool linear;
    int32_t hz;
  };
  const Case cases[] = {
      {4608, 0, true, 8363},         {4608, 64, true, 8860},  // an offset raises the pitch
      {1, 0, true, 534749},          {9216, 0, true, 130},
      {9216 + 768, 0, true, 0},      {0, 0, true, 0},
      {1712, 0, false, 8363},        {0, 0, false, 0},
      {65536 + 4608, 0, true, 8363},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(period_frequency_16bit(c.period, c.offset, c.linear), c.hz)
        << c.period << " " << c.offset << " " << c.linear;
  }
}

TEST_P(ProfileTest, SampleOffsetBesideAPortamentoIsNotKept) {
  cell(0, 0, 0) = note_cell(kC4, 1);
  cell(0, 1, 0) = note_cell(kC4 + 1, 1, kEffectSampleOffset, 0x04, 0xF9);  // Mx beside 9xx
  cell(0, 2, 0) = note_cell(kC4, 1);                                       // no 9xx
  cell(0, 3, 0) = note_cell(kC4, 1, kEffectSampleOffset, 0x00);            // the memory
  play();
  ticks(12);
  voice(0).position = 1999;
  tick();
  EXPECT_EQ(voice(0).position, ft2() ? 0u : 1024u);  // a stale offset for the next note
  ticks(5);
  tick();
  EXPECT_EQ(voice(0).position, ft2() ? 0u : 1024u);
}

TEST_P(ProfileTest, PanLaw) {
  cell(0, 0, 0) = note_cell(kC4, 1, kEffectSetVolume, 64);
  cell(0, 0, 1) = note_cell(kC4, 1, kEffectSetPanning, 0);
  play();
  tick();
  const Voice& centre = voice(0);  // pan 100, the sample's
  const Voice& left = voice(1);
  EXPECT_EQ(left.right_volume, 0);
  // Voice volumes: channel volume 64 gives 127.5 and 48 gives 95.6,
  // truncated, or in steps 256 times finer (32640 and 24480).
  if (ft2()) {
    // Equal power at the tracker's level: a voice hard to one side gets
    // 0.625 of its volume there (a full channel: 0.3125 of full scale).
    EXPECT_EQ(left.left_volume, 15300);
    EXPECT_EQ(centre.left_volume, 15925);  // 32640 * 0.625 sqrt(156 / 256), rounded
    EXPECT_EQ(centre.right_volume, 12750);
  } else {
    EXPECT_EQ(left.left_volume, 95);
    EXPECT_EQ(centre.left_volume, 77);
    EXPECT_EQ(centre.right_volume, 49);
  }
}

TEST_P(ProfileTest, GlissandoSoundsInSemitones) {
  cell(0, 0, 0) = note_cell(kC4, 1, kEffectExtended, 0x31);
  cell(0, 1, 0) = note_cell(kC4 + 4, 0, kEffectTonePorta, 0x04);  // 16 a tick upward
  cell(0, 2, 0) = effect_cell(kEffectExtended, 0x30);             // off again
  cell(0, 3, 0) = effect_cell(kEffectTonePorta, 0x00);
  play();
  ticks(6);
  const int32_t base = channel(0).period;
  std::vector<int32_t> heard;
  for (int t = 0; t < 18; ++t) {
    tick();
    if (t % 6 != 0 && t < 6) heard.push_back(channel(0).period + channel(0).period_offset - base);
  }
  tick();  // row 4: row 3 slid on with glissando off
  heard.push_back(channel(0).period + channel(0).period_offset - base);
  // Half a semitone (32) rounds to the lower note.
  const std::vector<int32_t> expected = ft2() ? std::vector<int32_t>{0, 0, -64, -64, -64, -160}
                                              : std::vector<int32_t>{-16, -32, -48, -64, -80, -160};
  EXPECT_EQ(heard, expected);
}

TEST_P(ProfileTest, VolumeColumnPortamentoSlidesToTheNote) {
  cell(0, 0, 0) = note_cell(kC4, 1);
  cell(0, 1, 0) = note_cell(kC4 + 12, 0, 0, 0, 0xF4);  // Mx: 256 a tick
  play();
  ticks(6);
  tick();
  EXPECT_EQ(channel(0).period, ft2() ? 4608 : 3840);
  tick();
  EXPECT_EQ(channel(0).period, ft2() ? 4352 : 3840);
}

TEST_P(ProfileTest, FinetuneEffectTakesTheNoteBesideIt) {
  cell(0, 0, 0) = note_cell(kC4, 1, kEffectExtended, 0x5C);  // (12 - 8) * 16 = 64: 32 units
  cell(0, 1, 0) = note_cell(kC4, 1);                         // the sample's finetune again
  cell(0, 2, 0) = effect_cell(kEffectExtended, 0x5F);        // without a note
  cell(0, 3, 0) = note_cell(kC4, 1);
  play();
  std::vector<int32_t> periods;
  for (int r = 0; r < 4; ++r) {
    tick();
    periods.push_back(channel(0).period);
    ticks(5);
  }
  // The show writes the nibble into the sample's finetune, for every later note.
  const std::vector<int32_t> expected = ft2() ? std::vector<int32_t>{4576, 4608, 4608, 4608}
                                              : std::vector<int32_t>{4608, 4602, 4602, 4601};
  EXPECT_EQ(periods, expected);
  EXPECT_EQ(samples_[0].finetune, ft2() ? 0 : 15);
}

TEST_P(ProfileTest, MultiRetrigCountsFromRowToRow) {
  cell(0, 0, 0) = note_cell(kC4, 1, kEffectMultiRetrig, 0x04);  // every fourth tick
  cell(0, 1, 0) = effect_cell(kEffectMultiRetrig, 0x00);
  play();
  std::vector<int> restarts;
  for (int t = 0; t < 12; ++t) {
    if (tick_restarts(0)) restarts.push_back(t);
  }
  // The count starts with the note's own tick and runs on across the row.
  const std::vector<int> expected =
      ft2() ? std::vector<int>{0, 3, 7, 11} : std::vector<int>{0, 4, 10};
  EXPECT_EQ(restarts, expected);
}

TEST_P(ProfileTest, MultiRetrigBesideAVolumeKeepsIt) {
  cell(0, 0, 0) = note_cell(kC4, 1, kEffectMultiRetrig, 0x72, 0x50);  // halve every second tick
  cell(0, 0, 1) = note_cell(kC4, 1, kEffectMultiRetrig, 0x72);
  cell(0, 1, 1) = effect_cell(kEffectMultiRetrig, 0x01);  // x stays 7 where the memories are apart
  play();
  ticks(6);
  EXPECT_EQ(channel(0).volume, ft2() ? 64 : 16);
  // Without a volume: 48 halved on ticks 1, 3, 5 (counted from the note's
  // tick) or on ticks 2 and 4.
  EXPECT_EQ(channel(1).volume, ft2() ? 6 : 12);
  ticks(2);
  EXPECT_EQ(channel(1).volume, ft2() ? 1 : 12);
}

TEST_P(ProfileTest, NotesOutOfRangeDoNotPlay) {
  samples_[1].relative_note = 48;  // instrument 2 sounds four octaves up
  cell(0, 0, 0) = note_cell(kC4, 1);
  cell(0, 1, 0) = note_cell(kC4 + 24, 2);  // 72 + 48 = 120: past A#9
  cell(0, 2, 0) = note_cell(kC4 + 22, 2);  // 118: A#9 plays
  play();
  ticks(6);
  EXPECT_EQ(tick_restarts(0), !ft2());
  EXPECT_EQ(channel(0).period, ft2() ? 4608 : 0);
  ticks(5);
  EXPECT_TRUE(tick_restarts(0));
  EXPECT_EQ(channel(0).period, 7680 - 64 * 118);
}

TEST_P(ProfileTest, VolumeColumnSlidesWaitForTheSecondTick) {
  cell(0, 0, 0) = note_cell(kC4, 1, 0, 0, 0x64);  // down 4
  cell(0, 0, 1) = note_cell(kC4, 1, 0, 0, 0xE8);  // pan right 8, from 100
  play();
  tick();
  EXPECT_EQ(channel(0).volume, ft2() ? 48 : 44);
  EXPECT_EQ(channel(1).pan, ft2() ? 100 : 108);
  ticks(5);
  EXPECT_EQ(channel(0).volume, ft2() ? 28 : 24);
  EXPECT_EQ(channel(1).pan, ft2() ? 140 : 148);
}

TEST_P(ProfileTest, VolumeColumnSlideGoesOnBesideANoteDelay) {
  cell(0, 0, 0) = note_cell(kC4, 1);
  cell(0, 1, 0) = note_cell(kC4, 0, kEffectExtended, 0xD2, 0x62);  // down 2 a tick
  play();
  ticks(6);
  std::vector<int32_t> heard;
  for (int t = 0; t < 6; ++t) {
    tick();
    heard.push_back(voice(0).volume);
  }
  // The show holds the voice on the ticks around the delay's; the tracker's
  // slide is heard on every tick after the first.
  if (ft2()) {
    for (size_t t = 1; t < heard.size(); ++t) EXPECT_LT(heard[t], heard[t - 1]) << t;
  } else {
    EXPECT_EQ(heard[3], heard[2]);
    EXPECT_EQ(heard[5], heard[4]);
  }
}

TEST_P(ProfileTest, KeymapEntryPastSixteenPlaysThatSample) {
  // Instrument 1 keeps a 17th and an 18th sample beside its slots; its keymap
  // sends C-4 to the 18th. Other trackers write such files.
  Sample* more[2] = {&g_dummy_sample, &samples_[1]};
  Instrument& ins = instruments_[0];
  ins.more_samples = more;
  ins.more_sample_count = 2;
  ins.keymap[kC4 - 1] = 17;
  ins.keymap[kC4] = 18;  // past the samples kept
  cell(0, 0, 0) = note_cell(kC4, 1);
  cell(0, 1, 0) = note_cell(kC4 + 1, 1);
  play();
  tick();
  EXPECT_EQ(voice(0).sample == &samples_[1], ft2());
  ticks(6);
  EXPECT_NE(voice(0).sample, &samples_[1]);
  ins.more_samples = nullptr;
  ins.more_sample_count = 0;
}

// ---- FastTracker 2's notes and instrument numbers, each minimised from a
// random module that differed from ft2render ----

// A key-off on an instrument without a volume envelope sets the volume to 0;
// an instrument number on its row gives the sample's volume back, and the
// note sounds on (fading at the instrument's fadeout). The show cuts it.
TEST_P(ProfileTest, KeyOffWithoutVolumeEnvelopeAndAnInstrument) {
  cell(0, 0, 0) = note_cell(kC4, 1);
  cell(0, 1, 0) = note_cell(kCellKeyOff, 1);
  cell(0, 2, 0) = note_cell(kCellKeyOff, 0);
  play();
  ticks(7);
  EXPECT_EQ(channel(0).key_off, 1);
  EXPECT_EQ(voice(0).volume > 0, ft2());
  ticks(6);
  EXPECT_EQ(voice(0).volume, 0);  // a key-off alone silences it in both
}

// K00 beside a note releases and starts no note.
TEST_P(ProfileTest, K00BesideANoteStartsNoNote) {
  cell(0, 0, 0) = note_cell(kC4, 1);
  cell(0, 1, 0) = note_cell(kC4 + 12, 2, kEffectKeyOff, 0);
  play();
  ticks(6);
  voice(0).position = 777;
  tick();
  EXPECT_EQ(voice(0).position == 777, ft2());
  EXPECT_EQ(channel(0).instrument, ft2() ? 0 : 1);
}

TEST_P(ProfileTest, NoteCutZeroCutsOnTheFirstTick) {
  cell(0, 0, 0) = note_cell(kC4, 1, kEffectExtended, 0xC0);
  play();
  tick();
  EXPECT_EQ(channel(0).volume, ft2() ? 0 : 48);
}

// A note without an instrument on a channel that never had one, then an
// instrument number alone: FastTracker 2 stays silent.
TEST_P(ProfileTest, InstrumentAloneOnAChannelWithoutANote) {
  cell(0, 0, 0) = note_cell(kC4, 0);
  cell(0, 1, 0) = note_cell(0, 1);
  play();
  ticks(7);
  EXPECT_EQ(voice(0).volume > 0, !ft2());
}

// An instrument number without a note while a note plays: FastTracker 2
// keeps the playing instrument and sample and gives back that sample's
// volume; the show switches to the named instrument.
TEST_P(ProfileTest, InstrumentWithoutANoteKeepsThePlayingSample) {
  samples_[1].volume = 20;
  cell(0, 0, 0) = note_cell(kC4, 1, kEffectSetVolume, 10);
  cell(0, 1, 0) = note_cell(0, 2);
  play();
  ticks(7);
  EXPECT_EQ(voice(0).sample, &samples_[0]);
  EXPECT_EQ(channel(0).volume, ft2() ? 48 : 20);
}

// Tone portamento with an instrument on a silent channel starts nothing and
// leaves the volume at 0: the next note without an instrument is silent.
TEST_P(ProfileTest, TonePortamentoWithAnInstrumentOnASilentChannel) {
  cell(0, 0, 0) = note_cell(kC4, 1, kEffectTonePorta, 4);
  cell(0, 1, 0) = note_cell(kC4, 0);
  play();
  ticks(7);
  EXPECT_EQ(voice(0).volume > 0, !ft2());
}

TEST_P(ProfileTest, EmptyPatternPlays64Rows) {
  set_pattern_rows(0, 8);
  set_pattern_rows(1, 8);
  patterns_[1].cells = g_empty_pattern_cells;
  EXPECT_EQ(song_pattern_rows(&song_, &patterns_[1]), ft2() ? 64 : 8);
  EXPECT_EQ(song_pattern_rows(&song_, &patterns_[0]), 8);
}

// The finetune in sixteenths of a semitone: 7 of 128ths is none.
TEST_P(ProfileTest, FinetuneInSixteenths) {
  samples_[0].finetune = 7;
  cell(0, 0, 0) = note_cell(kC4, 1);
  play();
  tick();
  EXPECT_EQ(channel(0).period, ft2() ? 7680 - 64 * 48 : 7680 - 64 * 48 - 3);
}

// Volume changes glide across the tick, steps over 5 ms.
TEST_P(ProfileTest, VolumeGlidesAcrossATick) {
  cell(0, 0, 0) = note_cell(kC4, 1, kEffectVolumeSlide, 0x04);
  cell(0, 1, 0) = effect_cell(kEffectSetVolume, 10);
  play();
  tick();
  EXPECT_EQ(voice(0).ramp_frames, ft2() ? 44100 / 200 : 0);
  tick();
  EXPECT_EQ(voice(0).ramp_frames, ft2() ? song_.samples_per_tick : 0);
  ticks(5);
  EXPECT_EQ(voice(0).ramp_frames, ft2() ? 44100 / 200 : 0);
}

// Rxy starts the channel's last note again at its own period: a tone
// portamento's progress is dropped.
TEST_P(ProfileTest, RetriggerStartsTheLastNoteAgain) {
  cell(0, 0, 0) = note_cell(kC4, 1);
  cell(0, 1, 0) = note_cell(kC4 + 12, 0, kEffectTonePorta, 1);
  cell(0, 2, 0) = effect_cell(kEffectMultiRetrig, 0x01);
  play();
  ticks(14);
  EXPECT_EQ(channel(0).period == 7680 - 64 * 48, ft2());
}

INSTANTIATE_TEST_SUITE_P(Profiles, ProfileTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param_info) {
                           return std::string(param_info.param ? "ft2" : "quandrel");
                         });

// ProTracker's instrument number without a note: the new sample waits on
// the voice for the playing one's loop end; a retrigger beside it, or a
// stopped note, starts the new sample at once.
class ProTrackerSwapTest : public ReplayTest {
 protected:
  void SetUp() override {
    ReplayTest::SetUp();
    song_.flags = 0;  // Amiga periods
    song_set_replay_profile(&song_, &kReplayProTracker);
    samples_[1].loop_mode = kLoopForward;
    samples_[1].volume = 20;
  }
};

TEST_F(ProTrackerSwapTest, ALoneInstrumentNumberWaitsForTheLoopEnd) {
  struct Case {
    const char* what;
    PatternCell row1;
    bool stop_first;  // the note has stopped before row 1
    const Sample* playing;
    const Sample* queued;
    int32_t volume;  // the named sample's, at once
  };
  const Case cases[] = {
      {"alone: queued", note_cell(0, 2), false, &samples_[0], &samples_[1], 20},
      {"beside a tone portamento: queued", note_cell(kC4, 2, kEffectTonePorta, 4), false,
       &samples_[0], &samples_[1], 20},
      {"beside E9x: started at once", note_cell(0, 2, kEffectExtended, 0x93), false, &samples_[1],
       nullptr, 20},
      {"on a stopped note: started at once", note_cell(0, 2), true, &samples_[1], nullptr, 20},
      {"the playing instrument again: nothing queued", note_cell(0, 1), false, &samples_[0],
       nullptr, 48},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    song_stop(&song_);
    cell(0, 0, 0) = note_cell(kC4, 1);
    cell(0, 1, 0) = c.row1;
    play();
    ticks(6);
    if (c.stop_first) voice_stop(0);
    tick();
    EXPECT_EQ(voice(0).sample, c.playing);
    EXPECT_EQ(voice(0).queued_sample, c.queued);
    EXPECT_EQ(channel(0).volume, c.volume);
  }
}

}  // namespace
