// quandrel-play: the module player on the command line. Plays an XM module
// through the audio device, renders it to a WAV file, or describes it, with
// the same loader, replay, mixer and block fill that the show uses. A 16-bit
// WAV file and raw frames are the tool's own writer's, rendered in pieces side
// by side; the other formats go through libsndfile, rendered in order.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/file_names.h"
#include "player/file_stream.h"
#include "player/player.h"
#include "tools/common/posix_win32.h"
#include "tools/common/progress_text.h"
#include "tools/common/stop_signal.h"
#include "tools/common/temp_file.h"
#ifdef _WIN32
#include "tools/common/text_win32.h"
#endif
#include "tools/common/wav_file.h"
#include "tools/play/audio_sink.h"
#include "tools/play/module_info.h"
#include "tools/play/module_names.h"
#include "tools/play/play_batch.h"
#include "tools/play/play_live.h"
#include "tools/play/play_mix.h"
#include "tools/play/play_options.h"
#include "tools/play/play_session.h"
#include "tools/play/sound_file.h"
#include "tools/play/terminal.h"
#include "tools/play/wav_render.h"

namespace {

// A WAV file is rendered in pieces by processes side by side: at most this
// many by default, and the parts no shorter than this much song time.
constexpr int32_t kPlayMaxJobs = 8;
constexpr int32_t kPlayMinPieceSeconds = 5;

// A second Ctrl+C while the first is being handled ends at once, still
// without leaving a half-written file behind.
void play_remove_for_signal() {
  audio_sink_remove_for_signal();
  terminal_restore_for_signal();
}

void play_complain(const std::string& text) {
  std::fprintf(stderr, "quandrel-play: %s\n", text.c_str());
}

// Why a file cannot be read at all, before the loader sees it. The open does
// not wait (for a FIFO's writer), and only a regular file passes.
bool play_check_file(const std::string& path, std::string* error) {
  struct stat st;
  const int fd = path_open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int why = errno;
    if (why == ENOENT) {
      *error = path + ": no such file";
    } else if (why == ENXIO && path_stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
      *error = path + ": is a socket, not a module";  // sockets cannot be opened
#ifdef _WIN32
    } else if (path_stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      *error = path + ": is a folder, not a module";  // folders cannot be opened there
#endif
    } else {
      *error = path + ": cannot be read: " + std::strerror(why);
    }
    return false;
  }
  const bool stated = fstat(fd, &st) == 0;
  const int why = errno;
  close(fd);
  if (!stated) {
    *error = path + ": cannot be read: " + std::strerror(why);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = path + ": is " + file_stream_type_text(uint32_t(st.st_mode)) + ", not a module";
    return false;
  }
  return true;
}

uint64_t play_limit_frames(const PlayOptions& o) {
  if (o.seconds > 0.0) return uint64_t(o.seconds * o.rate);
  return uint64_t(kPlayLengthLimitSeconds) * uint64_t(o.rate) * uint64_t(std::max(o.loops, 1));
}

// A measure of the length that takes more than a second says how far it has
// come: a line redrawn on a terminal, one notice otherwise.
struct MeasureProgress {
  uint64_t started_ms;
  uint64_t drawn_ms;
  int32_t loops;
  bool shown;
};
MeasureProgress g_measure{};

bool play_measure_stopped() {
  if (stop_requested()) return true;
  const uint64_t now = platform_now_ms();
  if (now - g_measure.started_ms < 1000 || now - g_measure.drawn_ms < 100) return false;
  const bool terminal = isatty(STDERR_FILENO) != 0;
  if (!terminal && g_measure.shown) return false;
  g_measure.drawn_ms = now;
  const int32_t done = song_pass_state().passes_done;
  if (terminal) {
    std::fprintf(stderr, "\rmeasuring the length: %d of %d passes\033[K", done, g_measure.loops);
  } else {
    std::fprintf(stderr, "quandrel-play: measuring the length of %d passes (--seconds bounds it)\n",
                 g_measure.loops);
  }
  std::fflush(stderr);
  g_measure.shown = true;
  return false;
}

