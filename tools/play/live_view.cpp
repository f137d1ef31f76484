// The live view: the lines of text, and the screen that rewrites the changed
// ones.
#include "tools/play/live_view.h"

#include <algorithm>
#include <cstdio>

#include "player/it_song.h"
#include "tools/common/progress_text.h"

namespace {

// Indexed by note % 12; each name plus an octave digit is three characters.
const char* const kNoteNames[] = {"C-", "C#", "D-", "D#", "E-", "F-",
                                  "F#", "G-", "G#", "A-", "A#", "B-"};

// ANSI reverse video. live_fit_width expects a highlighted line to be exactly kHighlightOn, text,
// kHighlightOff.
constexpr const char* kHighlightOn = "\033[7m";
constexpr const char* kHighlightOff = "\033[0m";
constexpr int32_t kInstrumentWidth = 27;  // a column of the instrument list
// The page's height is the screen's rows minus these head and foot rows.
constexpr int32_t kViewHeadRows = 3;      // the file, the module, its shape
constexpr int32_t kViewFootRows = 4;      // a rule, the position, the settings, the keys

char hex_digit(int32_t value) {
  // Only the low 4 bits count: hex_digit(0x1F) is 'F'.
  return "0123456789ABCDEF"[value & 15];
}

std::string hex2(int32_t value) {
  // Only the low byte shows: hex2(0x1A3) is "A3" and hex2(-1) is "FF".
  return {hex_digit(value >> 4), hex_digit(value)};
}

// Pads or cuts text to exactly width characters.
std::string fit(std::string text, int32_t width) {
  // fit("abc", 5) is "abc  " and fit("abcdef", 3) is "abc".
  if (width <= 0) return "";
  if (int32_t(text.size()) > width) text.resize(size_t(width));
  text.append(size_t(width - int32_t(text.size())), ' ');
  return text;
}

// Joins the shown channels' cells with '|'. A missing pattern or an out-of-range row gives
// cell_width blanks. v.song is dereferenced, so it must not be null.
std::string live_pattern_cells(const LiveView& v, const Pattern* pattern, int32_t row,
                               int32_t shown, int32_t cell_width, bool compact) {
  const int32_t channels = v.song->channel_count;
  std::string line;
  for (int32_t c = v.first_channel; c < v.first_channel + shown; ++c) {
    const PatternCell* cell =
        pattern != nullptr && pattern->cells != nullptr && row >= 0 && row < pattern->rows
            ? &pattern->cells[size_t(row) * size_t(channels) + size_t(c)]
            : nullptr;
    line += cell != nullptr ? live_cell_text(*cell, compact, v.song->format)
                            : std::string(size_t(cell_width), ' ');
    line += c + 1 < v.first_channel + shown ? "|" : "";
  }
  return line;
}

void live_add_pattern(const LiveView& v, int32_t columns, int32_t height,
                      std::vector<std::string>* lines) {
  // A null song gives no channels, so no cells are shown, and the XM layout.
  const int32_t channels = v.song != nullptr ? v.song->channel_count : 0;
  const uint8_t format = v.song != nullptr ? v.song->format : uint8_t{kFormatXm};
  // Compact when the remaining channels outnumber full-width cells that fit beside the 4-character
  // row number, each cell with a separator. Example: 80 columns and XM give 76 / 14 = 5, so 8
  // channels go compact, 6 wide.
  const bool compact =
      channels - v.first_channel > (columns - 4) / (live_cell_width(format, false) + 1);
  const int32_t cell_width = live_cell_width(format, compact);
  // The +1 is because the last cell has no separator. At 80 columns with compact cells, 77 / 7 =
  // 11 channels are shown.
  const int32_t shown =
      std::max(0, std::min(channels - v.first_channel, (columns - 4 + 1) / (cell_width + 1)));
  // The channels' heads: number, and whether muted.
  std::string head = "    ";
  for (int32_t c = v.first_channel; c < v.first_channel + shown; ++c) {
    char text[32];
    std::snprintf(text, sizeof text, "%d%s", c + 1,
                  !v.muted[size_t(c)] ? ""
                  : compact           ? " M"
                                      : " muted");
    head += fit(text, cell_width) + (c + 1 < v.first_channel + shown ? " " : "");
  }
  lines->push_back(head);
  const Pattern* pattern =
      v.song != nullptr ? song_pattern_at(v.song, v.position.order_position) : nullptr;
  // Body rows surround the current row, which sits in the middle. With height 20 there are 18 body
  // rows and the middle is 9, so at row 0 the first 9 lines are blank.
  const int32_t body = height - 2;  // the heads above, the meters below
  const int32_t middle = body / 2;
  for (int32_t i = 0; i < body; ++i) {
    const int32_t row = v.position.row - middle + i;
    if (pattern == nullptr || row < 0 || row >= pattern->rows) {
      lines->push_back("");
      continue;
    }
    char number[16];
    std::snprintf(number, sizeof number, "%3d", row);
    const std::string cells = live_pattern_cells(v, pattern, row, shown, cell_width, compact);
    // The current row replaces the space after its number with '>' and is wrapped whole in the
    // highlight.
    if (i == middle) {
      lines->push_back(std::string(kHighlightOn) + number + ">" + cells + kHighlightOff);
    } else {
      lines->push_back(std::string(number) + " " + cells);
    }
  }
  // Meters: one bar a channel, as wide as its cells.
  std::string meters = "    ";
  for (int32_t c = v.first_channel; c < v.first_channel + shown; ++c) {
    std::string bar;
    if (v.muted[size_t(c)]) {
      bar = fit("muted", cell_width);
    } else {
      // Rounded up, so any level above 0 shows at least one '#'. With width 13, level 1 fills 1
      // and level 255 fills all 13.
      const int32_t filled = (int32_t(v.levels[size_t(c)]) * cell_width + 254) / 255;
      bar = std::string(size_t(filled), '#') + std::string(size_t(cell_width - filled), '.');
    }
    meters += bar + (c + 1 < v.first_channel + shown ? " " : "");
  }
  lines->push_back(meters);
}

// The instrument list: one page of it, in columns, from v.first_entry.
void live_add_instruments(const LiveView& v, int32_t columns, int32_t height,
                          std::vector<std::string>* lines) {
  const int32_t count = int32_t(v.instruments.size());
  // Columns of 27 characters, each as tall as the page minus its head line. Entries run down a
  // column first, at index first + a * down + r.
  const int32_t across = std::max(1, columns / kInstrumentWidth);
  const int32_t down = std::max(height - 1, 0);
  // Clamped into the list. With 80 columns, height 10 and 40 instruments from 0, the page holds 2
  // * 9 = 18, and the head reads "instruments 1-18 of 40 (i: next page)".
  const int32_t first = std::clamp(v.first_entry, 0, std::max(count - 1, 0));
  const int32_t last = std::min(count, first + across * down);
  char head[96];
  if (count > across * down) {
    std::snprintf(head, sizeof head, "instruments %d-%d of %d  (i: %s)", first + 1, last, count,
                  last < count ? "next page" : "back to the pattern");
  } else {
    std::snprintf(head, sizeof head, "instruments");
  }
  lines->push_back(head);
  for (int32_t r = 0; r < down; ++r) {
    std::string line;
    for (int32_t a = 0; a < across; ++a) {
      const int32_t i = first + a * down + r;
      if (i >= last) break;
      char text[64];
      std::snprintf(text, sizeof text, "%3d %s", i + 1, v.instruments[size_t(i)].c_str());
      line += fit(text, kInstrumentWidth);
    }
    lines->push_back(line);
  }
}

// The sample list: one page of it, a sample a line, from v.first_entry.
void live_add_samples(const LiveView& v, int32_t height, std::vector<std::string>* lines) {
  const int32_t count = int32_t(v.samples.size());
  // The same paging as the instrument list, with a single column.
  const int32_t down = std::max(height - 1, 0);
  const int32_t first = std::clamp(v.first_entry, 0, std::max(count - 1, 0));
  const int32_t last = std::min(count, first + down);
  char head[96];
  if (count > down) {
    std::snprintf(head, sizeof head, "samples %d-%d of %d  (w: %s)", first + 1, last, count,
                  last < count ? "next page" : "back to the pattern");
  } else {
    std::snprintf(head, sizeof head, "samples");
  }
  lines->push_back(head);
  for (int32_t i = first; i < last; ++i) lines->push_back(v.samples[size_t(i)]);
}

void live_add_keys(int32_t height, std::vector<std::string>* lines) {
  for (const std::string& line : live_keys_text()) {
    // Lines past the page's height are dropped.
    if (int32_t(lines->size()) >= height) break;
    lines->push_back(line);
  }
}

// The status line's words, from the longest to the shortest.
struct StatusWords {
  bool pattern;  // "pattern 07"
  bool bar;      // the progress bar, where there is room
  bool brief;    // "3/25 r32 0:41/3:21" instead of "order 3/25  row 32  0:41 / 3:21"
  bool total;    // the length after the time
  bool hint;     // the message or "? keys"
};

std::string live_status_words(const PlayStatus& s, bool paused, const std::string& message,
                              const StatusWords& w, int32_t columns) {
  std::string line;
  char text[160];
  // The brief form leaves out the pattern, the pass and the bar; with no message its hint is just
  // "?".
  if (w.brief) {
    std::snprintf(text, sizeof text, "%s%d/%d r%02d %s", paused ? "II " : "", s.order_position + 1,
                  s.song_length, s.row, play_time_text(s.elapsed_seconds).c_str());
    line = text;
    if (w.total && s.total_seconds > 0.0) line += "/" + play_time_text(s.total_seconds);
    if (w.hint) line += message.empty() ? " ?" : " " + message;
    return line;
  }
  std::snprintf(text, sizeof text, "%sorder %d/%d  ", paused ? "paused  " : "",
                s.order_position + 1, s.song_length);
  line = text;
  if (w.pattern) {
    std::snprintf(text, sizeof text, "pattern %02d  ", s.pattern);
    line += text;
  }
  std::snprintf(text, sizeof text, "row %02d  %s", s.row,
                play_time_text(s.elapsed_seconds).c_str());
  line += text;
  if (w.total && s.total_seconds > 0.0) line += " / " + play_time_text(s.total_seconds);
  // The pass shows only when loops is not 1, with "/loops" added only for a fixed count above 1.
  if (w.pattern && s.loops != 1) {
    line += "  pass " + std::to_string(s.pass);
    if (s.loops > 1) line += "/" + std::to_string(s.loops);
  }
  const std::string hint = w.hint ? "  " + (message.empty() ? std::string("? keys") : message) : "";
  // The bar takes what is left, within reason; an endless play has none.
  const int32_t room = columns - 1 - int32_t(line.size() + hint.size()) - 4;
  if (w.bar && s.total_seconds > 0.0 && room >= 10) {
    line += "  " + play_progress_bar(s.elapsed_seconds / s.total_seconds, std::min(room, 40));
  }
  return line + hint;
}

}  // namespace

