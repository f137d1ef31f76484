// The live view's text and its redraw, and the keys as the terminal sends
// them.

#include "tools/play/live_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "player/it_song.h"
#include "tools/play/terminal.h"

namespace {

// An incomplete escape sequence returns used 0, meaning wait for more bytes. A lone Escape, or
// Escape followed by an ordinary byte, uses 1. "\033[Dq" uses only 3, which leaves q for the next
// call.
TEST(KeyDecode, TakesArrowsWholeAndWaitsForTheRestOfASequence) {
  struct Case {
    std::string bytes;
    Key key;
    char character;
    size_t used;
  };
  const Case cases[] = {
      {"q", Key::character, 'q', 1},  {" x", Key::character, ' ', 1}, {"\033[A", Key::up, 0, 3},
      {"\033[B", Key::down, 0, 3},    {"\033[C", Key::right, 0, 3},   {"\033[Dq", Key::left, 0, 3},
      {"\033OC", Key::right, 0, 3},                               // application cursor mode
      {"\033[1;2D", Key::left, 0, 6},                             // with Shift
      {"\033[5~", Key::none, 0, 4},                               // Page Up: taken whole, ignored
      {"\033[", Key::none, 0, 0},                                 // cut short: wait
      {"\033[1;", Key::none, 0, 0},   {"\033", Key::none, 0, 1},  // Escape alone
      {"\033x", Key::none, 0, 1},                                 // Escape, then x on its own
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    // 99 is not any expected count, so a call that never writes used fails the check.
    size_t used = 99;
    const KeyPress k = key_decode(c.bytes.data(), c.bytes.size(), &used);
    EXPECT_EQ(k.key, c.key);
    // The character field is checked only for Key::character, since other keys carry 0.
    if (c.key == Key::character) {
      EXPECT_EQ(k.character, c.character);
    }
    EXPECT_EQ(used, c.used);
  }
}

TEST(LiveCellText, ShowsCellsAsTheFormatsTrackersDo) {
  struct Case {
    PatternCell cell;
    bool compact;
    uint8_t format;
    const char* text;
  };
  // The stored values are shown as each format shows them. An XM volume of 0x50 shows as 40, and
  // an S3M volume of 0x10 + 40 shows as v40.
  const Case cases[] = {
      {{49, 1, 0x50, kEffectVolumeSlide, 0x0F}, false, kFormatXm, "C-4 01 40 A0F"},
      {{50, 0x1F, 0, 0, 0}, false, kFormatXm, "C#4 1F .. ..."},
      {{kCellKeyOff, 0, 0xC8, 0, 0}, false, kFormatXm, "=== .. P8 ..."},
      {{0, 0, 0, kEffectSetSpeed, 3}, false, kFormatXm, "... .. .. F03"},
      {{96, 128, 0x40, 0, 0}, true, kFormatXm, "B-7 80"},
      {{0, 0, 0, 0, 0}, true, kFormatXm, "... .."},
      // ProTracker: period 428 is C-2; hex effects with E sub-commands.
      {{49, 1, 0, kEffectExtended, 0x61}, false, kFormatMod, "C-2 01    E61"},
      {{0, 0, 0, kEffectSpeedOnly, 6}, false, kFormatMod, "... ..    F06"},
      // Scream Tracker 3: letters, vNN, ^^.
      {{49, 1, 0x10 + 40, kEffectSpeedOnly, 6}, false, kFormatS3m, "C-4 01 v40 A06"},
      {{kCellKeyOff, 0, 0, kEffectS3mVolumeSlide, 0x0F}, false, kFormatS3m, "^^  .. ... D0F"},
      {{0, 0, 0, kEffectExtended, 0x6B}, false, kFormatS3m, "... .. ... SBB"},
      {{0, 0, 0, kEffectExtended, 0xE2}, false, kFormatS3m, "... .. ... SE2"},
      {{0, 0, 0, kEffectFinePatternDelay, 3}, false, kFormatS3m, "... .. ... S63"},
      {{0, 0, 0, kEffectSetPanning, 0x80}, false, kFormatS3m, "... .. ... X40"},
      {{0, 0, 0, kEffectFineVibrato, 0x42}, false, kFormatS3m, "... .. ... U42"},
      {{0, 0, 0, kEffectS3mArpeggio, 0x00}, false, kFormatS3m, "... .. ... J00"},
      {{0, 0, 0, 0, 0}, false, kFormatS3m, "... .. ... ..."},
      // Impulse Tracker: notes from C-0 to B-9, decimal instruments and
      // volumes, the volume column's commands and pans, lettered effects.
      {{61, 12, 65, 4, 0x0F}, false, kFormatIt, "C-5 12 64 D0F"},
      {{120, 0, 0, 0, 0}, false, kFormatIt, "B-9 .. .. ..."},
      {{kItNoteCut, 0, 91, 0, 0}, false, kFormatIt, "^^^ .. C5 ..."},
      {{kItNoteFade, 0, 193, 0, 0}, false, kFormatIt, "~~~ .. PF ..."},
      {{kItNoteOff, 99, 196, 0, 0}, true, kFormatIt, "=== 99"},
      {{0, 0, 0, 20, 0x80}, false, kFormatIt, "... .. .. T80"},
      {{0, 0, 213, 0, 0}, false, kFormatIt, "... .. H9 ..."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(live_cell_text(c.cell, c.compact, c.format), c.text);
    // The text length must equal the width reported for its format and layout. For example, the
    // full XM "C-4 01 40 A0F" is 13, the S3M "C-4 01 v40 A06" is 14, and the compact "B-7 80" is
    // 6.
    EXPECT_EQ(int32_t(std::string(c.text).size()), live_cell_width(c.format, c.compact)) << c.text;
  }
}

class LiveViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    song_.channel_count = 32;
    song_.song_length = 2;
    song_.order[0] = 0;
    song_.order[1] = 0;
    song_.pattern_count = 1;
    song_.instrument_count = 3;
    song_.default_speed = 6;
    song_.default_bpm = 125;
    // Cells are laid out row by row, with cell (row, channel) at row * 32 + channel.
    cells_.assign(64 * 32, PatternCell{});
    // 10 * 32 + 0 = 320 is row 10, channel 0: C-4 with instrument 1.
    cells_[size_t(10 * 32 + 0)] = {49, 1, 0, 0, 0};
    // pattern_ keeps a pointer into cells_. cells_ is filled first, and resizing it afterwards
    // would leave that pointer dangling.
    pattern_ = {64, cells_.data()};
    song_.patterns = &pattern_;
    // The long file name, sample line and message check that the text is clipped to the terminal
    // width.
    view_.file = "a-rather-long-file-name-for-a-module-that-goes-on-and-on.xm";
    view_.file_number = 2;
    view_.file_count = 3;
    view_.title = "title";
    view_.tracker = "FastTracker v2.00";
    view_.replay = "ft2";
    view_.song = &song_;
    view_.instruments = {"kick", "snare", "a name of twenty-two c"};
    view_.samples = {
        "  1.1   kick                       4000 frames  no loop                8363 Hz",
        "  2.1   a long line of a sample that goes on past any terminal's width at "
        "all, on and on"};
    // Order index 1 of song_length 2 shows as "order 2/2", and row 10 is the row that holds the
    // note.
    view_.position = {1, 0, 10, false};
    view_.elapsed_seconds = 41.0;
    view_.total_seconds = 201.0;
    view_.pass = 1;
    view_.loops = 1;
    view_.muted.assign(32, 0);
    // Index 1 is channel 2 on screen, which gets the M in its column head and "muted" in its
    // meter.
    view_.muted[1] = 1;
    view_.levels.assign(32, 255);
    view_.message = "muted channel 2 and a long message that would not fit on the line at all";
    // 41 s shows as 0:41 and 201 s as 3:21.
    view_.pass_seconds = 201.0;
  }