SongLength play_measure(Song* song, int32_t loops, uint64_t limit) {
  g_measure = MeasureProgress{platform_now_ms(), 0, std::max(loops, 1), false};
  const SongLength length = song_measure(song, loops, limit, play_measure_stopped);
  if (g_measure.shown && isatty(STDERR_FILENO)) std::fprintf(stderr, "\r\033[K");
  return length;
}

// Length of the passes asked for, from a song of its own (measuring changes
// nothing that the played song will see). A stop signal ends the load and the
// count early; the length is then short and the caller, seeing
// stop_requested, stops too.
bool play_length(const PlaySession& session, SongLength* length, std::string* error) {
  const PlayOptions& o = *session.options;
  file_stream_set_stop(stop_requested);
  const SongOwner song = play_session_load_apart(session, o.input, error);
  if (song == nullptr) {
    if (!stop_requested()) return false;
    *length = SongLength{0, false, true};
    return true;
  }
  *length = play_measure(song.get(), o.loops, play_limit_frames(o));
  return true;
}

// A load or a measure that did not finish: a stop signal cut it short, or
// the module was refused for the reason given.
int play_load_failed(const std::string& error) {
  if (stop_requested()) {
    play_complain("stopped");
    return stop_exit_status();
  }
  play_complain(error);
  return kExitFailed;
}

// ---- --info ----

int play_info(const PlayOptions& o) {
  std::string error;
  PlaySession session;
  if (!play_session_open(&session, o, &error)) {
    play_complain(error);
    return kExitFailed;
  }
  // A stop signal makes the file end at once for the loader, and ends the
  // count of the length.
  file_stream_set_stop(stop_requested);
  if (!play_session_load(&session, o.input, &error) || stop_requested())
    return play_load_failed(error);
  const Song* song = session.song.get();
  const std::string repairs = song_load_repairs();
  const ModuleNames names = module_names_read_file(o.input);
  // Playing changes nothing that the summary shows, so the same song serves.
  const SongLength length =
      play_measure(session.song.get(), 1, uint64_t(kPlayLengthLimitSeconds) * uint64_t(o.rate));
  if (stop_requested()) return play_load_failed(error);
  if (o.json) {
    module_info_json(stdout, o.input, song, names, length, o.rate);
  } else {
    module_info_print(stdout, o.input, song, names, length, o.rate, repairs);
  }
  return kExitOk;
}

// ---- writing a file ----

void play_draw_progress(uint64_t done, uint64_t total, int32_t rate) {
  const int32_t columns = play_terminal_columns(STDERR_FILENO);
  const double fraction = total > 0 ? double(done) / double(total) : 0.0;
  char head[96];
  std::snprintf(head, sizeof head, "rendering %s / %s", play_time_text(double(done) / rate).c_str(),
                play_time_text(double(total) / rate).c_str());
  std::string line = head;
  const int32_t room = columns - int32_t(line.size()) - 9;
  if (room >= 10) line += "  " + play_progress_bar(fraction, std::min(room, 40));
  char percent[16];
  std::snprintf(percent, sizeof percent, " %3d%%", int(fraction * 100.0));
  line += percent;
  std::fprintf(stderr, "\r%s\033[K", line.c_str());
  std::fflush(stderr);
}

// What a rendering knows before it begins.
struct RenderPlan {
  uint64_t limit;      // frames at most
  uint64_t start;      // the song frame where the output begins
  uint64_t expected;   // frames the output will have, as far as known: the progress bar's end
  uint64_t announced;  // what a WAV header says up front; kWavLengthUnknown
};