// Matches live_add_instruments, given the page height rows - 7 less its head line: 80 by 24 gives
// 2 * 16 = 32.
int32_t live_instruments_per_page(int32_t columns, int32_t rows) {
  const int32_t down = std::max(rows - kViewHeadRows - kViewFootRows - 1, 0);
  return std::max(1, columns / kInstrumentWidth) * down;
}

int32_t live_samples_per_page(int32_t rows) {
  // At least 1, so paging always moves.
  return std::max(rows - kViewHeadRows - kViewFootRows - 1, 1);
}

std::vector<std::string> live_keys_text() {
  return {
      "keys",
      "  space        pause / resume",
      "  left right   seek 5 s back / forward",
      "  up down , .  previous / next order position",
      "  + -          gain up / down 1 dB",
      "  1..9 0       mute / unmute channels 1-10 of those shown",
      "  [ ]          the ten channels before / after",
      "  s then 1..0  solo that channel (s s: hear all)",
      "  a            unmute all",
      "  i            instrument list (again: its next page)",
      "  w            sample list (again: its next page)",
      "  n p          next / previous file",
      "  l            loop the song on / off",
      "  ?            this list",
      "  q            quit",
  };
}

std::string live_status_line(const PlayStatus& status, bool paused, const std::string& message,
                             int32_t columns) {
  // From the whole line down to the fewest words; the first that fits.
  static const StatusWords kForms[] = {
      {.pattern = true, .bar = true, .brief = false, .total = true, .hint = true},
      {.pattern = false, .bar = false, .brief = false, .total = true, .hint = true},
      {.pattern = false, .bar = false, .brief = false, .total = false, .hint = true},
      {.pattern = false, .bar = false, .brief = true, .total = true, .hint = true},
      {.pattern = false, .bar = false, .brief = true, .total = false, .hint = true},
      {.pattern = false, .bar = false, .brief = true, .total = false, .hint = false},
  };
  // Lines keep to columns - 1, as every line of the view does. If even the last form is too long,
  // it is cut to that width.
  const int32_t width = std::max(columns - 1, 0);
  std::string line;
  for (const StatusWords& words : kForms) {
    line = live_status_words(status, paused, message, words, columns);
    if (int32_t(line.size()) <= width) return line;
  }
  line.resize(size_t(width));
  return line;
}

