// quandrel-play: the module player on the command line. Plays an XM module
// through the audio device, renders it to a WAV file, or describes it, with
// the same loader, replay, mixer and block fill that the show uses. A 16-bit
// WAV file and raw frames are the tool's own writer's, rendered in parts side
// by side; the other formats go through libsndfile, rendered in order.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
#include "tools/play/module_info.h"
#include "tools/play/module_names.h"
#include "tools/play/play_batch.h"
#include "tools/play/play_live.h"
#include "tools/play/play_mix.h"
#include "tools/play/play_options.h"
#include "tools/play/sound_file.h"
#include "tools/play/terminal.h"
#include "tools/play/wav_render.h"

namespace {

// A WAV file is rendered in parts by processes side by side: at most this
// many by default, and the parts no shorter than this much song time.
constexpr int32_t kPlayMaxJobs = 8;
constexpr int32_t kPlayMinPartSeconds = 5;

// A second Ctrl+C while the first is being handled ends at once, still
// without leaving a half-written file behind.
void play_remove_for_signal() {
  if (const char* temp = wav_file_temp_path_for_signal()) path_unlink(temp);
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

// Length of the passes asked for, from a load of its own (measuring changes
// nothing that the played song will see). Needs the device-free output open.
// A stop signal ends the load and the count early; the length is then short
// and the caller, seeing stop_requested, stops too.
bool play_length(const PlayOptions& o, SongLength* length, std::string* error) {
  file_stream_set_stop(stop_requested);
  Song* song = play_song_load(o, o.input, error);
  if (song == nullptr) {
    if (!stop_requested()) return false;
    *length = SongLength{0, false, true};
    return true;
  }
  *length = song_measure(song, o.loops, play_limit_frames(o), stop_requested);
  song_free(song);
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
  if (!player_open_offline(o.rate)) {
    play_complain("the player cannot be opened");
    return kExitFailed;
  }
  // A stop signal makes the file end at once for the loader, and ends the
  // count of the length.
  file_stream_set_stop(stop_requested);
  Song* song = play_song_load(o, o.input, &error);
  const std::string repairs = song != nullptr ? song_load_repairs() : "";
  SongLength length{};
  ModuleNames names{};
  if (song != nullptr && !stop_requested()) {
    names = module_names_read_file(o.input);
    // Playing changes nothing that the summary shows, so the same song serves.
    length =
        song_measure(song, 1, uint64_t(kPlayLengthLimitSeconds) * uint64_t(o.rate), stop_requested);
  }
  if (stop_requested()) {
    song_free(song);
    player_close();
    play_complain("stopped");
    return stop_exit_status();
  }
  if (song == nullptr) {
    player_close();
    play_complain(error);
    return kExitFailed;
  }
  if (o.json) {
    module_info_json(stdout, o.input, song, names, length, o.rate);
  } else {
    module_info_print(stdout, o.input, song, names, length, o.rate, repairs);
  }
  song_free(song);
  player_close();
  return kExitOk;
}

// ---- --wav ----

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
  const bool stream = place.kind != OutputKind::file;
  if (!player_open_offline(o.rate)) {
    play_complain("the player cannot be opened");
    return kExitFailed;
  }
  const uint64_t limit = play_limit_frames(o);
  // Where the output begins in the song.
  uint64_t start = 0;
  if (!play_mix_start_frame(o, &start, &error)) {
    player_close();
    return play_load_failed(error);
  }
  // The length, measured without mixing, gives the progress bar its end, a
  // stream's header its size, and tells a file that needs the RF64 header.
  // Counting ticks gives exactly the frames rendering writes, so the header
  // of a stream is final before the first frame goes out.
  uint64_t expected = limit;
  uint64_t announced = kWavLengthUnknown;
  if (o.loops == 0) {
    announced = limit;  // an endless song is cut at the limit, to the frame
  } else if (progress || start > 0 ||
             (o.format == AudioFormat::wav && (stream || wav_needs_rf64(limit)))) {
    SongLength length{};
    if (!play_length(o, &length, &error)) {
      player_close();
      return play_load_failed(error);
    }
    if (length.ended && start >= length.frames && !stop_requested()) {
      player_close();
      return play_load_failed(o.input + ": the song ends at " +
                              play_time_text(double(length.frames) / o.rate) +
                              ", before the output would begin");
    }
    expected = std::min(length.frames - std::min(start, length.frames), limit);
    announced = expected;
  }
  Song* song = play_song_load(o, o.input, &error);
  if (song == nullptr) {
    player_close();
    return play_load_failed(error);
  }
  WavRenderHooks hooks;
  hooks.stopped = stop_requested;
  uint64_t last_draw = 0;
  if (progress) {
    hooks.progress = [&](uint64_t done) {
      const uint64_t now = platform_now_ms();
      if (now - last_draw < 100) return;
      play_draw_progress(done, std::max(expected, done), o.rate);
      last_draw = now;
    };
  }
  // The 16-bit WAV and raw frames are the tool's own writer's, rendered in
  // parts; the other formats are libsndfile's.
  const bool own_wav = o.format == AudioFormat::wav || o.format == AudioFormat::raw;
  WavFile wav{};
  SoundFile sound{};
  bool opened = false;
  if (o.format == AudioFormat::wav) {
    opened = wav_file_open(&wav, o.wav_path, o.rate, &error, announced);
  } else if (o.format == AudioFormat::raw) {
    opened = wav_file_open_headerless(&wav, o.wav_path, o.rate, &error);
  } else {
    opened = sound_file_open(&sound, o.wav_path, o.format, o.rate, &error);
  }
  if (!opened) {
    song_free(song);
    player_close();
    play_complain(error);
    // A FIFO with no reader yet waits in the open, until a stop signal.
    return stop_requested() ? stop_exit_status() : kExitFailed;
  }
  const bool streamed = own_wav ? wav.stream : sound.place.stream;

  song_pass_begin(song, o.loops);
  song_play(song);
  hooks.origin = start;
  if (!play_mix_start_move(start)) {
    if (own_wav) {
      wav_file_discard(&wav);
    } else {
      sound_file_discard(&sound);
    }
    song_free(song);
    player_close();
    play_complain(o.input + ": the song cannot be started part of the way in");
    return kExitFailed;
  }
  WavRenderResult rendered{};
  if (own_wav) {
    // Parts written side by side need a file to seek in; a stream takes one
    // writer, in order.
    int32_t jobs = o.jobs > 0 ? o.jobs : std::min(wav_render_idle_processors(), kPlayMaxJobs);
    if (wav.stream || start % uint64_t(player_block_frames()) != 0) jobs = 1;
    const uint64_t part_frames = wav_render_part_frames(
        limit, player_block_frames(), uint64_t(kPlayMinPartSeconds) * uint64_t(o.rate));
    rendered = wav_render(&wav, jobs, part_frames, limit, hooks);
  } else {
    rendered = sound_render(&sound, limit, hooks);
  }
  if (progress) {
    if (rendered.ok) play_draw_progress(rendered.frames, rendered.frames, o.rate);
    std::fprintf(stderr, "\n");
  }
  song_free(song);
  player_close();

  if (rendered.ok &&
      !(own_wav ? wav_file_finish(&wav, &error) : sound_file_finish(&sound, &error))) {
    play_complain(error);
    return kExitFailed;
  }
  if (!rendered.ok) {
    if (own_wav) {
      wav_file_discard(&wav);
    } else {
      sound_file_discard(&sound);
    }
    if (rendered.stopped) {
      play_complain(streamed ? "stopped; what went to " + o.wav_path + " is incomplete"
                             : "stopped; " + o.wav_path + " not written");
      return stop_exit_status();
    }
    play_complain(rendered.error);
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