// The length, measured without mixing, gives the progress bar its end, a
// stream's header its size, and tells a file that needs the RF64 header.
// Counting ticks gives exactly the frames rendering writes, so the header of
// a stream is final before the first frame goes out. False with the reason
// (or on a stop signal).
bool render_plan_make(const PlaySession& session, bool progress, bool stream, RenderPlan* plan,
                      std::string* error) {
  const PlayOptions& o = *session.options;
  plan->limit = play_limit_frames(o);
  if (!play_mix_start_frame(o, &plan->start, error)) return false;
  plan->expected = plan->limit;
  plan->announced = kWavLengthUnknown;
  if (o.loops == 0) {
    plan->announced = plan->limit;  // an endless song is cut at the limit, to the frame
    return true;
  }
  const bool header_needs = o.format == AudioFormat::wav && (stream || wav_needs_rf64(plan->limit));
  // A fade needs to know where the output ends.
  if (!progress && plan->start == 0 && !header_needs && o.fade_seconds == 0.0) return true;
  SongLength length{};
  if (!play_length(session, &length, error)) return false;
  if (length.ended && plan->start >= length.frames && !stop_requested()) {
    *error = o.input + ": the song ends at " + play_time_text(double(length.frames) / o.rate) +
             ", before the output would begin";
    return false;
  }
  plan->expected = std::min(length.frames - std::min(plan->start, length.frames), plan->limit);
  plan->announced = plan->expected;
  return true;
}

// --fade: the output's last `fade` frames, up to its end, fall linearly to
// silence (the first at full level, the last at 1/fade of it).
void play_fade(int16_t* frames, uint64_t at, uint64_t count, uint64_t end, uint64_t fade) {
  const uint64_t from = end - std::min(fade, end);
  for (uint64_t k = 0; k < count; ++k) {
    if (at + k < from) continue;
    const auto left = int64_t(end - std::min(at + k, end));
    for (int32_t side = 0; side < 2; ++side) {
      int16_t& sample = frames[2 * k + uint64_t(side)];
      sample = int16_t(int64_t(sample) * left / int64_t(fade));
    }
  }
}

// Renders the session's song, begun and moved to the plan's start, into the
// open sink: the own writer's file in pieces side by side, the rest in order.
WavRenderResult play_render(const PlaySession& session, const RenderPlan& plan, AudioSink* sink,
                            bool progress) {
  const PlayOptions& o = *session.options;
  WavRenderHooks hooks;
  hooks.stopped = stop_requested;
  hooks.origin = plan.start;
  uint64_t last_draw = 0;
  if (progress) {
    hooks.progress = [&](uint64_t done) {
      const uint64_t now = platform_now_ms();
      if (now - last_draw < 100) return;
      play_draw_progress(done, std::max(plan.expected, done), o.rate);
      last_draw = now;
    };
  }
  if (o.fade_seconds > 0.0) {
    const uint64_t end = plan.expected;
    const auto fade = std::max<uint64_t>(uint64_t(std::llround(o.fade_seconds * o.rate)), 1);
    hooks.shape = [end, fade](int16_t* frames, uint64_t at, uint64_t count) {
      play_fade(frames, at, count, end, fade);
    };
  }
  // Pieces side by side need a whole number of blocks before them.
  int32_t jobs = o.jobs > 0 ? o.jobs : std::min(wav_render_idle_processors(), kPlayMaxJobs);
  if (plan.start % uint64_t(player_block_frames()) != 0) jobs = 1;
  const uint64_t piece_frames = wav_render_piece_frames(
      plan.limit, player_block_frames(), uint64_t(kPlayMinPieceSeconds) * uint64_t(o.rate));
  const WavRenderResult rendered = audio_sink_render(sink, jobs, piece_frames, plan.limit, hooks);
  if (progress) {
    if (rendered.ok) play_draw_progress(rendered.frames, rendered.frames, o.rate);
    std::fprintf(stderr, "\n");
  }
  return rendered;
}

// What a rendering that did not complete says, and its exit status.
int play_render_failed(const PlayOptions& o, const WavRenderResult& rendered, bool streamed) {
  if (rendered.stopped) {
    play_complain(streamed ? "stopped; what went to " + o.wav_path + " is incomplete"
                           : "stopped; " + o.wav_path + " not written");
    return stop_exit_status();
  }
  play_complain(rendered.error);
  return kExitFailed;
}