namespace {

// Scream Tracker 3's letter for an effect of the model, or 0 for none.
char s3m_effect_letter(uint8_t effect) {
  switch (effect) {
    case kEffectSpeedOnly: return 'A';
    case kEffectPositionJump: return 'B';
    case kEffectPatternBreak: return 'C';
    case kEffectS3mVolumeSlide: return 'D';
    case kEffectS3mPortaDown: return 'E';
    case kEffectS3mPortaUp: return 'F';
    case kEffectTonePorta: return 'G';
    case kEffectVibrato: return 'H';
    case kEffectTremor: return 'I';
    case kEffectS3mArpeggio: return 'J';
    case kEffectS3mVibratoVolumeSlide: return 'K';
    case kEffectS3mPortaVolumeSlide: return 'L';
    case kEffectSampleOffset: return 'O';
    case kEffectMultiRetrig: return 'Q';
    case kEffectTremolo: return 'R';
    case kEffectExtended:
    // Both the model's extended command and its fine pattern delay appear under S.
    case kEffectFinePatternDelay: return 'S';
    case kEffectTempoOnly: return 'T';
    case kEffectFineVibrato: return 'U';
    case kEffectSetGlobalVolume: return 'V';
    case kEffectSetPanning: return 'X';
    default: return 0;
  }
}

// An S3M effect with its parameter as Scream Tracker 3 wrote it: the S
// commands under their own digits, Xxx's pan halved back.
std::string s3m_effect_text(const PatternCell& cell) {
  const char letter = s3m_effect_letter(cell.effect);
  if (letter == 0) return "...";
  const int32_t y = cell.parameter & 0x0F;
  // Fine pattern delay shows as S6 with the parameter's low nibble, and a pan of 0x80 shows as
  // X40.
  if (cell.effect == kEffectFinePatternDelay) return std::string("S6") + hex_digit(y);
  if (cell.effect == kEffectSetPanning) return std::string("X") + hex2(cell.parameter / 2);
  if (cell.effect != kEffectExtended) return letter + hex2(cell.parameter);
  // The model's E commands back to their S digits.
  static constexpr char kSDigit[16] = {'0', 0, 0, '1', '3', '2', 'B', '4',
                                       '8', 0, 0, 0,   'C', 'D', 'E', 0};
  // The high nibble picks the model's E command, mapped to its S digit. 0xC3 gives "SC3", and an
  // unmapped command gives "...".
  const char digit = kSDigit[cell.parameter >> 4];
  return digit != 0 ? std::string("S") + digit + hex_digit(y) : "...";
}

// A cell in Impulse Tracker's notation: "C-5 01 64 D0F", ^^^ for a note
// cut, ~~~ for a note fade, the volume column's commands as A0..H9 and pans
// as P0..PF.
std::string it_cell_text(const PatternCell& cell, bool compact) {
  std::string text;
  if (it_cell_has_note(cell)) {
    // Note 61 is n 60, shown as "C-5".
    const int32_t n = cell.note - 1;
    text = std::string(kNoteNames[n % 12]) + char('0' + n / 12);
  } else if (cell.note == kItNoteOff) {
    text = "===";
  } else if (cell.note == kItNoteCut) {
    text = "^^^";
  } else if (cell.note == kItNoteFade) {
    text = "~~~";
  } else {
    text = "...";
  }
  char two[8];
  // Instruments show in decimal, modulo 100 to stay two digits; 0 shows "..".
  std::snprintf(two, sizeof two, "%02d", cell.instrument % 100);
  text += ' ';
  text += cell.instrument != 0 ? two : "..";
  if (compact) return text;
  text += ' ';
  int32_t v = 0;
  if (!it_cell_volume(cell, &v)) {
    text += "..";
  } else if (v <= 64) {
    std::snprintf(two, sizeof two, "%02d", v);
    text += two;
  } else if (v >= 128 && v <= 192) {
    text += 'P';
    text += hex_digit((v - 128) * 15 / 64);
  } else {
    // a..h: fine up, fine down, up, down, pitch down, pitch up, portamento,
    // vibrato, ten values each from 65 (pans sit between f and g).
    const int32_t from = v >= 193 ? v - 193 + 60 : v - 65;
    text += char('A' + std::min(from / 10, 7));
    text += char('0' + from % 10);
  }
  text += ' ';
  if (cell.effect == 0 && cell.parameter == 0) {
    text += "...";
  } else {
    // Effects 1..26 are the letters A..Z; any other value shows '?'.
    text += cell.effect >= 1 && cell.effect <= 26 ? char('A' + cell.effect - 1) : '?';
    text += hex2(cell.parameter);
  }
  return text;
}

}  // namespace