  Song song_{};
  std::vector<PatternCell> cells_;
  Pattern pattern_{};
  LiveView view_{};
};

TEST_F(LiveViewTest, EveryPageFitsTheTerminal) {
  struct Size {
    int32_t columns;
    int32_t rows;
  };
  for (const Size size :
       {Size{80, 24}, Size{kLiveViewMinColumns, kLiveViewMinRows}, Size{200, 60}}) {
    for (const LivePage page :
         {LivePage::pattern, LivePage::instruments, LivePage::samples, LivePage::keys}) {
      for (const int32_t channels : {1, 4, 32}) {
        SCOPED_TRACE(std::to_string(size.columns) + "x" + std::to_string(size.rows) + ", page " +
                     std::to_string(int(page)) + ", " + std::to_string(channels) + " channels");
        // song_ is shared across the loop, so each pass sets its own channel count.
        song_.channel_count = int16_t(channels);
        view_.page = page;
        const std::vector<std::string> lines = live_view_lines(view_, size.columns, size.rows);
        EXPECT_EQ(int32_t(lines.size()), size.rows);
        // The check is strictly less than, so every line leaves the terminal's last column unused.
        for (const std::string& line : lines)
          EXPECT_LT(live_text_width(line), size.columns) << line;
      }
    }
  }
}

