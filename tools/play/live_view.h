#pragma once
// The live view of quandrel-play: the pattern playing, with its row
// highlighted, level meters, muted channels, position, time and progress,
// as lines of text; and the screen that draws them, rewriting only the lines
// that changed.

#include <cstdint>
#include <string>
#include <vector>

#include "player/player.h"
#include "tools/play/play_status.h"

enum class LivePage : uint8_t {
  pattern,      // the rows of the pattern playing
  instruments,  // the instrument names
  samples,      // each sample: name, length, loop, rate
  keys,         // what every key does
};

struct LiveView {
  std::string file;
  int32_t file_number;  // 1-based place in the playlist
  int32_t file_count;
  std::string title;
  std::string tracker;
  std::string replay;                    // the replay profile
  const Song* song;                      // patterns and channel count; null: none
  std::vector<std::string> instruments;  // names, in file order
  std::vector<std::string> samples;      // one line each: "1.1  name  frames  loop  rate"
  SongPosition position;                 // the row heard
  double elapsed_seconds;
  double total_seconds;  // 0: endless or unknown
  int32_t pass;
  int32_t loops;  // 0: endless
  bool paused;
  bool looping;
  double gain_db;
  int32_t first_channel;        // 0-based: the keys 1-0 reach this one and the nine after
  std::vector<uint8_t> muted;   // per channel
  std::vector<uint8_t> levels;  // per channel, 0..255
  LivePage page;
  int32_t first_entry;  // 0-based: the instrument or sample page shows this one and those after
  std::string message;  // what the last key did
  double pass_seconds;  // length of one pass; 0: no end found
};

// The smallest terminal the view is drawn in; below it the status line is.
constexpr int32_t kLiveViewMinColumns = 60;
constexpr int32_t kLiveViewMinRows = 16;

// The view in at most `rows` lines, each at most `columns` characters wide
// (escape sequences for the highlighted row take no room).
std::vector<std::string> live_view_lines(const LiveView& view, int32_t columns, int32_t rows);

// How many instruments one page of the instrument list holds at that size,
// and how many samples one page of the sample list.
int32_t live_instruments_per_page(int32_t columns, int32_t rows);
int32_t live_samples_per_page(int32_t rows);

// The keys and what each does, as the keys page lists them.
std::vector<std::string> live_keys_text();

// The status line that stands in for the view (--quiet, or a terminal too
// small for it), at most columns - 1 characters wide: the position, the time,
// whether paused, and the last key's message or the hint for the keys. The
// narrower the terminal, the shorter the words, down to "II 3/25 r32 0:41 ?":
// the position and the time stay in sight.
std::string live_status_line(const PlayStatus& status, bool paused, const std::string& message,
                             int32_t columns);

// The text of a cell, as the format's tracker shows it (a SongFormat): XM
// "C-4 01 40 A0F"; MOD "C-2 01    C20" (ProTracker's octaves, no volume
// column); S3M "C-4 01 v40 A06" (Scream Tracker 3's letters, ^^ a note
// cut). Without the volume and effect columns when `compact`: "C-4 01".
std::string live_cell_text(const PatternCell& cell, bool compact, uint8_t format);
// The characters a cell's text takes.
int32_t live_cell_width(uint8_t format, bool compact);

// The width on screen of a line: its characters less escape sequences.
int32_t live_text_width(const std::string& line);

// What was last drawn: the screen rewrites only the lines that changed.
struct LiveScreen {
  std::vector<std::string> shown;
  bool clear;  // draw everything afresh (a new size, or back from a stop)
};

// The bytes that take the screen from what it shows to lines (cursor moves
// and the changed lines only); updates screen->shown.
std::string live_screen_update(LiveScreen* screen, const std::vector<std::string>& lines);