std::string live_cell_text(const PatternCell& cell, bool compact, uint8_t format) {
  if (format == kFormatIt) return it_cell_text(cell, compact);
  std::string text;
  // S3M shows its note cut in the key-off slot, others "===".
  if (cell.note == kCellKeyOff) {
    text = format == kFormatS3m ? "^^ " : "===";  // S3M's note cut
  } else if (cell_has_note(cell)) {
    const int32_t n = cell.note - 1;
    // ProTracker names period 428 C-2, two octaves below the model's C-4.
    const int32_t octave = format == kFormatMod ? std::max(n / 12 - 2, 0) : n / 12;
    text = std::string(kNoteNames[n % 12]) + char('0' + octave);
  } else {
    text = "...";
  }
  text += ' ';
  text += cell.instrument != 0 ? hex2(cell.instrument) : "..";
  if (compact) return text;
  text += ' ';
  const int32_t v = cell.volume_column;
  if (format == kFormatMod) {
    text += "  ";  // ProTracker has no volume column
  } else if (format == kFormatS3m) {
    // vNN, the volume in decimal.
    text += v >= 0x10 && v <= 0x50
                ? "v" + std::to_string((v - 0x10) / 10) + std::to_string((v - 0x10) % 10)
                : std::string("...");
  } else if (v >= 0x10 && v <= 0x50) {
    // XM shows the volume in hex: 0x50 is "40".
    text += hex2(v - 0x10);
  } else if (v >= 0x60) {
    // The high nibble 6..F picks the command letter, the low nibble its value: 0xC8 shows "P8".
    // 0x51..0x5F shows "..".
    text += "-+DUSVPLRM"[(v >> 4) - 6];
    text += hex_digit(v);
  } else {
    text += "..";
  }
  text += ' ';
  if (format == kFormatS3m) {
    text += s3m_effect_text(cell);
  } else if (cell.effect == 0 && cell.parameter == 0) {
    text += "...";
  } else if (cell.effect == kEffectSpeedOnly) {
    text += 'F' + hex2(cell.parameter);  // Soundtracker's speed
  } else {
    // Effects 0..9 are digits, then letters; anything from 35 up shows 'Z'.
    text += "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[std::min<int32_t>(cell.effect, 35)];
    text += hex2(cell.parameter);
  }
  return text;
}

