// The MOD and S3M loaders on small modules built here byte by byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "player/classic_effects.h"
#include "player/module_loader.h"
#include "player/player.h"
#include "tests/player/load_test_support.h"
#include "tests/player/mod_s3m_fixtures.h"

namespace {

using namespace mod_s3m_fixture;

// Owns a loaded song for one scope, so the song is freed on every exit, including an ASSERT that
// returns early. Copying is deleted so that two owners never free the same song.
struct LoadedSong {
  Song* song;
  explicit LoadedSong(Song* s) : song(s) {}
  ~LoadedSong() { song_free(song); }
  LoadedSong(const LoadedSong&) = delete;
  LoadedSong& operator=(const LoadedSong&) = delete;
  Song* operator->() const { return song; }
};

struct SignatureCase {
  const char* signature;
  int32_t channels;
  const char* tracker;
};

// Each tag at offset 1080 selects the channel count and the tracker name. Cells are stored row by
// row, so row 1's last channel is at index channels + channels − 1, for example 15 for 8 channels.
TEST(ModLoader, SignaturesNameTheChannelCount) {
  const SignatureCase cases[] = {
      {"M.K.", 4, "ProTracker"},     {"M!K!", 4, "ProTracker"},     {"4CHN", 4, "FastTracker"},
      {"FLT4", 4, "StarTrekker"},    {"6CHN", 6, "FastTracker"},    {"8CHN", 8, "FastTracker"},
      {"12CH", 12, "FastTracker 2"}, {"32CH", 32, "FastTracker 2"}, {"16CN", 16, "TakeTracker"},
      {"CD81", 8, "Oktalyzer"},      {"OKTA", 8, "Oktalyzer"},
  };
  for (const SignatureCase& c : cases) {
    ModFixture m;
    m.signature = c.signature;
    m.channels = c.channels;
    LoadedSong song(song_load_bytes(mod_bytes(m)));
    ASSERT_NE(song.song, nullptr) << c.signature << ": " << song_load_error();
    EXPECT_EQ(song->format, kFormatMod) << c.signature;
    EXPECT_EQ(song->channel_count, c.channels) << c.signature;
    EXPECT_STREQ(song->tracker, c.tracker) << c.signature;
    EXPECT_EQ(song->instrument_count, 31) << c.signature;
    EXPECT_EQ(song_check(*song.song), "") << c.signature;
    // Row 1's last channel names sample 1.
    EXPECT_EQ(song->patterns[0].cells[c.channels + c.channels - 1].instrument, 1) << c.signature;
  }
}

TEST(ModLoader, ReadsCellsSamplesAndTheAmigaSides) {
  ModFixture m;
  m.sample_bytes = 40;
  m.loop_start = 8;
  m.loop_length = 16;
  m.finetune = 0x0F;  // -1
  LoadedSong song(song_load_bytes(mod_bytes(m)));
  ASSERT_NE(song.song, nullptr) << song_load_error();
  // The order table holds one entry and the fixture writes no tempo, so speed 6 and 125 BPM come
  // from the loader itself.
  EXPECT_EQ(song->song_length, 1);
  EXPECT_EQ(song->default_speed, 6);
  EXPECT_EQ(song->default_bpm, 125);
  EXPECT_FALSE(song_linear_periods(song.song));
  const PatternCell& cell = song->patterns[0].cells[0];
  EXPECT_EQ(cell.note, 49);  // C-2 (428) plays as the table's C-4
  EXPECT_EQ(cell.instrument, 1);
  EXPECT_EQ(cell.effect, kEffectVolumeSlide);
  EXPECT_EQ(cell.parameter, 4);
  const Sample& s = *song->instruments[0].samples[0];
  // The header stores 20 words; the loader doubles them back to 40 values, one per byte.
  EXPECT_EQ(s.length, 40u);
  EXPECT_EQ(s.loop_mode, kLoopForward);
  EXPECT_EQ(s.loop_start, 8u);
  EXPECT_EQ(s.loop_length, 16u);
  EXPECT_EQ(s.volume, 48);
  // The nibble 0x0F is −1 as a signed nibble and is kept as −1 × 16 = −16. On this scale
  // amiga_period's −128 (−8 × 16) is a whole semitone.
  EXPECT_EQ(s.finetune, -16);
  // Byte 1 of the ramp is int8(3 − 40) = −37, widened into the high byte: −37 × 256 = −9472.
  EXPECT_EQ(s.data[1], int16_t(uint16_t(uint8_t(int8_t(3 - 40)) << 8)));
  // The loop covers values 8 to 23, so index 24 is the first value past it, and it holds a copy of
  // value 8.
  EXPECT_EQ(s.data[24], s.data[8]);  // the loop-end patch
  // Left, right, right, left.
  EXPECT_EQ(song->channel_pan_set, 1);
  EXPECT_LT(song->channel_pan[0], 128);
  EXPECT_GT(song->channel_pan[1], 128);
  EXPECT_GT(song->channel_pan[2], 128);
  EXPECT_LT(song->channel_pan[3], 128);
  EXPECT_EQ(replay_profile_for_format(song.song)->name, std::string("protracker"));
}

// With 8 channels a file pattern is 2048 bytes and each 4-channel half is 1024. The fixture writes
// order 2p for song pattern p, and the loader maps order 0 back to pattern 0.
TEST(ModLoader, Flt8TakesItsHalvesFromTwoPatterns) {
  ModFixture m;
  m.signature = "FLT8";
  m.channels = 8;
  m.flt8 = true;
  LoadedSong song(song_load_bytes(mod_bytes(m)));
  ASSERT_NE(song.song, nullptr) << song_load_error();
  EXPECT_EQ(song->channel_count, 8);
  EXPECT_EQ(song->order[0], 0);
  EXPECT_EQ(song->patterns[0].cells[0].note, 49);
  // Index 8 + 7 is row 1, channel index 7, which the fixture placed in the second half, 1024 bytes
  // in.
  EXPECT_EQ(song->patterns[0].cells[8 + 7].instrument, 1);  // row 1, channel 8
}

TEST(ModLoader, TheFifteenSampleFormLoadsAndNonModulesAreRefused) {
  ModFixture old;
  old.signature = nullptr;
  old.loop_start = 8;  // bytes in this form: only the loop is played
  old.loop_length = 16;
  {
    LoadedSong song(song_load_bytes(mod_bytes(old)));
    ASSERT_NE(song.song, nullptr) << song_load_error();
    EXPECT_EQ(song->instrument_count, 15);
    EXPECT_STREQ(song->tracker, "Soundtracker");
    const Sample& s = *song->instruments[0].samples[0];
    // The 32 sample bytes lose the 8 that lie before the loop: 32 − 8 = 24 values remain, and the
    // loop now starts at 0.
    EXPECT_EQ(s.length, 24u);
    EXPECT_EQ(s.loop_start, 0u);
    EXPECT_EQ(s.loop_length, 16u);
  }
  // What is not plausibly a module of any format is refused, naming them.
  std::vector<uint8_t> text(4000);
  for (size_t k = 0; k < text.size(); ++k)
    text[k] = uint8_t("Lorem ipsum dolor sit amet. "[k % 28]);
  // Sample 1's volume byte at 20 + 25 is set to 65, one above the maximum of 64.
  std::vector<uint8_t> volume_too_loud = mod_bytes(old);
  volume_too_loud[20 + 25] = 65;
  // The 15-sample form's order table starts at 470 + 2 = 472. Entry 5 lies past the one-entry
  // song, yet setting it to 64 is enough to refuse the file.
  std::vector<uint8_t> order_past_63 = mod_bytes(old);
  order_past_63[472 + 5] = 64;
  // The 31-sample layout with its tag zeroed, so it matches no signature.
  std::vector<uint8_t> unsigned_31 = mod_bytes(ModFixture{});
  std::memcpy(unsigned_31.data() + 1080, "\0\0\0\0", 4);
  for (const std::vector<uint8_t>* bytes :
       {&text, &volume_too_loud, &order_past_63, &unsigned_31}) {
    Song* song = song_load_bytes(*bytes);
    EXPECT_EQ(song, nullptr);
    song_free(song);
    EXPECT_STREQ(song_load_error(), "not an XM, MOD, S3M or IT module");
  }
}

TEST(ModLoader, CutFilesAreRepairedAndSaySo) {
  ModFixture m;
  m.sample_bytes = 100;
  std::vector<uint8_t> bytes = mod_bytes(m);
  // The fixture's 100 sample bytes lose 60 from the end, leaving 40. The loader keeps them as a
  // 40-value sample and reports the cut.
  bytes.resize(bytes.size() - 60);  // 40 of the sample's bytes are left
  {
    LoadedSong song(song_load_bytes(bytes));
    ASSERT_NE(song.song, nullptr) << song_load_error();
    EXPECT_EQ(song->instruments[0].samples[0]->length, 40u);
    EXPECT_NE(std::string(song_load_repairs()).find("sample 1: cut to the 40 values"),
              std::string::npos)
        << song_load_repairs();
    EXPECT_EQ(song_check(*song.song), "");
  }
  // 1084 + 100 = 1184 bytes stops 100 bytes into pattern 0's 1024, so no sample byte remains and
  // the sample has no data.
  bytes.resize(kModCells + 100);  // inside the first pattern
  LoadedSong song(song_load_bytes(bytes));
  ASSERT_NE(song.song, nullptr) << song_load_error();
  EXPECT_NE(std::string(song_load_repairs()).find("the file ends in pattern 0"), std::string::npos)
      << song_load_repairs();
  EXPECT_EQ(song->instruments[0].samples[0]->data, nullptr);
  EXPECT_EQ(song_check(*song.song), "");
}

TEST(S3mLoader, ReadsHeaderOrdersAndPatterns) {
  S3mFixture m;
  // Entries of 254 are skipped and 255 ends the list, so file positions 1 and 3 become song
  // positions 0 and 1.
  m.orders = {254, 0, 254, 0, 255, 0};
  // Row 0: channel 1 C-5, instrument 1, volume 20, effect B04 (order 4 of
  // the file: past its end marker); channel 2 a note cut; row 1 ends at once.
  m.packed_rows = {{0x20 | 0x40 | 0x80 | 1, 0x50, 1, 20, 2, 4, 0x20 | 2, 254, 0}};
  // The first byte, 0x20 | 0x40 | 0x80 | 1, marks channel 1 with a note and instrument, a volume
  // and an effect. The note 0x50 is octave 5, semitone 0, read as 12 × 5 + 1 = 61.
  LoadedSong song(song_load_bytes(s3m_bytes(m)));
  ASSERT_NE(song.song, nullptr) << song_load_error();
  EXPECT_EQ(song->format, kFormatS3m);
  EXPECT_STREQ(song->tracker, "Scream Tracker 3.20");
  EXPECT_EQ(song->song_length, 2);  // the markers skipped, the end at 255
  EXPECT_EQ(song->order[0], 0);
  EXPECT_EQ(song->order[1], 0);
  // Channel settings 0, 8, 1 give three channels, since the rest are 255. Settings below 8 pan
  // left and 8 and up pan right.
  EXPECT_EQ(song->channel_count, 3);
  EXPECT_EQ(song->default_speed, 4);
  EXPECT_EQ(song->default_bpm, 150);
  EXPECT_EQ(song->default_global_volume, 48);
  // Byte 0x33 is 0xB0; with bit 7, the stereo flag, taken off, it is 0x30.
  EXPECT_EQ(song->master_volume, 0x30);
  const PatternCell& cell = song->patterns[0].cells[1];
  EXPECT_EQ(cell.note, 12 * 5 + 1);
  EXPECT_EQ(cell.instrument, 1);
  EXPECT_EQ(cell.volume_column, 0x10 + 20);
  EXPECT_EQ(cell.effect, kEffectPositionJump);
  // File position 4 is the end marker; with positions 0 and 2 skipped, it falls at song position
  // 2, the song's end.
  EXPECT_EQ(cell.parameter, 2);  // the file's position 4 is past the song's 2
  EXPECT_EQ(song->patterns[0].cells[2].note, kCellKeyOff);
  // Left, right, left by the channel settings.
  EXPECT_LT(song->channel_pan[0], 128);
  EXPECT_GT(song->channel_pan[1], 128);
  EXPECT_LT(song->channel_pan[2], 128);
  EXPECT_EQ(song_check(*song.song), "");
  EXPECT_EQ(replay_profile_for_format(song.song)->name, std::string("st3"));
}

TEST(S3mLoader, SamplesSignedOrUnsignedAndSixteenBit) {
  struct Case {
    uint16_t form;
    uint8_t flags;
    std::vector<uint8_t> data;
    std::vector<int16_t> values;
  };
  // Form 2 flips the top bit of each byte before shifting it into the high byte, so 0x80 becomes 0
  // and 0xC0 becomes 0x4000; form 1 only shifts. With flag 4 the bytes pair up little-endian, so
  // in form 2 0xC234 becomes 0x4234, and four bytes give two values.
  const Case cases[] = {
      {2, 0, {0x80, 0xC0, 0x00}, {0, 0x4000, -0x8000}},
      {1, 0, {0x00, 0x40, 0x80}, {0, 0x4000, -0x8000}},
      {2, 4, {0x00, 0x80, 0x34, 0xC2}, {0, 0x4234}},
      {1, 4, {0x00, 0x00, 0x34, 0x42}, {0, 0x4234}},
  };
  for (const Case& c : cases) {
    S3mFixture m;
    m.sample_form = c.form;
    m.instruments[0].data = c.data;
    m.instruments[0].flags = c.flags;
    LoadedSong song(song_load_bytes(s3m_bytes(m)));
    ASSERT_NE(song.song, nullptr) << song_load_error();
    const Sample& s = *song->instruments[0].samples[0];
    ASSERT_EQ(s.length, c.values.size());
    for (size_t k = 0; k < c.values.size(); ++k)
      EXPECT_EQ(s.data[k], c.values[k])
          << "form " << c.form << " flags " << int(c.flags) << " value " << k;
  }
}

TEST(S3mLoader, AdlibInstrumentsLoadSilentAndMonoCentresTheChannels) {
  S3mFixture m;
  S3mInstrument adlib;
  adlib.type = 2;
  adlib.data.clear();
  m.instruments.push_back(adlib);
  // Bit 7 of the master volume is clear, which means mono, so every channel is centred at 128.
  m.master_volume = 0x30;  // mono
  LoadedSong song(song_load_bytes(s3m_bytes(m)));
  ASSERT_NE(song.song, nullptr) << song_load_error();
  EXPECT_EQ(song->instrument_count, 2);
  EXPECT_EQ(song->adlib_instruments, 1);
  EXPECT_EQ(song->instruments[1].samples[0]->data, nullptr);
  for (int32_t c = 0; c < song->channel_count; ++c) EXPECT_EQ(song->channel_pan[c], 128);
  EXPECT_EQ(song_check(*song.song), "");
}

TEST(S3mLoader, CutFilesAreRepairedAndShortOnesRefused) {
  std::vector<uint8_t> bytes = s3m_bytes(S3mFixture{});
  // The default instrument holds four bytes; two remain, which gives length 2 and a repair note.
  bytes.resize(bytes.size() - 2);  // half of the sample
  {
    LoadedSong song(song_load_bytes(bytes));
    ASSERT_NE(song.song, nullptr) << song_load_error();
    EXPECT_EQ(song->instruments[0].samples[0]->length, 2u);
    EXPECT_NE(std::string(song_load_repairs()).find("sample 1: cut"), std::string::npos);
  }
  // 0x50 bytes end inside the fixture's 0x60-byte header, so the load is refused with the length
  // message.
  bytes.resize(0x50);
  Song* song = song_load_bytes(bytes);
  EXPECT_EQ(song, nullptr);
  song_free(song);
  EXPECT_STREQ(song_load_error(), "an S3M file shorter than its header");
}

}  // namespace
