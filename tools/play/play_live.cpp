// Real-time play: the files of the list one after another through the
// device, each measured first without mixing (its length, and where each
// order position starts), then played on the mixing thread while the main
// thread reads keys, follows what is heard and draws the view or the status
// line.
#include "tools/play/play_live.h"

#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <poll.h>
#endif

#include <algorithm>
#include <cstdio>
#include <deque>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "platform/audio_device.h"
#include "platform/clock.h"
#include "player/player.h"
#include "tools/common/progress_text.h"
#include "tools/common/stop_signal.h"
#include "tools/play/live_view.h"
#include "tools/play/module_info.h"
#include "tools/play/module_names.h"
#include "tools/play/play_batch.h"
#include "tools/play/play_status.h"
#include "tools/play/terminal.h"

namespace {

constexpr double kLiveSeekSeconds = 5.0;
constexpr double kLiveGainStep = 1.0;
constexpr double kLiveGainMin = -40.0;
constexpr double kLiveGainMax = 12.0;
constexpr int32_t kLiveViewMs = 40;     // the view's redraw period: 25 a second
constexpr int32_t kLiveStatusMs = 100;  // the status line's
constexpr int32_t kLivePollMs = 5;      // the longest wait for a key
constexpr uint64_t kNoFrame = std::numeric_limits<uint64_t>::max();

enum class LiveUi : uint8_t {
  summary,  // standard output is no terminal: the summary at the end
  status,   // one status line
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
  bool keys;  // standard input is a terminal in raw input
  double gain_db;
  bool looping;
  LivePage page;
  int32_t first_channel;
  bool solo_next;  // s was pressed: the next digit solos
  std::vector<uint8_t> muted;
  std::string pending;  // key bytes not yet decoded
  LiveScreen screen;
  int32_t columns;
  int32_t rows;
  std::vector<std::string> complaints;                 // shown once the view has gone
  std::vector<std::pair<std::string, double>> played;  // file, seconds heard
};

// One file while it plays.
struct LiveFile {
  std::string path;
  int32_t number;  // 1-based in the list
  int32_t count;
  Song* song;
  ModuleNames names;
  SongLength length;                  // of the passes asked for
  std::vector<uint64_t> order_frame;  // first block start of each order position; kNoFrame: never
  uint64_t pass_frames;  // the first pass (to the block when more are played); 0: no end
  std::deque<LiveHeard> heard;
  bool paused;
  std::string message;
};

void live_complain(LiveSession* s, const std::string& text) {
  if (s->ui == LiveUi::view && terminal_screen_active()) {
    s->complaints.push_back(text);
  } else {
    if (s->ui == LiveUi::status) std::fprintf(stdout, "\r\033[K");
    std::fflush(stdout);
    std::fprintf(stderr, "quandrel-play: %s\n", text.c_str());
  }
}

int32_t live_loops(const LiveSession& s) {
  return s.looping ? 0 : std::max(s.options->loops, 1);
}

// Measures the file without mixing, on the device-free player: the length of
// the passes asked for and the block where each order position first plays.
bool live_measure(LiveSession* s, LiveFile* f, std::string* error) {
  const PlayOptions& o = *s->options;
  if (!player_open_offline(o.rate)) {
    *error = "the player cannot be opened";
    return false;
  }
  Song* song = play_song_load(o, f->path, error);
  if (song == nullptr) {
    player_close();
    return false;
  }
  f->names = module_names_read_file(f->path);
  song_play(song);
  song_pass_begin(song, std::max(o.loops, 1));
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
  song_free(song);
  player_close();
  return true;
}

// Starts the file's song again from its beginning and moves it on to frame
// without mixing (a whole block), so that what follows is exactly what
// playing from the start would give there. The device plays silence
// meanwhile.
bool live_start_at(LiveSession* s, LiveFile* f, uint64_t frame, std::string* error) {
  const uint64_t block = uint64_t(player_block_frames());
  frame = frame / block * block;
  Song* fresh =
      play_song_load(*s->options, f->path, error);  // effects can change samples: a fresh load
  if (fresh == nullptr) return false;
  player_set_held(true);
  if (f->song != nullptr) {
    song_stop(f->song);
    song_free(f->song);
  }
  player_voices_reset();
  song_play(fresh);
  song_pass_begin(fresh, live_loops(*s));
  player_skip(int64_t(frame));
  f->song = fresh;
  f->heard.clear();
  f->heard.push_back(
      {audio_device_played_frames(), double(frame) / s->options->rate, song_position(fresh)});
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
  f->heard.push_back(
      {audio_device_played_frames(), song_time_ms(f->song) / 1000.0, song_position(f->song)});
}

// ---- what is shown ----

std::string live_length_text(const LiveSession& s, const LiveFile& f) {
  if (f.pass_frames == 0) return "without end";
  return play_time_text_ms(double(f.pass_frames) / s.options->rate);
}

void live_print_header(const LiveSession& s, const LiveFile& f) {
  const Song* song = f.song;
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

double live_total_seconds(const LiveSession& s, const LiveFile& f) {
  const PlayOptions& o = *s.options;
  double total = f.length.ended && !s.looping ? double(f.length.frames) / o.rate : 0.0;
  if (o.seconds > 0.0 && (total == 0.0 || o.seconds < total)) total = o.seconds;
  return total;
}

void live_draw(LiveSession* s, LiveFile* f, const LiveHeard& at, bool force) {
  const SongPassState pass = song_pass_state();
  if (s->ui == LiveUi::status) {
    PlayStatus status{};
    status.order_position = at.position.order_position;
    status.song_length = f->song->song_length;
    status.pattern = at.position.pattern;
    status.row = at.position.row;
    status.elapsed_seconds = at.seconds;
    status.total_seconds = live_total_seconds(*s, *f);
    status.pass = pass.passes_done + (pass.finished ? 0 : 1);
    status.loops = live_loops(*s);
    std::string line = play_status_line(status, play_terminal_columns(STDOUT_FILENO));
    if (f->paused) line = "paused  " + line;
    std::fprintf(stdout, "\r%s\033[K", line.substr(0, size_t(std::max(s->columns - 1, 0))).c_str());
    std::fflush(stdout);
    return;
  }
  int32_t columns = s->columns;
  int32_t rows = s->rows;
  terminal_size(STDOUT_FILENO, &columns, &rows);
  if (columns != s->columns || rows != s->rows || force) s->screen.clear = true;
  s->columns = columns;
  s->rows = rows;
  LiveView v{};
  v.file = f->path;
  v.file_number = f->number;
  v.file_count = f->count;
  v.title = f->names.module;
  v.tracker = f->names.tracker;
  v.replay = s->options->replay->name;
  v.song = f->song;
  v.instruments = f->names.instruments;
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
  v.levels.assign(size_t(f->song->channel_count), 0);
  std::vector<uint8_t> left(v.levels.size());
  std::vector<uint8_t> right(v.levels.size());
  player_voice_levels(int32_t(v.levels.size()), left.data(), right.data());
  for (size_t c = 0; c < v.levels.size(); ++c) {
    // left and right add up to the voice's volume; the meter shows it whole
    v.levels[c] = uint8_t(std::min(255, int32_t(left[c]) + int32_t(right[c])));
  }
  v.page = s->page;
  v.message = f->message;
  v.pass_seconds = double(f->pass_frames) / s->options->rate;
  const std::string bytes = live_screen_update(&s->screen, live_view_lines(v, columns, rows));
  if (!bytes.empty()) {
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fflush(stdout);
  }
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

LiveEnd live_key(LiveSession* s, LiveFile* f, const KeyPress& k, const LiveHeard& at) {
  const int32_t channels = f->song->channel_count;
  if (k.key == Key::left) return live_seek(s, f, at.seconds - kLiveSeekSeconds);
  if (k.key == Key::right) return live_seek(s, f, at.seconds + kLiveSeekSeconds);
  if (k.key == Key::up) return live_order_step(s, f, at.position.order_position, -1);
  if (k.key == Key::down) return live_order_step(s, f, at.position.order_position, 1);
  if (k.key != Key::character) return LiveEnd::done;
  const char c = k.character;
  if (c >= '0' && c <= '9') {
    const int32_t channel = s->first_channel + (c == '0' ? 9 : c - '1');
    live_toggle_mute(s, f, channel, s->solo_next);
    s->solo_next = false;
    return LiveEnd::done;
  }
  const bool solo_was = s->solo_next;
  s->solo_next = false;
  switch (c) {
    case 'q':
    case 'Q': return LiveEnd::quit;
    case ' ':
      f->paused = !f->paused;
      player_set_held(f->paused);
      f->message = f->paused ? "paused" : "";
      break;
    case ',': return live_order_step(s, f, at.position.order_position, -1);
    case '.': return live_order_step(s, f, at.position.order_position, 1);
    case '+':
    case '=':
    case '-':
    case '_': {
      const double step = c == '+' || c == '=' ? kLiveGainStep : -kLiveGainStep;
      // --gain may have started it outside the keys' range.
      const double low = std::min(kLiveGainMin, s->options->gain_db);
      const double high = std::max(kLiveGainMax, s->options->gain_db);
      s->gain_db = std::clamp(s->gain_db + step, low, high);
      live_apply_gain(*s);
      char text[32];
      std::snprintf(text, sizeof text, "gain %+.0f dB", s->gain_db);
      f->message = text;
      break;
    }
    case 's':
      if (solo_was) {
        std::fill(s->muted.begin(), s->muted.end(), uint8_t{0});
        live_apply_mutes(*s);
        f->message = "all channels";
      } else {
        s->solo_next = true;
        f->message = "solo: which channel (1-0)?";
      }
      break;
    case 'a':
      std::fill(s->muted.begin(), s->muted.end(), uint8_t{0});
      live_apply_mutes(*s);
      f->message = "all channels";
      break;
    case '[':
    case ']': {
      const int32_t last_bank = std::max(0, (channels - 1) / 10 * 10);
      s->first_channel = std::clamp(s->first_channel + (c == ']' ? 10 : -10), 0, last_bank);
      f->message = "keys 1-0: channels " + std::to_string(s->first_channel + 1) + "-" +
                   std::to_string(std::min(channels, s->first_channel + 10));
      break;
    }
    case 'i':
      s->page = s->page == LivePage::instruments ? LivePage::pattern : LivePage::instruments;
      break;
    case '?':
    case 'h': s->page = s->page == LivePage::keys ? LivePage::pattern : LivePage::keys; break;
    case 'n': return LiveEnd::next;
    case 'p': return LiveEnd::previous;
    case 'l':
      s->looping = !s->looping;
      song_pass_set_endless(s->looping);
      f->message = s->looping ? "loop on" : "loop off";
      break;
    default: break;
  }
  return LiveEnd::done;
}

// ---- one file ----

LiveEnd live_play_file(LiveSession* s, LiveFile* f) {
  const PlayOptions& o = *s->options;
  std::string error;
  if (!live_measure(s, f, &error)) {
    if (stop_requested()) return LiveEnd::stopped;
    live_complain(s, error);
    return LiveEnd::failed;
  }
  if (stop_requested()) return LiveEnd::stopped;
  player_set_buffer_ms(kLiveBufferMs);
  if (!player_open(o.rate)) {
    const char* why = audio_device_error();
    live_complain(s, std::string("no audio output") +
                         (why != nullptr && *why != '\0' ? std::string(": ") + why : ""));
    return LiveEnd::no_device;
  }
  live_apply_gain(*s);
  // Held until its channels are set.
  f->paused = true;
  if (!live_start_at(s, f, 0, &error)) {
    player_close();
    live_complain(s, error);
    return LiveEnd::failed;
  }
  // Each file starts with the channels --mute and --solo name silenced.
  s->muted.assign(size_t(f->song->channel_count), 0);
  for (size_t c = 0; c < s->muted.size(); ++c) {
    const auto named = [&](const std::vector<int32_t>& list) {
      return std::find(list.begin(), list.end(), int32_t(c)) != list.end();
    };
    s->muted[c] = named(o.muted) || (!o.soloed.empty() && !named(o.soloed));
  }
  s->first_channel = 0;
  s->solo_next = false;
  live_apply_mutes(*s);
  f->paused = false;
  player_set_held(false);
  if (s->ui == LiveUi::status) live_print_header(*s, *f);
  if (s->ui == LiveUi::view) {
    // The screen is taken once a file plays: a list of which none plays
    // leaves only its complaints.
    terminal_screen_begin();
    s->screen.clear = true;
  }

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
    if (s->keys) {
      if (!terminal_read_keys(STDIN_FILENO, &s->pending)) s->keys = false;
      size_t used = 0;
      while (!s->pending.empty()) {
        const KeyPress k = key_decode(s->pending.data(), s->pending.size(), &used);
        if (used == 0) break;
        s->pending.erase(0, used);
        end = live_key(s, f, k, at);
        if (end != LiveEnd::done) break;
        at = live_heard(f);
      }
      if (end != LiveEnd::done) break;
    }
    heard_seconds = at.seconds;
    const SongPassState pass = song_pass_state();
    const double end_seconds = pass.finished ? double(pass.end_frame) / o.rate : 0.0;
    const bool capped = o.seconds > 0.0 && at.seconds >= o.seconds;
    if ((pass.finished && at.seconds >= end_seconds) || capped) {
      heard_seconds = capped ? o.seconds : end_seconds;
      break;
    }
    const uint64_t now = platform_now_ms();
    const int32_t period = s->ui == LiveUi::view ? kLiveViewMs : kLiveStatusMs;
    if (s->ui != LiveUi::summary && (force || now - last_draw >= uint64_t(period))) {
      live_draw(s, f, at, force);
      force = false;
      last_draw = now;
    }
#ifndef _WIN32
    if (s->keys) {
      // Waits for a key, or the poll period.
      struct pollfd p {};
      p.fd = STDIN_FILENO;
      p.events = POLLIN;
      poll(&p, 1, kLivePollMs);
      continue;
    }
#endif
    platform_sleep_ms(kLivePollMs);
  }
  s->played.emplace_back(f->path, heard_seconds);
  song_free(f->song);
  f->song = nullptr;
  player_close();
  if (s->ui == LiveUi::status) std::fprintf(stdout, "\n");
  return end;
}

}  // namespace

int play_live(const PlayOptions& o, LiveFileCheck check) {
  LiveSession s{};
  s.options = &o;
  s.looping = o.loops == 0;
  s.gain_db = o.gain_db;
  player_set_stereo_separation(o.stereo_percent);
  player_set_interpolation(o.interpolation);
  s.page = LivePage::pattern;
  s.ui = LiveUi::summary;
  if (isatty(STDOUT_FILENO) != 0) {
    int32_t columns = 80;
    int32_t rows = 24;
    const bool sized = terminal_size(STDOUT_FILENO, &columns, &rows);
    s.columns = columns;
    s.rows = rows;
    s.ui = !o.quiet && sized && columns >= kLiveViewMinColumns && rows >= kLiveViewMinRows
               ? LiveUi::view
               : LiveUi::status;
  }
  s.keys = terminal_raw_begin(STDIN_FILENO);

  // Folders and playlists give their modules; one that cannot be read is
  // reported, and the rest play.
  std::vector<std::string> paths;
  int status = kExitOk;
  for (const BatchItem& item : play_batch_collect(o)) {
    if (item.error.empty()) {
      paths.push_back(item.path);
    } else {
      live_complain(&s, item.error);
      status = kExitFailed;
    }
  }
  if (paths.empty() && status == kExitOk) {
    struct stat st {};
    if (o.inputs.size() == 1 && stat(o.input.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      live_complain(&s, o.input + ": is a folder with no .xm, .mod or .s3m module in it" +
                            (o.recursive ? " nor in its subfolders" : ""));
    } else {
      live_complain(&s, "no module in " + o.input);
    }
    status = kExitFailed;
  }
  const int32_t count = int32_t(paths.size());
  std::vector<int32_t> order(static_cast<size_t>(count));
  std::iota(order.begin(), order.end(), 0);
  std::mt19937 random(std::random_device{}());
  if (o.shuffle) std::shuffle(order.begin(), order.end(), random);

  int32_t at = 0;
  int32_t failures_in_a_row = 0;
  bool stopped = false;
  while (at >= 0 && at < count) {
    LiveFile f{};
    f.path = paths[size_t(order[size_t(at)])];
    f.number = at + 1;
    f.count = count;
    std::string error;
    LiveEnd end = LiveEnd::failed;
    if (check != nullptr && !check(f.path, &error)) {
      live_complain(&s, error);
    } else {
      end = live_play_file(&s, &f);
    }
    if (end == LiveEnd::failed) {
      status = kExitFailed;
      if (++failures_in_a_row >= count) break;  // nothing in the list plays
    } else {
      failures_in_a_row = 0;
    }
    if (end == LiveEnd::stopped) {
      stopped = true;
      break;
    }
    if (end == LiveEnd::quit) break;
    if (end == LiveEnd::no_device) {
      status = kExitFailed;
      break;
    }
    if (end == LiveEnd::previous) {
      at = at > 0 ? at - 1 : o.repeat_all ? count - 1 : 0;
      continue;
    }
    ++at;
    if (at == count && o.repeat_all) {
      at = 0;
      if (o.shuffle) std::shuffle(order.begin(), order.end(), random);
    }
  }
  std::fflush(stdout);
  terminal_raw_end();
  for (const std::string& text : s.complaints)
    std::fprintf(stderr, "quandrel-play: %s\n", text.c_str());
  double total = 0.0;
  for (const auto& [path, seconds] : s.played) {
    std::printf("played %s  %s\n", path.c_str(), play_time_text(seconds).c_str());
    total += seconds;
  }
  if (s.played.size() > 1) {
    std::printf("%zu files, %s\n", s.played.size(), play_time_text(total).c_str());
  }
  if (stopped) {
    std::fflush(stdout);
    std::fprintf(stderr, "quandrel-play: stopped\n");
    return stop_exit_status();
  }
  return status;
}