int32_t live_cell_width(uint8_t format, bool compact) {
  // Matches live_cell_text: "C-4 01 40 A0F" is 13 characters, and S3M's "v64" volume makes 14.
  // Compact "C-4 01" is 6.
  if (compact) return 6;
  return format == kFormatS3m ? 14 : 13;
}

// Counts bytes outside CSI sequences (ESC [ parameters and a final byte in 0x40..0x7E), so a
// highlighted "\033[7m 12>" counts 4.
int32_t live_text_width(const std::string& line) {
  int32_t width = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\033') {
      // ESC [ ... final byte
      ++i;
      if (i < line.size() && line[i] == '[') {
        ++i;
        while (i < line.size() && (line[i] < 0x40 || line[i] > 0x7E)) ++i;
      }
      continue;
    }
    ++width;
  }
  return width;
}

namespace {

// The head: the file and the module.
void live_add_head(const LiveView& v, int32_t columns, std::vector<std::string>* lines) {
  char place[48];
  std::snprintf(place, sizeof place, "  (%d/%d)", v.file_number, v.file_count);
  const char* state = v.paused ? "PAUSED" : "playing";
  std::string top = "quandrel-play  " + v.file + (v.file_count > 1 ? place : "");
  // The state word is kept flush right and the file text is cut to make room; "(n/m)" appears only
  // with several files.
  top = fit(top, columns - 1 - int32_t(std::char_traits<char>::length(state))) + state;
  lines->push_back(top);
  char about[192];
  const int32_t channels = v.song != nullptr ? v.song->channel_count : 0;
  std::snprintf(about, sizeof about, "\"%s\"  %s  %d channels  replay profile %s", v.title.c_str(),
                v.tracker.c_str(), channels, v.replay.c_str());
  lines->push_back(about);
  char shape[192];
  std::snprintf(shape, sizeof shape, "%d patterns  %d instruments  speed %d  %d BPM  a pass %s",
                v.song != nullptr ? v.song->pattern_count : 0,
                v.song != nullptr ? v.song->instrument_count : 0,
                v.song != nullptr ? std::max<int32_t>(v.song->default_speed, 1) : 0,
                v.song != nullptr ? v.song->default_bpm : 0,
                v.pass_seconds > 0.0 ? play_time_text_ms(v.pass_seconds).c_str() : "without end");
  lines->push_back(shape);
}

// The foot: position and time, settings, the last key's message, key hints.
void live_add_foot(const LiveView& v, int32_t columns, std::vector<std::string>* lines) {
  std::string status;
  char position[96];
  const int32_t song_length = v.song != nullptr ? v.song->song_length : 0;
  std::snprintf(position, sizeof position, "order %d/%d  pattern %02d  row %02d  %s",
                v.position.order_position + 1, song_length, v.position.pattern, v.position.row,
                play_time_text(v.elapsed_seconds).c_str());
  status = position;
  if (v.total_seconds > 0.0) status += " / " + play_time_text(v.total_seconds);
  const int32_t room = columns - 1 - int32_t(status.size()) - 4;
  if (v.total_seconds > 0.0 && room >= 10) {
    status += "  " + play_progress_bar(v.elapsed_seconds / v.total_seconds, std::min(room, 40));
  }
  lines->push_back(std::string(size_t(std::max(columns - 1, 0)), '-'));
  lines->push_back(status);
  char settings[160];
  const int32_t channels = v.song != nullptr ? v.song->channel_count : 0;
  // Keys 1-0 act on ten channels from first_channel: with 16 channels and first_channel 10 this
  // reads "ch 11-16".
  const int32_t last_shown = std::min(channels, v.first_channel + 10);
  std::snprintf(settings, sizeof settings, "gain %+.0f dB  loop %s  pass %d%s  keys 1-0: ch %d-%d",
                v.gain_db, v.looping ? "on" : "off", v.pass,
                v.loops > 1 ? ("/" + std::to_string(v.loops)).c_str() : "",
                std::min(v.first_channel + 1, std::max(channels, 1)), last_shown);
  std::string line = settings;
  if (!v.message.empty()) line += "  | " + v.message;
  // A message too long to follow the settings takes their place.
  if (int32_t(line.size()) > columns - 1 && !v.message.empty()) line = v.message;
  lines->push_back(line);
  lines->push_back(
      "spc pause  <-/-> seek  up/dn order  +/- gain  1-0 mute  s solo  n/p file  ?  q quit");
}

// Every line within the width (the highlighted row keeps its escapes).
void live_fit_width(int32_t columns, std::vector<std::string>* lines) {
  // Plain lines are cut. A highlighted line is assumed to be exactly kHighlightOn, text,
  // kHighlightOff; only its text is cut, so the escapes stay whole.
  for (std::string& l : *lines) {
    if (live_text_width(l) <= columns - 1) continue;
    if (l.find('\033') == std::string::npos) {
      l.resize(size_t(std::max(columns - 1, 0)));
    } else {
      // Highlighted: cut the text between the escapes.
      const size_t on = std::char_traits<char>::length(kHighlightOn);
      const size_t off = std::char_traits<char>::length(kHighlightOff);
      std::string text = l.substr(on, l.size() - on - off);
      text.resize(size_t(std::max(columns - 1, 0)));
      l = kHighlightOn + text + kHighlightOff;
    }
  }
}

}  // namespace

