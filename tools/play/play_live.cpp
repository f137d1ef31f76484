// Real-time play: the files of the list one after another through the
// device, each measured first without mixing (its length, and where each
// order position starts), then played on the mixing thread while the main
// thread reads keys, follows what is heard and draws the view or the status
// line.
#include "tools/play/play_live.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "platform/audio_device.h"
#include "platform/clock.h"
#include "platform/file_names.h"
#include "player/player.h"
#include "tools/common/progress_text.h"
#include "tools/common/stop_signal.h"
#include "tools/play/live_view.h"
#include "tools/play/module_info.h"
#include "tools/play/module_names.h"
#include "tools/play/play_batch.h"
#include "tools/play/play_session.h"
#include "tools/play/play_status.h"
#include "tools/play/terminal.h"

namespace {

constexpr double kLiveSeekSeconds = 5.0;
constexpr double kLiveGainStep = 1.0;
constexpr double kLiveGainMin = -40.0;
constexpr double kLiveGainMax = 12.0;
constexpr int32_t kLiveViewMs = 40;        // the view's redraw period: 25 a second
constexpr int32_t kLiveStatusMs = 100;     // the status line's
constexpr int32_t kLivePollMs = 5;         // the longest wait for a key
constexpr uint64_t kLiveMessageMs = 3000;  // how long the status line shows what a key did
constexpr uint64_t kNoFrame = std::numeric_limits<uint64_t>::max();

enum class LiveUi : uint8_t {
  summary,  // standard output is no terminal: the summary at the end
  status,   // one status line: --quiet, or a terminal too small for the view
  view,     // the live view
};

// How a file's play ended.
enum class LiveEnd : uint8_t { done, next, previous, quit, stopped, failed, no_device };

// A song as heard: what was mixed, and when the device had played how much.
struct LiveHeard {
  uint64_t played;  // device frames played when this was mixed
  double seconds;   // song time mixed by then
  SongPosition position;
};

struct LiveSession {
  const PlayOptions* options;
  LiveUi ui;
  bool view_allowed;  // a terminal and no --quiet: the view whenever it fits
  bool keys;          // standard input is a terminal in raw input
  double gain_db;
  bool looping;
  LivePage page;
  int32_t first_entry;  // where the instrument or sample page starts
  int32_t first_channel;
  bool solo_next;  // s was pressed: the next digit solos
  std::vector<uint8_t> muted;
  std::string pending;  // key bytes not yet decoded
  LiveScreen screen;
  int32_t columns;
  int32_t rows;
  std::vector<std::string> complaints;  // shown once the view has gone
  std::string notice;  // a complaint met while the view was up, for the next file's view
  std::vector<std::pair<std::string, double>> played;  // file, seconds heard
};

// One file while it plays.
struct LiveFile {
  std::string path;
  int32_t number;  // 1-based in the list
  int32_t count;
  PlaySession session;  // the device's player and the song it plays
  ModuleNames names;
  std::vector<std::string> samples;   // the sample page's lines
  SongLength length;                  // of the passes asked for
  double start_seconds;               // where play began: --start, --start-order
  std::vector<uint64_t> order_frame;  // first block start of each order position; kNoFrame: never
  uint64_t pass_frames;  // the first pass (to the block when more are played); 0: no end
  std::deque<LiveHeard> heard;
  bool paused;
  std::string message;  // what the last key did
  uint64_t message_ms;  // when
};

void live_complain(LiveSession* s, const std::string& text) {
  if (s->ui == LiveUi::view && terminal_screen_active()) {
    // Shown in the view as it is met, and again once the view has gone.
    s->complaints.push_back(text);
    s->notice = text;
  } else {
    if (s->ui == LiveUi::status) std::fprintf(stdout, "\r\033[K");
    std::fflush(stdout);
    std::fprintf(stderr, "quandrel-play: %s\n", text.c_str());
  }
}

Song* live_song(const LiveFile& f) {
  return f.session.song.get();
}

int32_t live_loops(const LiveSession& s) {
  return s.looping ? 0 : std::max(s.options->loops, 1);
}

// The sample page's lines: "  3.1  name  frames  loop  rate".
std::vector<std::string> live_sample_lines(const Song* song, const ModuleNames& names) {
  std::vector<std::string> lines;
  for (const SampleInfo& sample : module_info_samples(song, names)) {
    char number[40];
    std::snprintf(number, sizeof number, "%3d.%-3d ", sample.instrument, sample.number);
    lines.push_back(number + module_info_sample_text(sample));
  }
  return lines;
}

// Measures the file without mixing, on the device-free player: the length of
// the passes asked for and the block where each order position first plays.
bool live_measure(LiveSession* s, LiveFile* f, std::string* error) {
  const PlayOptions& o = *s->options;
  PlaySession measure;
  if (!play_session_open(&measure, o, error) || !play_session_load(&measure, f->path, error))
    return false;
  const Song* song = measure.song.get();
  f->names = module_names_read_file(f->path);
  f->samples = live_sample_lines(song, f->names);
  play_session_begin(&measure, std::max(o.loops, 1));
  const int64_t block = player_block_frames();
  const uint64_t limit =
      uint64_t(kPlayLengthLimitSeconds) * uint64_t(o.rate) * uint64_t(std::max(o.loops, 1));
  f->order_frame.assign(size_t(std::max<int32_t>(song->song_length, 1)), kNoFrame);
  f->order_frame[0] = 0;
  uint64_t frame = 0;
  SongPassState pass = song_pass_state();
  while (!pass.finished && frame < limit && !stop_requested()) {
    player_render_skip(block);
    pass = song_pass_state();
    const SongPosition at = song_position(song);
    if (pass.passes_done == 0 && at.order_position >= 0 &&
        at.order_position < int32_t(f->order_frame.size()) &&
        f->order_frame[size_t(at.order_position)] == kNoFrame) {
      f->order_frame[size_t(at.order_position)] = frame;
    }
    frame += uint64_t(block);
    if (pass.passes_done >= 1 && f->pass_frames == 0) f->pass_frames = frame;
  }
  f->length = pass.finished ? SongLength{pass.end_frame, true, false}
                            : SongLength{frame, false, stop_requested()};
  if (pass.finished && o.loops <= 1) f->pass_frames = pass.end_frame;
  return true;
}

// Starts the file's song again from its beginning and moves it on to frame
// without mixing (a whole block), so that what follows is exactly what
// playing from the start would give there. The device plays silence
// meanwhile.
bool live_start_at(LiveSession* s, LiveFile* f, uint64_t frame, std::string* error) {
  const uint64_t block = uint64_t(player_block_frames());
  frame = frame / block * block;
  // Effects can change samples: a fresh load.
  SongOwner fresh = play_session_load_apart(f->session, f->path, error);
  if (fresh == nullptr) return false;
  player_set_held(true);
  f->session.song = std::move(fresh);  // the song before is stopped and freed
  player_voices_reset();
  play_session_begin(&f->session, live_loops(*s));
  player_skip(int64_t(frame));
  f->heard.clear();
  f->heard.push_back({audio_device_played_frames(), double(frame) / s->options->rate,
                      song_position(f->session.song.get())});
  if (!f->paused) player_set_held(false);
  return true;
}

// What is heard now: the newest mix the device has had time to play.
const LiveHeard& live_heard(LiveFile* f) {
  const uint64_t delay = uint64_t(player_ring_frames() - player_block_frames());
  const uint64_t played = audio_device_played_frames();
  while (f->heard.size() > 1 && f->heard[1].played + delay <= played) f->heard.pop_front();
  return f->heard.front();
}

void live_note_mix(LiveFile* f) {
  f->heard.push_back({audio_device_played_frames(), song_time_ms(live_song(*f)) / 1000.0,
                      song_position(live_song(*f))});
}

// ---- what is shown ----

std::string live_length_text(const LiveSession& s, const LiveFile& f) {
  if (f.pass_frames == 0) return "without end";
  return play_time_text_ms(double(f.pass_frames) / s.options->rate);
}

void live_print_header(const LiveSession& s, const LiveFile& f) {
  const Song* song = live_song(f);
  char place[48] = "";
  if (f.count > 1) std::snprintf(place, sizeof place, "  (%d/%d)", f.number, f.count);
  std::printf("file:     %s%s\n", f.path.c_str(), place);
  std::printf("title:    %s\n", f.names.module.c_str());
  std::printf("tracker:  %s   replay profile: %s\n", f.names.tracker.c_str(),
              s.options->replay->name);
  std::printf("%d channels, %d patterns, %d instruments, speed %d, %d BPM, a pass %s\n",
              song->channel_count, song->pattern_count, song->instrument_count,
              module_info_speed(song), song->default_bpm, live_length_text(s, f).c_str());
  std::fflush(stdout);
}

// The song time at which play ends: the end of its passes, or --seconds
// after where it began, whichever comes first; 0 for no end.
double live_total_seconds(const LiveSession& s, const LiveFile& f) {
  const PlayOptions& o = *s.options;
  double total = f.length.ended && !s.looping ? double(f.length.frames) / o.rate : 0.0;
  const double capped = f.start_seconds + o.seconds;
  if (o.seconds > 0.0 && (total == 0.0 || capped < total)) total = capped;
  return total;
}

bool live_view_fits(int32_t columns, int32_t rows) {
  return columns >= kLiveViewMinColumns && rows >= kLiveViewMinRows;
}

// The view where the terminal holds it, else the status line: chosen again
// before every draw, so that a resize either way takes effect at once.
void live_fit_ui(LiveSession* s, const LiveFile& f) {
  if (s->ui == LiveUi::summary) return;
  int32_t columns = s->columns;
  int32_t rows = s->rows;
  const bool sized = terminal_size(STDOUT_FILENO, &columns, &rows);
  if (columns != s->columns || rows != s->rows) s->screen.clear = true;
  s->columns = columns;
  s->rows = rows;
  const LiveUi wanted =
      s->view_allowed && sized && live_view_fits(columns, rows) ? LiveUi::view : LiveUi::status;
  if (wanted == s->ui) return;
  s->ui = wanted;
  if (wanted == LiveUi::view) {
    std::fprintf(stdout, "\r\033[K");
    terminal_screen_begin();
    s->screen.clear = true;
  } else {
    terminal_screen_end();
    live_print_header(*s, f);
  }
}

void live_draw_status(const LiveSession& s, const LiveFile& f, const LiveHeard& at) {
  const SongPassState pass = song_pass_state();
  PlayStatus status{};
  status.order_position = at.position.order_position;
  status.song_length = live_song(f)->song_length;
  status.pattern = at.position.pattern;
  status.row = at.position.row;
  status.elapsed_seconds = at.seconds;
  status.total_seconds = live_total_seconds(s, f);
  status.pass = pass.passes_done + (pass.finished ? 0 : 1);
  status.loops = live_loops(s);
  // What a key did stays in sight a while: the sign that it was taken.
  const bool recent = platform_now_ms() - f.message_ms < kLiveMessageMs;
  const std::string line = live_status_line(status, f.paused, recent ? f.message : "", s.columns);
  terminal_print("\r" + line + "\033[K");
}

void live_draw(LiveSession* s, LiveFile* f, const LiveHeard& at, bool force) {
  live_fit_ui(s, *f);
  if (s->ui == LiveUi::status) {
    live_draw_status(*s, *f, at);
    return;
  }
  if (force) s->screen.clear = true;
  const int32_t columns = s->columns;
  const int32_t rows = s->rows;
  const SongPassState pass = song_pass_state();
  LiveView v{};
  v.file = f->path;
  v.file_number = f->number;
  v.file_count = f->count;
  v.title = f->names.module;
  v.tracker = f->names.tracker;
  v.replay = s->options->replay->name;
  v.song = live_song(*f);
  v.instruments = f->names.instruments;
  v.samples = f->samples;
  v.position = at.position;
  v.elapsed_seconds = at.seconds;
  v.total_seconds = live_total_seconds(*s, *f);
  v.pass = pass.passes_done + (pass.finished ? 0 : 1);
  v.loops = live_loops(*s);
  v.paused = f->paused;
  v.looping = s->looping;
  v.gain_db = s->gain_db;
  v.first_channel = s->first_channel;
  v.muted = s->muted;
  v.levels.assign(size_t(live_song(*f)->channel_count), 0);
  std::vector<uint8_t> left(v.levels.size());
  std::vector<uint8_t> right(v.levels.size());
  player_voice_levels(int32_t(v.levels.size()), left.data(), right.data());
  for (size_t c = 0; c < v.levels.size(); ++c) {
    // left and right add up to the voice's volume; the meter shows it whole
    v.levels[c] = uint8_t(std::min(255, int32_t(left[c]) + int32_t(right[c])));
  }
  v.page = s->page;
  v.first_entry = s->first_entry;
  v.message = f->message;
  v.pass_seconds = double(f->pass_frames) / s->options->rate;
  const std::string bytes = live_screen_update(&s->screen, live_view_lines(v, columns, rows));
  if (!bytes.empty()) terminal_print(bytes);
}

// ---- keys ----

// Every channel the player has, so that none stays muted from the file before.
void live_apply_mutes(const LiveSession& s) {
  for (int32_t c = 0; c < kMaxChannels; ++c) {
    player_set_channel_muted(c, size_t(c) < s.muted.size() && s.muted[size_t(c)] != 0);
  }
}

void live_apply_gain(const LiveSession& s) {
  player_set_gain_db(s.gain_db);
}

// Seeks to a song time, in seconds from the start; past the end of a song
// that does not loop moves on to the next file.
LiveEnd live_seek(LiveSession* s, LiveFile* f, double seconds) {
  const int32_t rate = s->options->rate;
  seconds = std::max(seconds, 0.0);
  const uint64_t frame = uint64_t(seconds * rate);
  if (!s->looping && f->length.ended && frame >= f->length.frames) return LiveEnd::next;
  std::string error;
  if (!live_start_at(s, f, frame, &error)) {
    f->message = "cannot seek: " + error;
    return LiveEnd::done;
  }
  f->message = "at " + play_time_text_ms(double(frame / uint64_t(player_block_frames()) *
                                                uint64_t(player_block_frames())) /
                                         rate);
  return LiveEnd::done;
}

LiveEnd live_order_step(LiveSession* s, LiveFile* f, int32_t from, int32_t step) {
  const int32_t count = int32_t(f->order_frame.size());
  int32_t target = from + step;
  // Positions the first pass never reaches (jumped over) are passed by.
  while (target >= 0 && target < count && f->order_frame[size_t(target)] == kNoFrame)
    target += step;
  if (target >= count) return LiveEnd::next;
  if (target < 0) target = 0;
  const uint64_t frame = f->order_frame[size_t(target)];
  std::string error;
  if (!live_start_at(s, f, frame, &error)) {
    f->message = "cannot move: " + error;
    return LiveEnd::done;
  }
  char text[48];
  std::snprintf(text, sizeof text, "order %d", target + 1);
  f->message = text;
  return LiveEnd::done;
}

void live_toggle_mute(LiveSession* s, LiveFile* f, int32_t channel, bool solo) {
  if (channel >= int32_t(s->muted.size())) {
    f->message = "no channel " + std::to_string(channel + 1);
    return;
  }
  if (solo) {
    for (size_t c = 0; c < s->muted.size(); ++c) s->muted[c] = int32_t(c) != channel;
    f->message = "solo channel " + std::to_string(channel + 1);
  } else {
    s->muted[size_t(channel)] = !s->muted[size_t(channel)];
    f->message = std::string(s->muted[size_t(channel)] ? "muted" : "unmuted") + " channel " +
                 std::to_string(channel + 1);
  }
  live_apply_mutes(*s);
}

// Lines printed above the status line, which is then drawn again below them.
void live_print_lines(const std::vector<std::string>& lines) {
  std::fprintf(stdout, "\r\033[K");
  for (const std::string& line : lines) std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
}

// i and w: the list's page, then its next page, and after the last back to
// the pattern.
void live_turn_page(LiveSession* s, LivePage page, int32_t count, int32_t per_page) {
  if (s->page != page) {
    s->page = page;
    s->first_entry = 0;
    return;
  }
  s->first_entry += per_page;
  if (s->first_entry >= count) {
    s->page = LivePage::pattern;
    s->first_entry = 0;
  }
}

// The status line has no pages: the list is printed above it.
void live_instrument_page(LiveSession* s, LiveFile* f) {
  const std::vector<std::string>& names = f->names.instruments;
  if (s->ui == LiveUi::status) {
    std::vector<std::string> lines{"instruments"};
    for (size_t i = 0; i < names.size(); ++i) {
      char number[24];
      std::snprintf(number, sizeof number, "%3zu ", i + 1);
      lines.push_back(number + names[i]);
    }
    live_print_lines(lines);
    f->message = "instruments listed";
    return;
  }
  live_turn_page(s, LivePage::instruments, int32_t(names.size()),
                 live_instruments_per_page(s->columns, s->rows));
}

void live_sample_page(LiveSession* s, LiveFile* f) {
  if (s->ui == LiveUi::status) {
    std::vector<std::string> lines{"samples"};
    lines.insert(lines.end(), f->samples.begin(), f->samples.end());
    live_print_lines(lines);
    f->message = "samples listed";
    return;
  }
  live_turn_page(s, LivePage::samples, int32_t(f->samples.size()), live_samples_per_page(s->rows));
}

void live_keys_page(LiveSession* s, LiveFile* f) {
  if (s->ui == LiveUi::status) {
    live_print_lines(live_keys_text());
    f->message = "keys listed";
    return;
  }
  s->page = s->page == LivePage::keys ? LivePage::pattern : LivePage::keys;
}

LiveEnd live_key_quit(LiveSession*, LiveFile*, const LiveHeard&) {
  return LiveEnd::quit;
}

LiveEnd live_key_next(LiveSession*, LiveFile*, const LiveHeard&) {
  return LiveEnd::next;
}

LiveEnd live_key_previous(LiveSession*, LiveFile*, const LiveHeard&) {
  return LiveEnd::previous;
}

LiveEnd live_key_pause(LiveSession*, LiveFile* f, const LiveHeard&) {
  f->paused = !f->paused;
  player_set_held(f->paused);
  f->message = f->paused ? "paused" : "";
  return LiveEnd::done;
}

LiveEnd live_key_back(LiveSession* s, LiveFile* f, const LiveHeard& at) {
  return live_seek(s, f, at.seconds - kLiveSeekSeconds);
}

LiveEnd live_key_forward(LiveSession* s, LiveFile* f, const LiveHeard& at) {
  return live_seek(s, f, at.seconds + kLiveSeekSeconds);
}

LiveEnd live_key_order_back(LiveSession* s, LiveFile* f, const LiveHeard& at) {
  return live_order_step(s, f, at.position.order_position, -1);
}

LiveEnd live_key_order_forward(LiveSession* s, LiveFile* f, const LiveHeard& at) {
  return live_order_step(s, f, at.position.order_position, 1);
}

LiveEnd live_gain_step(LiveSession* s, LiveFile* f, double step) {
  // --gain may have started it outside the keys' range.
  const double low = std::min(kLiveGainMin, s->options->gain_db);
  const double high = std::max(kLiveGainMax, s->options->gain_db);
  s->gain_db = std::clamp(s->gain_db + step, low, high);
  live_apply_gain(*s);
  char text[32];
  std::snprintf(text, sizeof text, "gain %+.0f dB", s->gain_db);
  f->message = text;
  return LiveEnd::done;
}

LiveEnd live_key_louder(LiveSession* s, LiveFile* f, const LiveHeard&) {
  return live_gain_step(s, f, kLiveGainStep);
}

LiveEnd live_key_softer(LiveSession* s, LiveFile* f, const LiveHeard&) {
  return live_gain_step(s, f, -kLiveGainStep);
}

LiveEnd live_key_all_channels(LiveSession* s, LiveFile* f, const LiveHeard&) {
  std::fill(s->muted.begin(), s->muted.end(), uint8_t{0});
  live_apply_mutes(*s);
  f->message = "all channels";
  return LiveEnd::done;
}

// s: the next digit solos; s again: every channel back.
LiveEnd live_key_solo(LiveSession* s, LiveFile* f, bool solo_asked) {
  if (solo_asked) return live_key_all_channels(s, f, {});
  s->solo_next = true;
  f->message = "solo: which channel (1-0)?";
  return LiveEnd::done;
}

// 1-9 and 0: the ten channels of the bank in sight, muted or soloed.
LiveEnd live_key_channel(LiveSession* s, LiveFile* f, char digit) {
  const int32_t channel = s->first_channel + (digit == '0' ? 9 : digit - '1');
  live_toggle_mute(s, f, channel, s->solo_next);
  s->solo_next = false;
  return LiveEnd::done;
}

LiveEnd live_bank_step(LiveSession* s, LiveFile* f, int32_t step) {
  const int32_t channels = live_song(*f)->channel_count;
  const int32_t last_bank = std::max(0, (channels - 1) / 10 * 10);
  s->first_channel = std::clamp(s->first_channel + step, 0, last_bank);
  f->message = "keys 1-0: channels " + std::to_string(s->first_channel + 1) + "-" +
               std::to_string(std::min(channels, s->first_channel + 10));
  return LiveEnd::done;
}

LiveEnd live_key_bank_back(LiveSession* s, LiveFile* f, const LiveHeard&) {
  return live_bank_step(s, f, -10);
}

LiveEnd live_key_bank_forward(LiveSession* s, LiveFile* f, const LiveHeard&) {
  return live_bank_step(s, f, 10);
}

LiveEnd live_key_instruments(LiveSession* s, LiveFile* f, const LiveHeard&) {
  live_instrument_page(s, f);
  return LiveEnd::done;
}

LiveEnd live_key_samples(LiveSession* s, LiveFile* f, const LiveHeard&) {
  live_sample_page(s, f);
  return LiveEnd::done;
}

LiveEnd live_key_keys(LiveSession* s, LiveFile* f, const LiveHeard&) {
  live_keys_page(s, f);
  return LiveEnd::done;
}

LiveEnd live_key_loop(LiveSession* s, LiveFile* f, const LiveHeard&) {
  s->looping = !s->looping;
  song_pass_set_endless(s->looping);
  f->message = s->looping ? "loop on" : "loop off";
  return LiveEnd::done;
}

// What a key does; the keys page (live_keys_text) says it to the listener.
struct LiveKeyAction {
  Key key;
  char character;  // for Key::character
  LiveEnd (*act)(LiveSession* s, LiveFile* f, const LiveHeard& at);
};

constexpr LiveKeyAction kLiveKeyActions[] = {
    {.key = Key::left, .character = 0, .act = live_key_back},
    {.key = Key::right, .character = 0, .act = live_key_forward},
    {.key = Key::up, .character = 0, .act = live_key_order_back},
    {.key = Key::down, .character = 0, .act = live_key_order_forward},
    {.key = Key::character, .character = 'q', .act = live_key_quit},
    {.key = Key::character, .character = 'Q', .act = live_key_quit},
    {.key = Key::character, .character = ' ', .act = live_key_pause},
    {.key = Key::character, .character = ',', .act = live_key_order_back},
    {.key = Key::character, .character = '.', .act = live_key_order_forward},
    {.key = Key::character, .character = '+', .act = live_key_louder},
    {.key = Key::character, .character = '=', .act = live_key_louder},
    {.key = Key::character, .character = '-', .act = live_key_softer},
    {.key = Key::character, .character = '_', .act = live_key_softer},
    {.key = Key::character, .character = 'a', .act = live_key_all_channels},
    {.key = Key::character, .character = '[', .act = live_key_bank_back},
    {.key = Key::character, .character = ']', .act = live_key_bank_forward},
    {.key = Key::character, .character = 'i', .act = live_key_instruments},
    {.key = Key::character, .character = 'w', .act = live_key_samples},
    {.key = Key::character, .character = '?', .act = live_key_keys},
    {.key = Key::character, .character = 'h', .act = live_key_keys},
    {.key = Key::character, .character = 'n', .act = live_key_next},
    {.key = Key::character, .character = 'p', .act = live_key_previous},
    {.key = Key::character, .character = 'l', .act = live_key_loop},
};

// A digit or s after s solos; any other character lets that go.
LiveEnd live_key(LiveSession* s, LiveFile* f, const KeyPress& k, const LiveHeard& at) {
  const bool character = k.key == Key::character;
  if (character && k.character >= '0' && k.character <= '9')
    return live_key_channel(s, f, k.character);
  const bool solo_asked = s->solo_next;
  if (character) s->solo_next = false;
  if (character && k.character == 's') return live_key_solo(s, f, solo_asked);
  for (const LiveKeyAction& action : kLiveKeyActions) {
    if (action.key == k.key && (!character || action.character == k.character))
      return action.act(s, f, at);
  }
  return LiveEnd::done;
}

// ---- one file ----

// Where play begins: the time --start gives, or the start of the block in
// which the first pass reaches the order position --start-order names.
// False with the reason when the song ends before it or never plays it.
bool live_start_frame(const LiveSession& s, const LiveFile& f, uint64_t* frame,
                      std::string* error) {
  const PlayOptions& o = *s.options;
  if (o.start_order >= 0) {
    if (size_t(o.start_order) >= f.order_frame.size() ||
        f.order_frame[size_t(o.start_order)] == kNoFrame) {
      *error = f.path + ": order position " + std::to_string(o.start_order) +
               " is not played in the song's first pass";
      return false;
    }
    *frame = f.order_frame[size_t(o.start_order)];
    return true;
  }
  *frame = uint64_t(std::llround(o.start_seconds * o.rate));
  if (f.length.ended && *frame >= f.length.frames) {
    *error = f.path + ": the song ends at " + play_time_text(double(f.length.frames) / o.rate) +
             ", before play would begin";
    return false;
  }
  return true;
}

// Each file starts with the channels --mute and --solo name silenced, on the
// first bank of channels and the first entries of the pages, with what went
// wrong with the entries before it (while the view was up) in sight.
void live_file_settings(LiveSession* s, LiveFile* f) {
  const PlayOptions& o = *s->options;
  s->muted.assign(size_t(live_song(*f)->channel_count), 0);
  for (size_t c = 0; c < s->muted.size(); ++c) {
    const auto named = [&](const std::vector<int32_t>& list) {
      return std::find(list.begin(), list.end(), int32_t(c)) != list.end();
    };
    s->muted[c] = named(o.muted) || (!o.soloed.empty() && !named(o.soloed));
  }
  live_apply_mutes(*s);
  s->first_channel = 0;
  s->first_entry = 0;
  s->solo_next = false;
  f->message = s->notice;
  f->message_ms = platform_now_ms();
  s->notice.clear();
}

// Measures the file, opens the device and starts the song where play begins,
// at --gain and with the channels --mute and --solo name silenced; done when
// it plays, else why not.
LiveEnd live_file_begin(LiveSession* s, LiveFile* f) {
  const PlayOptions& o = *s->options;
  std::string error;
  if (!live_measure(s, f, &error)) {
    if (stop_requested()) return LiveEnd::stopped;
    live_complain(s, error);
    return LiveEnd::failed;
  }
  if (stop_requested()) return LiveEnd::stopped;
  uint64_t start = 0;
  if (!live_start_frame(*s, *f, &start, &error)) {
    live_complain(s, error);
    return LiveEnd::failed;
  }
  // The session sets the mix from the command line: each file starts at
  // --gain, whatever the keys did to the one before.
  if (!play_session_open_device(&f->session, o, kLiveBufferMs, &error)) {
    live_complain(s, error);
    return LiveEnd::no_device;
  }
  s->gain_db = o.gain_db;
  // Held until its channels are set.
  f->paused = true;
  if (!live_start_at(s, f, start, &error)) {
    live_complain(s, error);
    return LiveEnd::failed;
  }
  live_file_settings(s, f);
  f->start_seconds = f->heard.front().seconds;
  f->paused = false;
  player_set_held(false);
  if (s->ui == LiveUi::status) live_print_header(*s, *f);
  if (s->ui == LiveUi::view) {
    // The screen is taken once a file plays: a list of which none plays
    // leaves only its complaints.
    terminal_screen_begin();
    s->screen.clear = true;
  }
  return LiveEnd::done;
}

// Reads the keys that have come and does what they ask; done unless one ends
// the file's play. *at follows what each key did.
LiveEnd live_read_keys(LiveSession* s, LiveFile* f, LiveHeard* at, uint64_t* last_draw) {
  if (!s->keys) return LiveEnd::done;
  if (!terminal_read_keys(STDIN_FILENO, &s->pending)) s->keys = false;
  size_t used = 0;
  while (!s->pending.empty()) {
    const KeyPress k = key_decode(s->pending.data(), s->pending.size(), &used);
    if (used == 0) break;
    s->pending.erase(0, used);
    const LiveEnd end = live_key(s, f, k, *at);
    f->message_ms = platform_now_ms();
    *last_draw = 0;  // drawn at once: the sign that the key was taken
    if (end != LiveEnd::done) return end;
    *at = live_heard(f);
  }
  return LiveEnd::done;
}

// Whether what is heard has reached the end of the passes or --seconds;
// *heard_seconds is then where play ended.
bool live_heard_end(const LiveSession& s, const LiveFile& f, const LiveHeard& at,
                    double* heard_seconds) {
  const PlayOptions& o = *s.options;
  const SongPassState pass = song_pass_state();
  const double end_seconds = pass.finished ? double(pass.end_frame) / o.rate : 0.0;
  const double cap_seconds = f.start_seconds + o.seconds;
  const bool capped = o.seconds > 0.0 && at.seconds >= cap_seconds;
  if (!(pass.finished && at.seconds >= end_seconds) && !capped) return false;
  *heard_seconds = capped ? cap_seconds : end_seconds;
  return true;
}

// Waits for a key, or the poll period.
void live_wait(const LiveSession& s) {
  if (s.keys) {
    terminal_wait_keys(STDIN_FILENO, kLivePollMs);
    return;
  }
  platform_sleep_ms(kLivePollMs);
}

LiveEnd live_play_file(LiveSession* s, LiveFile* f) {
  const LiveEnd begun = live_file_begin(s, f);
  if (begun != LiveEnd::done) return begun;
  LiveEnd end = LiveEnd::done;
  uint64_t last_draw = 0;
  bool force = true;
  double heard_seconds = 0.0;
  for (;;) {
    if (stop_requested()) {
      end = LiveEnd::stopped;
      break;
    }
    if (terminal_resumed()) force = true;
    live_note_mix(f);
    LiveHeard at = live_heard(f);
    end = live_read_keys(s, f, &at, &last_draw);
    if (end != LiveEnd::done) break;
    heard_seconds = at.seconds;
    if (live_heard_end(*s, *f, at, &heard_seconds)) break;
    const uint64_t now = platform_now_ms();
    const int32_t period = s->ui == LiveUi::view ? kLiveViewMs : kLiveStatusMs;
    if (s->ui != LiveUi::summary && (force || now - last_draw >= uint64_t(period))) {
      live_draw(s, f, at, force);
      force = false;
      last_draw = now;
    }
    live_wait(*s);
  }
  s->played.emplace_back(f->path, std::max(heard_seconds - f->start_seconds, 0.0));
  if (s->ui == LiveUi::status) std::fprintf(stdout, "\n");
  return end;
}

// Every module the inputs name. A folder or playlist that cannot be read is
// reported here; an entry that cannot be played is reported when it is met.
std::vector<std::string> live_collect(LiveSession* s, int* status) {
  const PlayOptions& o = *s->options;
  std::vector<std::string> paths;
  for (const BatchItem& item : play_batch_collect(o)) {
    if (item.error.empty()) {
      paths.push_back(item.path);
    } else {
      live_complain(s, item.error);
      *status = kExitFailed;
    }
  }
  if (paths.empty() && *status == kExitOk) {
    struct stat st {};
    if (o.inputs.size() == 1 && path_stat(o.input.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      live_complain(s, o.input + ": is a folder with no .xm, .mod, .s3m or .it module in it" +
                           (o.recursive ? " nor in its subfolders" : ""));
    } else {
      live_complain(s, "no module in " + o.input);
    }
    *status = kExitFailed;
  }
  return paths;
}

// The list in the order it plays, and where it is.
struct LiveList {
  std::vector<std::string> paths;
  std::vector<int32_t> order;       // places in paths, shuffled with --shuffle
  std::vector<uint8_t> unplayable;  // per path: it failed once, and is passed by after
  int32_t at;                       // place in order; outside it: the end
  int32_t step;                     // +1 going on, -1 going back (p)
  std::mt19937 random;
};

// From the entry at, one step in the list's direction: past the last (with
// --repeat-all) to the first, newly shuffled; before the first, back to the
// last with --repeat-all, else the first again, or, when the first cannot be
// played, on to the one after it.
void live_list_step(LiveList* list, const PlayOptions& o, bool failed) {
  const int32_t count = int32_t(list->order.size());
  if (list->step < 0) {
    if (list->at > 0) {
      --list->at;
    } else if (o.repeat_all) {
      list->at = count - 1;
    } else if (failed) {
      list->step = 1;
      list->at = 1;
    }
    return;
  }
  ++list->at;
  if (list->at == count && o.repeat_all) {
    list->at = 0;
    if (o.shuffle) std::shuffle(list->order.begin(), list->order.end(), list->random);
  }
}

// The closing lines: one a file, however often it was played, and the total.
void live_print_summary(const LiveSession& s) {
  std::vector<std::pair<std::string, double>> files;
  for (const auto& [path, seconds] : s.played) {
    auto same = std::find_if(files.begin(), files.end(),
                             [&](const auto& file) { return file.first == path; });
    if (same != files.end()) {
      same->second += seconds;
    } else {
      files.emplace_back(path, seconds);
    }
  }
  double total = 0.0;
  for (const auto& [path, seconds] : files) {
    std::printf("played %s  %s\n", path.c_str(), play_time_text(seconds).c_str());
    total += seconds;
  }
  if (files.size() > 1) std::printf("%zu files, %s\n", files.size(), play_time_text(total).c_str());
}

// The session before the first file: the view when standard output is a
// terminal that holds it and --quiet is not given, else a status line on a
// terminal, else only the summary; keys when standard input is a terminal.
LiveSession live_session_make(const PlayOptions& o) {
  LiveSession s{};
  s.options = &o;
  s.looping = o.loops == 0;
  s.gain_db = o.gain_db;
  s.page = LivePage::pattern;
  s.ui = LiveUi::summary;
  if (isatty(STDOUT_FILENO) != 0) {
    s.columns = 80;
    s.rows = 24;
    const bool sized = terminal_size(STDOUT_FILENO, &s.columns, &s.rows);
    s.view_allowed = !o.quiet;
    s.ui = s.view_allowed && sized && live_view_fits(s.columns, s.rows) ? LiveUi::view
                                                                        : LiveUi::status;
  }
  s.keys = terminal_raw_begin(STDIN_FILENO);
  return s;
}

// The list at its first entry, shuffled with --shuffle.
LiveList live_list_make(LiveSession* s, int* status) {
  const PlayOptions& o = *s->options;
  LiveList list{};
  list.paths = live_collect(s, status);
  const size_t count = list.paths.size();
  list.order.resize(count);
  std::iota(list.order.begin(), list.order.end(), 0);
  list.unplayable.assign(count, 0);
  list.step = 1;
  list.random.seed(std::random_device{}());
  if (o.shuffle) std::shuffle(list.order.begin(), list.order.end(), list.random);
  return list;
}

// Plays the list's entry where it stands, unless it failed before or the
// check refuses it: failed then. The file's session closes on return.
LiveEnd live_play_entry(LiveSession* s, const LiveList& list, LiveFileCheck check) {
  const size_t entry = size_t(list.order[size_t(list.at)]);
  LiveFile f{};
  f.path = list.paths[entry];
  f.number = list.at + 1;
  f.count = int32_t(list.paths.size());
  std::string error;
  if (list.unplayable[entry] != 0) return LiveEnd::failed;  // reported when first met
  if (check != nullptr && !check(f.path, &error)) {
    live_complain(s, error);
    return LiveEnd::failed;
  }
  return live_play_file(s, &f);
}

// Plays the list until it ends, a key quits, a signal stops it or nothing in
// it plays; how the last play ended. *status turns to failed when an entry
// cannot be played or the device cannot be opened.
LiveEnd live_play_list(LiveSession* s, LiveList* list, LiveFileCheck check, int* status) {
  const PlayOptions& o = *s->options;
  const int32_t count = int32_t(list->paths.size());
  int32_t unplayable = 0;
  while (list->at >= 0 && list->at < count) {
    const size_t entry = size_t(list->order[size_t(list->at)]);
    const LiveEnd end = live_play_entry(s, *list, check);
    if (end == LiveEnd::failed) {
      *status = kExitFailed;
      if (list->unplayable[entry] == 0) ++unplayable;
      list->unplayable[entry] = 1;
      if (unplayable >= count) return end;  // nothing in the list plays
      live_list_step(list, o, true);
      continue;
    }
    if (end == LiveEnd::no_device) *status = kExitFailed;
    if (end == LiveEnd::stopped || end == LiveEnd::quit || end == LiveEnd::no_device) return end;
    list->step = end == LiveEnd::previous ? -1 : 1;
    live_list_step(list, o, false);
  }
  return LiveEnd::done;
}

}  // namespace

int play_live(const PlayOptions& o, LiveFileCheck check) {
  LiveSession s = live_session_make(o);
  int status = kExitOk;
  LiveList list = live_list_make(&s, &status);
  const bool stopped = live_play_list(&s, &list, check, &status) == LiveEnd::stopped;
  std::fflush(stdout);
  terminal_raw_end();
  for (const std::string& text : s.complaints)
    std::fprintf(stderr, "quandrel-play: %s\n", text.c_str());
  live_print_summary(s);
  if (stopped) {
    std::fflush(stdout);
    std::fprintf(stderr, "quandrel-play: stopped\n");
    return stop_exit_status();
  }
  return status;
}