TEST_F(LiveViewTest, ThePlayingRowIsHighlightedAndMutedChannelsMarked) {
  const std::vector<std::string> lines = live_view_lines(view_, 80, 24);
  int32_t highlighted = 0;
  for (const std::string& line : lines) {
    // \033[7m turns on reverse video. Exactly one line, the one holding row 10, may carry it.
    if (line.find("\033[7m") == std::string::npos) continue;
    ++highlighted;
    EXPECT_NE(line.find(" 10>C-4 01"), std::string::npos) << line;
  }
  EXPECT_EQ(highlighted, 1);
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  EXPECT_NE(all.find("  2 M "), std::string::npos) << all;  // the head of its column
  EXPECT_NE(all.find(" muted "), std::string::npos);        // its meter
  EXPECT_NE(all.find("order 2/2  pattern 00  row 10  0:41 / 3:21"), std::string::npos) << all;
  EXPECT_NE(all.find("replay profile ft2"), std::string::npos);
  EXPECT_NE(all.find("speed 6  125 BPM"), std::string::npos);
}

TEST_F(LiveViewTest, TheInstrumentListTurnsItsPages) {
  view_.instruments.clear();
  for (int32_t i = 1; i <= 65; ++i) view_.instruments.push_back("name " + std::to_string(i));
  view_.page = LivePage::instruments;
  // At 80x24 a page holds 32 instruments, so first_entry 0, 32 and 64 give pages 1-32, 33-64 and
  // 65 alone.
  ASSERT_EQ(live_instruments_per_page(80, 24), 32);
  struct Case {
    int32_t first;
    const char* head;
    const char* first_shown;
    const char* last_shown;
  };
  const Case cases[] = {
      {0, "instruments 1-32 of 65  (i: next page)", "  1 name 1", " 32 name 32"},
      {32, "instruments 33-64 of 65  (i: next page)", " 33 name 33", " 64 name 64"},
      {64, "instruments 65-65 of 65  (i: back to the pattern)", " 65 name 65", " 65 name 65"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    view_.first_entry = c.first;
    std::string all;
    for (const std::string& line : live_view_lines(view_, 80, 24)) all += line + "\n";
    EXPECT_NE(all.find(c.head), std::string::npos) << all;
    EXPECT_NE(all.find(c.first_shown), std::string::npos) << all;
    EXPECT_NE(all.find(c.last_shown), std::string::npos) << all;
    // The entry just before the page must not show. For example, with first_entry 32, " 32 name"
    // is absent.
    const std::string before = " " + std::to_string(c.first) + " name";
    if (c.first > 0) {
      EXPECT_EQ(all.find(before), std::string::npos) << all;
    }
  }
}

TEST_F(LiveViewTest, TheSampleListTurnsItsPages) {
  view_.samples.clear();
  for (int32_t i = 1; i <= 40; ++i) view_.samples.push_back("sample line " + std::to_string(i));
  view_.page = LivePage::samples;
  // At 24 rows a page holds 16 samples. first_entry 32 starts at sample 33, and that page ends at
  // 40, the last one.
  ASSERT_EQ(live_samples_per_page(24), 16);
  const struct {
    int32_t first;
    const char* head;
    const char* last_shown;
  } cases[] = {
      {0, "samples 1-16 of 40  (w: next page)", "sample line 16\n"},
      {32, "samples 33-40 of 40  (w: back to the pattern)", "sample line 40\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    view_.first_entry = c.first;
    std::string all;
    for (const std::string& line : live_view_lines(view_, 80, 24)) all += line + "\n";
    EXPECT_NE(all.find(c.head), std::string::npos) << all;
    EXPECT_NE(all.find("sample line " + std::to_string(c.first + 1) + "\n"), std::string::npos)
        << all;
    EXPECT_NE(all.find(c.last_shown), std::string::npos) << all;
  }
}

TEST(LiveStatusLine, KeepsThePositionAndTheTimeAtAnyWidth) {
  PlayStatus status{};
  status.order_position = 2;
  status.song_length = 25;
  status.pattern = 7;
  status.row = 32;
  status.elapsed_seconds = 41.0;
  status.total_seconds = 201.0;
  status.pass = 1;
  status.loops = 1;
  struct Case {
    int32_t columns;
    bool paused;
    const char* message;
    const char* expected;  // the whole line
  };
  const Case cases[] = {
      {80, false, "", "order 3/25  pattern 07  row 32  0:41 / 3:21  [##...]  ? keys"},
      {60, false, "", "order 3/25  pattern 07  row 32  0:41 / 3:21  ? keys"},
      {50, false, "", "order 3/25  row 32  0:41 / 3:21  ? keys"},
      {50, true, "", "paused  order 3/25  row 32  0:41 / 3:21  ? keys"},
      {50, false, "gain +1 dB", "order 3/25  row 32  0:41 / 3:21  gain +1 dB"},
      {44, true, "", "paused  order 3/25  row 32  0:41  ? keys"},
      {40, true, "", "II 3/25 r32 0:41/3:21 ?"},
      {30, false, "", "3/25 r32 0:41/3:21 ?"},
      {20, true, "", "II 3/25 r32 0:41 ?"},
      {20, false, "muted channel 2", "3/25 r32 0:41"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.columns) + (c.paused ? " paused" : "") + " " + c.message);
    const std::string line = live_status_line(status, c.paused, c.message, c.columns);
    // The line must fit in columns - 1. As the width shrinks, parts drop in turn: at 60 the bar
    // goes, at 50 the pattern, at 44 (paused) the total time. At 40 and below a shortened form is
    // used, and at 20 a message replaces the keys hint.
    EXPECT_LE(int32_t(line.size()), c.columns - 1) << line;
    // The bar's contents are not compared. Only the text before it and the 9 characters "]  ?
    // keys" after it are checked.
    if (std::string(c.expected).find("[##") != std::string::npos) {
      // With a bar: the words around it.
      EXPECT_EQ(line.rfind("order 3/25  pattern 07  row 32  0:41 / 3:21  [", 0), 0u) << line;
      EXPECT_EQ(line.substr(line.size() - 9), "]  ? keys") << line;
    } else {
      EXPECT_EQ(line, c.expected);
    }
  }
}

TEST_F(LiveViewTest, TheScreenRewritesOnlyTheLinesThatChanged) {
  LiveScreen screen{};
  screen.clear = true;
  const std::string first = live_screen_update(&screen, {"one", "two", "three"});
  // With clear set, the screen is homed and erased. Each line is then placed with \033[row;1H and
  // followed by \033[K, which erases the rest of that line.
  EXPECT_EQ(first, "\033[H\033[2J\033[1;1Hone\033[K\033[2;1Htwo\033[K\033[3;1Hthree\033[K");
  // When the lines are the same as before, nothing is written.
  EXPECT_EQ(live_screen_update(&screen, {"one", "two", "three"}), "");
  EXPECT_EQ(live_screen_update(&screen, {"one", "TWO", "three"}), "\033[2;1HTWO\033[K");
  // A line gone is cleared.
  EXPECT_EQ(live_screen_update(&screen, {"one", "TWO"}), "\033[3;1H\033[K");
}

}  // namespace