int play_wav(const PlayOptions& o) {
  std::string error;
  const bool progress = isatty(STDERR_FILENO) != 0;
  // Before anything is written: the module must not be its own output.
  if (output_is_input(o.wav_path, o.input)) {
    play_complain(o.wav_path + ": is the module being played (" + o.input +
                  "); nothing was written");
    return kExitFailed;
  }
  OutputPlace place;
  if (!output_place_find(o.wav_path, &place, &error)) {
    play_complain(error);
    return kExitFailed;
  }
  PlaySession session;
  if (!play_session_open(&session, o, &error)) {
    play_complain(error);
    return kExitFailed;
  }
  RenderPlan plan{};
  if (!render_plan_make(session, progress, place.kind != OutputKind::file, &plan, &error) ||
      !play_session_load(&session, o.input, &error))
    return play_load_failed(error);
  AudioSink sink;
  if (!audio_sink_open(&sink, o.wav_path, o.format, o.rate, plan.announced, &error)) {
    play_complain(error);
    // A FIFO with no reader yet waits in the open, until a stop signal.
    return stop_requested() ? stop_exit_status() : kExitFailed;
  }
  if (!sink.own_writer) {
    const ModuleNames names = module_names_read_file(o.input);
    audio_sink_tag(&sink, names.module, names.tracker);
  }
  play_session_begin(&session, o.loops);
  if (!play_mix_start_move(plan.start)) {
    play_complain(o.input + ": the song cannot be started partway in");
    return kExitFailed;
  }
  const WavRenderResult rendered = play_render(session, plan, &sink, progress);
  if (!rendered.ok) return play_render_failed(o, rendered, audio_sink_streamed(sink));
  if (!audio_sink_finish(&sink, &error)) {
    play_complain(error);
    return kExitFailed;
  }
  if (!rendered.ended && o.seconds == 0.0 && o.loops > 0) {
    play_complain(o.input + ": the song did not end within " +
                  play_time_text(double(rendered.frames) / o.rate) + "; the file stops there");
  }
  return kExitOk;
}

// ---- real-time play: play_live.cpp ----

// The mode's exit status, or a failure when what it printed on standard
// output did not get there.
int play_end(int status) {
  std::string error;
  if (!standard_output_close(&error)) {
    play_complain(error);
    if (status == kExitOk) status = kExitFailed;
  }
  return status;
}

int play_mode(const PlayOptions& options) {
  switch (options.mode) {
    case PlayMode::info: return play_info(options);
    case PlayMode::wav: return play_wav(options);
    default: return play_live(options, play_check_file);
  }
}

// One module, from its check to its exit status.
int play_one(const PlayOptions& options) {
  std::string error;
  if (!play_check_file(options.input, &error)) {
    play_complain(error);
    return kExitFailed;
  }
  play_mix_apply(options);
  return play_mode(options);
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // Names outside the code page reach the tool whole, and print as they are.
  command_line_utf8(&argc, &argv);
  console_utf8_begin();
#endif
  PlayOptions options;
  std::string error;
  if (!play_options_parse(argc, argv, &options, &error)) {
    play_complain(error);
    std::fprintf(stderr, "try: quandrel-play --help\n");
    return kExitUsage;
  }
  if (options.mode == PlayMode::help) {
    std::fputs(play_usage_text(), stdout);
    return play_end(kExitOk);
  }
  if (options.mode == PlayMode::version) {
    std::fputs(play_version_text(), stdout);
    return play_end(kExitOk);
  }
  stop_signals_install(play_remove_for_signal);
  file_stream_install();
  // A load stops reading once a stop signal has come; the tool then exits.
  file_stream_set_stop(stop_requested);
  // Play through the device takes the whole list in this process, where the
  // keys move through it.
  if (options.mode == PlayMode::play) return play_end(play_live(options, play_check_file));
  if (play_batch_wanted(options)) return play_end(play_batch(options, play_one));
  return play_end(play_one(options));
}