// Assembles the head, the page, blank padding that puts the foot on the last rows, and the foot.
// The result is fitted to columns - 1 and to rows.
std::vector<std::string> live_view_lines(const LiveView& v, int32_t columns, int32_t rows) {
  std::vector<std::string> lines;
  live_add_head(v, columns, &lines);
  // Middle: the page, between the head and the foot.
  const int32_t height = rows - kViewHeadRows - kViewFootRows;
  switch (v.page) {
    case LivePage::pattern: live_add_pattern(v, columns, height, &lines); break;
    case LivePage::instruments: live_add_instruments(v, columns, height, &lines); break;
    case LivePage::samples: live_add_samples(v, height, &lines); break;
    case LivePage::keys: live_add_keys(height, &lines); break;
  }
  while (int32_t(lines.size()) < rows - kViewFootRows) lines.push_back("");
  live_add_foot(v, columns, &lines);
  live_fit_width(columns, &lines);
  // On a screen too short for everything, lines are dropped from the bottom, so the foot goes
  // first.
  if (int32_t(lines.size()) > rows) lines.resize(size_t(std::max(rows, 0)));
  return lines;
}

// Returns the escape text that makes the terminal show `lines`, redrawing only those that changed
// from screen->shown. A clear homes the cursor, clears the screen and forgets what was shown.
std::string live_screen_update(LiveScreen* screen, const std::vector<std::string>& lines) {
  std::string out;
  if (screen->clear) {
    out += "\033[H\033[2J";
    screen->shown.clear();
    screen->clear = false;
  }
  // Runs over the longer of the two lists, so lines no longer present are blanked.
  for (size_t i = 0; i < std::max(lines.size(), screen->shown.size()); ++i) {
    const std::string& now = i < lines.size() ? lines[i] : std::string();
    if (i < screen->shown.size() && screen->shown[i] == now) continue;
    if (i >= screen->shown.size() && now.empty()) continue;  // a blank line stays blank
    char move[32];
    // Moves to row i + 1, column 1; ESC [ K then erases what remains of the old, possibly longer,
    // line.
    std::snprintf(move, sizeof move, "\033[%zu;1H", i + 1);
    out += move;
    out += now;
    out += "\033[K";
  }
  screen->shown = lines;
  return out;
}
