#include "tools/play/play_batch.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <system_error>

#include "platform/clock.h"
#include "platform/file_names.h"
#include "player/file_stream.h"
#include "player/player.h"
#include "tools/common/posix_win32.h"
#include "tools/common/progress_text.h"
#include "tools/common/stop_signal.h"
#include "tools/common/temp_file.h"
#include "tools/play/module_info.h"
#include "tools/play/module_names.h"
#include "tools/play/wav_render.h"

namespace {

namespace fs = std::filesystem;

// A playlist larger than this is refused: a list of paths, one a line, is far
// smaller, and what is larger is not one.
constexpr int64_t kPlaylistMaxBytes = int64_t{16} << 20;

// Modules rendered side by side by default: one per processor, at most this.
constexpr int32_t kBatchMaxJobs = 8;

// The file-system library's path of a UTF-8 name, and the name of a path.
// On Windows its narrow strings are in the code page: the wide forms carry
// every name.
fs::path fs_path(const std::string& name) {
#ifdef _WIN32
  return fs::path(path_wide(name.c_str()));
#else
  return fs::path(name);
#endif
}

std::string fs_name(const fs::path& path) {
#ifdef _WIN32
  return path_utf8(path.c_str());
#else
  return path.string();
#endif
}

bool ends_with_nocase(const std::string& text, const char* tail) {
  const size_t n = std::strlen(tail);
  return text.size() >= n && strcasecmp(text.c_str() + text.size() - n, tail) == 0;
}

bool is_playlist(const std::string& path) {
  return ends_with_nocase(path, ".m3u") || ends_with_nocase(path, ".m3u8");
}

bool is_folder(const std::string& path) {
  struct stat st;
  return path_stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A path's file name without its extension or module prefix ("a/b.c.xm" ->
// "b.c", "a/mod.b" -> "b").
std::string name_of(const std::string& path) {
  return module_file_stem(fs_name(fs_path(path).filename()));
}

std::string without_extension(const std::string& relative) {
  const fs::path p = fs_path(relative);
  return fs_name(p.parent_path() / fs_path(name_of(relative)));
}

bool output_is_pattern(const std::string& output) {
  return output.find("%name%") != std::string::npos || output.find("%path%") != std::string::npos;
}

// A name ending in a separator names a folder: '/', and on Windows '\\' too.
bool ends_in_separator(const std::string& path) {
#ifdef _WIN32
  if (!path.empty() && path.back() == '\\') return true;
#endif
  return !path.empty() && path.back() == '/';
}

bool output_is_folder(const std::string& output) {
  return !output.empty() && output != "-" && (ends_in_separator(output) || is_folder(output));
}

const char* format_extension(AudioFormat format) {
  switch (format) {
    case AudioFormat::flac: return ".flac";
    case AudioFormat::ogg: return ".ogg";
    case AudioFormat::opus: return ".opus";
    case AudioFormat::raw: return ".raw";
    default: return ".wav";
  }
}

// The module files of a folder (module_file_name), sorted by name, and those of its subfolders
// after them when recursive.
void folder_collect(const std::string& root, const std::string& under, bool recursive,
                    std::vector<BatchItem>* items) {
  const std::string folder = under.empty() ? root : root + "/" + under;
  std::error_code error;
  fs::directory_iterator it(fs_path(folder), error);
  if (error) {
    items->push_back({folder, name_of(folder), folder + ": cannot be read: " + error.message()});
    return;
  }
  std::vector<std::string> files, folders;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    const std::string name = fs_name(it->path().filename());
    std::error_code kind_error;
    if (it->is_directory(kind_error)) {
      if (recursive && !it->is_symlink(kind_error)) folders.push_back(name);
    } else if (module_file_name(name)) {
      files.push_back(name);
    }
  }
  std::sort(files.begin(), files.end());
  std::sort(folders.begin(), folders.end());
  for (const std::string& name : files) {
    const std::string relative = under.empty() ? name : under + "/" + name;
    items->push_back({root + "/" + relative, without_extension(relative), ""});
  }
  for (const std::string& name : folders)
    folder_collect(root, under.empty() ? name : under + "/" + name, recursive, items);
}

bool folder_has_subfolders(const std::string& folder) {
  std::error_code error;
  for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    std::error_code kind_error;
    if (it->is_directory(kind_error)) return true;
  }
  return false;
}

std::string folder_root(std::string path) {
  while (path.size() > 1 && ends_in_separator(path)) path.pop_back();
  return path;
}

// A playlist's text. As a module is, it is opened without waiting (for a
// FIFO's writer), taken only when it is a regular file, and no larger than
// kPlaylistMaxBytes; a stop signal ends the read.
bool playlist_read(const std::string& path, std::string* text, std::string* error) {
  const int fd = path_open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = path + (errno == ENOENT ? std::string(": no such file")
                                     : std::string(": cannot be read: ") + std::strerror(errno));
    return false;
  }
  struct stat st;
  bool ok = fstat(fd, &st) == 0;
  if (!ok) {
    *error = path + ": cannot be read: " + std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    *error = path + ": is " + file_stream_type_text(uint32_t(st.st_mode)) + ", not a playlist";
    ok = false;
  } else if (st.st_size > kPlaylistMaxBytes) {
    *error = path + ": is larger than 16 MiB, too large for a playlist";
    ok = false;
  }
  char buffer[65536];
  while (ok && !stop_requested()) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got < 0) *error = path + ": cannot be read: " + std::strerror(errno);
      ok = got == 0;
      break;
    }
    text->append(buffer, size_t(got));
    if (text->size() > size_t(kPlaylistMaxBytes)) {  // it grew while read
      *error = path + ": is larger than 16 MiB, too large for a playlist";
      ok = false;
    }
  }
  if (ok && stop_requested()) {
    *error = path + ": stopped while read";
    ok = false;
  }
  close(fd);
  return ok;
}

void input_collect(const std::string& input, bool recursive, bool in_playlist,
                   std::vector<BatchItem>* items) {
  if (is_folder(input)) {
    folder_collect(folder_root(input), "", recursive, items);
    return;
  }
  if (!in_playlist && is_playlist(input)) {
    std::string text, error;
    if (!playlist_read(input, &text, &error)) {
      items->push_back({input, name_of(input), error});
      return;
    }
    std::istringstream list(text);
    const fs::path base = fs_path(input).parent_path();
    std::string line;
    while (std::getline(list, line)) {
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
      if (line.empty() || line[0] == '#') continue;
      const std::string entry = line[0] == '/' ? line : fs_name(base / fs_path(line));
      input_collect(entry, recursive, true, items);
    }
    return;
  }
  items->push_back({input, name_of(input), ""});
}

// The channel count in an XM file's header; for the other formats, whose
// headers do not say it plainly (an IT song's channels are those its
// patterns use), that of the module loaded. 0 when it cannot be read (the
// module's process then says what is wrong with the file).
int32_t channel_count_read(const std::string& path) {
  uint8_t header[70];
  FILE* file = path_fopen(path.c_str(), "rbe");
  if (file == nullptr) return 0;
  const size_t got = std::fread(header, 1, sizeof header, file);
  std::fclose(file);
  if (got < sizeof header || std::memcmp(header, "Extended Module: ", 17) != 0) {
    file_stream_install();
    Song* song = song_load(path.c_str(), nullptr);
    const int32_t channels = song != nullptr ? song->channel_count : 0;
    song_free(song);
    return channels >= 1 && channels <= kPlayMaxChannels ? channels : 0;
  }
  const int32_t channels = header[68] | (header[69] << 8);
  return channels >= 1 && channels <= kPlayMaxChannels ? channels : 0;
}

// A stem's name: the module's, with its channel counted from 1.
std::string stem_name(const std::string& relative, int32_t channel, int32_t channels) {
  char number[16];
  std::snprintf(number, sizeof number, "-ch%0*d", channels > 99 ? 3 : 2, channel + 1);
  return relative + number;
}

// ---- one module's process ----

enum class Outcome { waiting, running, done, skipped, failed, stopped };

struct Job {
  BatchItem item;
  std::string output;
  Outcome outcome = Outcome::waiting;
  pid_t pid = -1;
  int out_fd = -1;  // the process's standard output and error, while open
  int err_fd = -1;
  std::string out_text;
  std::string err_text;
  std::string reason;       // why it failed or was skipped
  int32_t channel = -1;     // the channel of a stem, from 0; -1 for the whole mix
  uint64_t started_ms = 0;  // when its process started
};

// The reason in a process's complaints: its last line, without the tool's
// name or the module's path in front.
std::string reason_from(const std::string& err_text, const std::string& path) {
  std::string text = err_text;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  const size_t newline = text.rfind('\n');
  std::string line = newline == std::string::npos ? text : text.substr(newline + 1);
  const std::string tool = "quandrel-play: ";
  if (line.compare(0, tool.size(), tool) == 0) line.erase(0, tool.size());
  if (line.compare(0, path.size() + 2, path + ": ") == 0) line.erase(0, path.size() + 2);
  return line;
}

#ifndef _WIN32
void fd_drain(int* fd, std::string* text) {
  char buffer[65536];
  const ssize_t got = read(*fd, buffer, sizeof buffer);
  if (got > 0) {
    text->append(buffer, size_t(got));
  } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
    close(*fd);
    *fd = -1;
  }
}

// Starts the module's process. capture: its standard output and error come
// back through pipes (otherwise it shares this process's, for play through
// the device).
bool job_start(Job& job, const PlayOptions& child, bool capture, PlayOne one) {
  int out[2] = {-1, -1}, err[2] = {-1, -1};
  if (capture && (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)) {
    job.reason = std::string("cannot start a process: ") + std::strerror(errno);
    for (int fd : {out[0], out[1], err[0], err[1]})
      if (fd >= 0) close(fd);
    return false;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t owner = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    job.reason = std::string("cannot start a process: ") + std::strerror(errno);
    if (capture)
      for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
    return false;
  }
  if (pid == 0) {
    // A module's process goes when the batch goes, removing what it began.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != owner) _exit(kExitFailed);
    if (capture) {
      dup2(out[1], STDOUT_FILENO);
      dup2(err[1], STDERR_FILENO);
    }
    int status = one(child);
    std::string error;
    if (!standard_output_close(&error)) {
      std::fprintf(stderr, "quandrel-play: %s\n", error.c_str());
      if (status == kExitOk) status = kExitFailed;
    }
    _exit(status);
  }
  job.pid = pid;
  if (capture) {
    close(out[1]);
    close(err[1]);
    job.out_fd = out[0];
    job.err_fd = err[0];
  }
  job.outcome = Outcome::running;
  return true;
}

#endif

// The module, and for a stem its channel (counted from 1), as messages name it.
std::string job_name(const Job& job) {
  if (job.channel < 0) return job.item.path;
  return job.item.path + " (channel " + std::to_string(job.channel + 1) + ")";
}

// code: the module's exit status, or 128 + signal when a signal ended it.
void job_ended_with(Job& job, int code, int signal) {
  job.pid = -1;
  if (signal == 0 && code == kExitOk) {
    job.outcome = Outcome::done;
    return;
  }
  if (code > 128 && stop_requested()) {
    job.outcome = Outcome::stopped;
    job.reason = "stopped";
    return;
  }
  job.outcome = Outcome::failed;
  job.reason = reason_from(job.err_text, job.item.path);
  if (signal != 0) {
    job.reason = "its process was ended by signal " + std::to_string(signal);
  } else if (job.reason.empty()) {
    job.reason = "failed with exit status " + std::to_string(code);
  }
}

#ifdef _WIN32
// No fork here: each module runs in this process after the one before, its
// messages going straight out.
bool job_start(Job& job, const PlayOptions& child, bool, PlayOne one) {
  job_ended_with(job, one(child), 0);
  if (job.outcome == Outcome::failed) job.reason = "see above";
  return true;
}
#else
void job_ended(Job& job, int status) {
  const int signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  job_ended_with(job, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + signal, signal);
}
#endif

// Before a module's process starts: whether its output may be written. False
// with the outcome set when the module is skipped or failed here.
bool job_prepare(Job& job, const PlayOptions& o, std::set<std::string>* outputs) {
  if (!job.item.error.empty()) {
    job.outcome = Outcome::failed;
    job.reason = reason_from(job.item.error, job.item.path);  // the path is said beside it
    return false;
  }
  if (o.mode != PlayMode::wav || job.output == "-") return true;
  struct stat st;
  if (path_stat(job.item.path.c_str(), &st) != 0 && errno == ENOENT) {
    job.outcome = Outcome::failed;
    job.reason = "no such file";
    return false;
  }
  if (!outputs->insert(job.output).second) {
    job.outcome = Outcome::failed;
    job.reason = job.output + ": the output of an earlier module too; nothing was written";
    return false;
  }
  if (path_stat(job.output.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !o.force) {
    job.outcome = o.skip_existing ? Outcome::skipped : Outcome::failed;
    job.reason = "its output " + job.output +
                 (o.skip_existing ? " exists"
                                  : " exists; kept (--force writes over it, --skip-existing "
                                    "passes it by)");
    return false;
  }
  const fs::path parent = fs_path(job.output).parent_path();
  std::error_code error;
  if (!parent.empty()) fs::create_directories(parent, error);
  if (error) {
    job.outcome = Outcome::failed;
    job.reason = fs_name(parent) + ": cannot be made: " + error.message();
    return false;
  }
  return true;
}

// What a finished module leaves: its output on standard output, in the list's
// order, its messages on standard error.
// What a module printed that does not reach standard output (a full disk, a
// closed pipe) makes it fail: it is not described, though its process was.
void job_report(Job& job, const PlayOptions& o, size_t place, size_t total) {
  std::fwrite(job.out_text.data(), 1, job.out_text.size(), stdout);
  if (o.json && job.outcome == Outcome::failed)
    module_info_json_refused(stdout, job.item.path, job.reason);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    const int why = errno;
    std::clearerr(stdout);
    job.outcome = Outcome::failed;
    job.reason = std::string("standard output: cannot write: ") + std::strerror(why);
    job.err_text.clear();
  }
  if ((job.err_text.empty() || job.channel >= 0) && job.outcome == Outcome::failed) {
    std::fprintf(stderr, "quandrel-play: %s: %s\n", job_name(job).c_str(), job.reason.c_str());
  } else if (job.outcome == Outcome::skipped) {
    std::fprintf(stderr, "[%zu/%zu] skipped %s: %s\n", place, total, job.item.path.c_str(),
                 job.reason.c_str());
  } else {
    std::fwrite(job.err_text.data(), 1, job.err_text.size(), stderr);
  }
  if (job.outcome == Outcome::done && o.mode == PlayMode::wav && total > 1)
    std::fprintf(stderr, "[%zu/%zu] %s -> %s\n", place, total, job.item.path.c_str(),
                 job.output.c_str());
}

// A module named more than once (on the command line and in a playlist, or
// through two paths or a link) is taken once, where it is first named.
std::vector<Job> jobs_named_once(std::vector<Job> jobs) {
  std::map<std::string, std::string> seen;  // the file's identity -> its first name
  std::vector<Job> once;
  for (Job& job : jobs) {
    std::string key = file_identity_key(job.item.path);
    if (key.empty()) key = fs_name(fs_path(job.item.path).lexically_normal());
    const auto [it, first] = seen.emplace(key, job.item.path);
    if (first) {
      once.push_back(std::move(job));
    } else {
      std::fprintf(stderr, "quandrel-play: %s: named twice (as %s before); taken once\n",
                   job.item.path.c_str(), it->second.c_str());
    }
  }
  return once;
}

// Before anything is written: no output may be a file the batch reads (a
// module or a playlist), whatever path or link names it; --force does not
// change that. Says which and returns false when one is.
bool outputs_spare_inputs(const std::vector<Job>& jobs, const PlayOptions& o) {
  std::map<std::string, std::string> inputs;  // the file's identity -> its name
  for (const std::string& input : o.inputs) inputs.emplace(file_identity_key(input), input);
  for (const Job& job : jobs) inputs.emplace(file_identity_key(job.item.path), job.item.path);
  inputs.erase("");
  bool spared = true;
  for (const Job& job : jobs) {
    if (job.output.empty() || job.output == "-") continue;
    const auto it = inputs.find(file_identity_key(job.output));
    if (it == inputs.end()) continue;
    std::fprintf(stderr,
                 "quandrel-play: %s: the output of %s is %s, which this batch reads; nothing "
                 "was written (--force does not change that)\n",
                 job.output.c_str(), job.item.path.c_str(), it->second.c_str());
    spared = false;
  }
  return spared;
}

void summary_print(const std::vector<Job>& jobs, const PlayOptions& o) {
  size_t done = 0, skipped = 0, failed = 0, stopped = 0;
  for (const Job& job : jobs) {
    done += job.outcome == Outcome::done;
    skipped += job.outcome == Outcome::skipped;
    failed += job.outcome == Outcome::failed;
    stopped += job.outcome == Outcome::stopped || job.outcome == Outcome::waiting;
  }
  const char* verb = o.mode == PlayMode::wav    ? "rendered"
                     : o.mode == PlayMode::info ? "described"
                                                : "played";
  const char* noun = o.stems_dir.empty() ? "module" : "stem";
  std::fprintf(stderr, "%zu %s%s: %zu %s", jobs.size(), noun, jobs.size() == 1 ? "" : "s", done,
               verb);
  if (skipped > 0) std::fprintf(stderr, ", %zu skipped (the output exists)", skipped);
  if (stopped > 0) std::fprintf(stderr, ", %zu not done (stopped)", stopped);
  std::fprintf(stderr, ", %zu failed%s\n", failed, failed > 0 ? ":" : "");
  for (const Job& job : jobs)
    if (job.outcome == Outcome::failed)
      std::fprintf(stderr, "  %s: %s\n", job_name(job).c_str(), job.reason.c_str());
}

// ---- the run ----

// A batch as it runs: its jobs, how many run side by side, and how far the
// starting and the reporting have come.
struct BatchRun {
  const PlayOptions* o;
  PlayOne one;
  std::vector<Job> jobs;
  bool capture;         // the modules' output comes back through pipes
  int32_t slots;        // modules side by side
  int32_t pieces_jobs;  // processes a module renders its pieces with
  std::set<std::string> outputs;
  size_t next;      // the next job to start
  size_t reported;  // jobs reported so far, in the list's order
  size_t running;
  bool stop_passed;  // a stop signal was passed on to the modules' processes
  bool alone;        // the lone module ran here and said what went wrong itself
  bool progress;     // a line on the terminal says what is rendering
  bool progress_shown;
  uint64_t progress_drawn_ms;
};

// On a terminal, while modules render: a line that says how many are done and
// which are rendering, for how long; redrawn a few times a second, and
// cleared before anything else is printed.
void batch_progress_draw(BatchRun& r) {
  const uint64_t now = platform_now_ms();
  if (!r.progress || r.running == 0 || now - r.progress_drawn_ms < 250) return;
  r.progress_drawn_ms = now;
  size_t done = 0;
  for (const Job& job : r.jobs)
    done += job.outcome != Outcome::waiting && job.outcome != Outcome::running;
  std::string line = "[" + std::to_string(done) + "/" + std::to_string(r.jobs.size()) + "]";
  for (const Job& job : r.jobs) {
    if (job.outcome != Outcome::running) continue;
    line += " rendering " + fs_name(fs_path(job.item.path).filename()) + " " +
            play_time_text(double(now - job.started_ms) / 1000.0);
  }
  const auto columns = size_t(std::max(play_terminal_columns(STDERR_FILENO), 20));
  if (line.size() >= columns) line.resize(columns - 1);
  std::fprintf(stderr, "\r%s\033[K", line.c_str());
  std::fflush(stderr);
  r.progress_shown = true;
}

void batch_progress_clear(BatchRun& r) {
  if (!r.progress_shown) return;
  std::fprintf(stderr, "\r\033[K");
  r.progress_shown = false;
}

// No module at all: a shard of nothing is done; anything else failed.
int batch_empty(const PlayOptions& o) {
  if (o.shard_count > 0) {
    std::fprintf(stderr, "quandrel-play: shard %d/%d holds no module\n", o.shard_index,
                 o.shard_count);
    return kExitOk;
  }
  if (o.inputs.size() == 1 && is_folder(o.input)) {
    std::fprintf(stderr,
                 "quandrel-play: %s: is a folder with no .xm, .mod, .s3m or .it module in it%s\n",
                 o.input.c_str(),
                 o.recursive                      ? " nor in its subfolders"
                 : folder_has_subfolders(o.input) ? "; it has subfolders: -r takes their modules"
                                                  : "");
  } else {
    std::fprintf(stderr, "quandrel-play: no module in %s\n", o.input.c_str());
  }
  return kExitFailed;
}

// Names every job's output from -o; false (said) when -o names one file
// for many modules.
bool batch_outputs_name(const PlayOptions& o, std::vector<Job>& jobs) {
  const bool named = output_is_pattern(o.wav_path) || output_is_folder(o.wav_path);
  if (!named && jobs.size() > 1 && o.stems_dir.empty()) {
    std::fprintf(stderr,
                 "quandrel-play: %s names one output for %zu modules; give a folder (ending "
                 "in /) or a pattern with %%name%%\n",
                 o.wav_path.c_str(), jobs.size());
    return false;
  }
  for (Job& job : jobs) job.output = named ? play_batch_output(o, job.item) : o.wav_path;
  return true;
}

// One job a channel, each rendering the whole song with that channel alone.
std::vector<Job> batch_stems(const PlayOptions& o, const std::vector<Job>& jobs) {
  std::vector<Job> stems;
  for (const Job& job : jobs) {
    const int32_t channels = std::max(channel_count_read(job.item.path), 1);
    for (int32_t c = 0; c < channels; ++c) {
      stems.push_back(job);
      stems.back().channel = c;
      stems.back().output = folder_root(o.stems_dir) + "/" +
                            stem_name(job.item.relative, c, channels) + format_extension(o.format);
    }
  }
  return stems;
}

void batch_slots_set(BatchRun& r) {
  const PlayOptions& o = *r.o;
  // Play through the device takes one module at a time, in this terminal.
  r.capture = o.mode != PlayMode::play;
  const int32_t processors = wav_render_processors();
  const int32_t wanted = o.jobs > 0 ? o.jobs : std::min(processors, kBatchMaxJobs);
  r.slots = r.capture ? int32_t(std::min<size_t>(size_t(std::max(wanted, 1)), r.jobs.size())) : 1;
  // Processors a module would leave idle render pieces of it side by side.
  r.pieces_jobs = o.jobs > 0 ? std::max(1, o.jobs / r.slots) : r.jobs.size() == 1 ? 0 : 1;
}

// Ctrl+C reaches the modules' processes itself; another signal is passed on.
void batch_pass_stop([[maybe_unused]] BatchRun& r) {
#ifndef _WIN32
  if (!stop_requested() || r.stop_passed) return;
  for (Job& job : r.jobs)
    if (job.pid > 0) kill(job.pid, SIGTERM);
  r.stop_passed = true;
#endif
}

// Starts jobs while slots are free.
void batch_start_next(BatchRun& r) {
  const PlayOptions& o = *r.o;
  while (!stop_requested() && r.next < r.jobs.size() && r.running < size_t(r.slots)) {
    Job& job = r.jobs[r.next++];
    if (!job_prepare(job, o, &r.outputs)) continue;
    PlayOptions child = o;
    child.inputs = {job.item.path};
    child.input = job.item.path;
    child.wav_path = job.output;
    child.jobs = r.pieces_jobs;
    if (job.channel >= 0) child.soloed = {job.channel};
    if (r.jobs.size() == 1 && !o.json && o.stems_dir.empty()) {
      // One module and nothing to catch of what it says: no process of its
      // own is needed.
      job.err_text.clear();
      job_ended_with(job, r.one(child), 0);
      if (job.outcome == Outcome::failed) job.reason = "see above";
      r.alone = true;
      continue;
    }
    if (job_start(job, child, r.capture, r.one)) {
      job.started_ms = platform_now_ms();
      if (job.outcome == Outcome::running) ++r.running;
    } else {
      job.outcome = Outcome::failed;
    }
  }
}

// Reports the jobs that have ended, in the list's order.
void batch_report_ready(BatchRun& r) {
  while (r.reported < r.jobs.size() && r.jobs[r.reported].outcome != Outcome::running &&
         r.jobs[r.reported].outcome != Outcome::waiting) {
    batch_progress_clear(r);
    job_report(r.jobs[r.reported], *r.o, r.reported + 1, r.jobs.size());
    ++r.reported;
  }
}

// Waits a moment for what the running modules print, and for their ends.
void batch_wait([[maybe_unused]] BatchRun& r) {
#ifndef _WIN32
  std::vector<pollfd> fds;
  for (const Job& job : r.jobs) {
    if (job.out_fd >= 0) fds.push_back({job.out_fd, POLLIN, 0});
    if (job.err_fd >= 0) fds.push_back({job.err_fd, POLLIN, 0});
  }
  poll(fds.data(), fds.size(), fds.empty() ? 20 : 100);
  for (Job& job : r.jobs) {
    if (job.outcome != Outcome::running) continue;
    for (const pollfd& p : fds) {
      if (p.revents == 0) continue;
      if (p.fd == job.out_fd) fd_drain(&job.out_fd, &job.out_text);
      if (p.fd == job.err_fd) fd_drain(&job.err_fd, &job.err_text);
    }
    if (job.out_fd >= 0 || job.err_fd >= 0) continue;
    int status = 0;
    const pid_t ended = waitpid(job.pid, &status, r.capture ? 0 : WNOHANG);
    if (ended == job.pid) {
      job_ended(job, status);
      --r.running;
    }
  }
#endif
}

// Reports what is left, ends with the summary, and gives the exit status.
int batch_finish(BatchRun& r) {
  batch_progress_clear(r);
  for (; r.reported < r.jobs.size(); ++r.reported)
    job_report(r.jobs[r.reported], *r.o, r.reported + 1, r.jobs.size());
  bool failed = false, skipped = false;
  for (const Job& job : r.jobs) {
    failed = failed || job.outcome == Outcome::failed;
    skipped = skipped || job.outcome == Outcome::skipped;
  }
  if (r.jobs.size() > 1 || ((failed || skipped) && !r.alone)) summary_print(r.jobs, *r.o);
  if (stop_requested()) return stop_exit_status();
  return failed ? kExitFailed : kExitOk;
}

}  // namespace

bool play_batch_wanted(const PlayOptions& o) {
  if (o.inputs.size() > 1 || !o.stems_dir.empty() || o.json || o.shard_count > 0 || o.recursive ||
      o.force || o.skip_existing)
    return true;
  if (o.mode == PlayMode::wav && (output_is_pattern(o.wav_path) || output_is_folder(o.wav_path)))
    return true;
  return is_folder(o.input) || is_playlist(o.input);
}

std::vector<BatchItem> play_batch_shard(const std::vector<BatchItem>& sorted, int32_t index,
                                        int32_t count) {
  std::vector<BatchItem> share;
  for (size_t i = 0; i < sorted.size(); ++i)
    if (int64_t(i % size_t(count)) == int64_t(index) - 1) share.push_back(sorted[i]);
  return share;
}

std::vector<BatchItem> play_batch_collect(const PlayOptions& o) {
  std::vector<BatchItem> items;
  for (const std::string& input : o.inputs) input_collect(input, o.recursive, false, &items);
  if (o.shard_count > 0) {
    std::sort(items.begin(), items.end(),
              [](const BatchItem& a, const BatchItem& b) { return a.path < b.path; });
    items.erase(
        std::unique(items.begin(), items.end(),
                    [](const BatchItem& a, const BatchItem& b) { return a.path == b.path; }),
        items.end());
    items = play_batch_shard(items, o.shard_index, o.shard_count);
  }
  return items;
}

std::string play_batch_output(const PlayOptions& o, const BatchItem& item) {
  const std::string& out = o.wav_path;
  if (output_is_pattern(out)) {
    std::string filled;
    for (size_t i = 0; i < out.size();) {
      if (out.compare(i, 6, "%name%") == 0) {
        filled += name_of(item.relative);
        i += 6;
      } else if (out.compare(i, 6, "%path%") == 0) {
        filled += item.relative;
        i += 6;
      } else {
        filled += out[i++];
      }
    }
    return filled;
  }
  if (output_is_folder(out))
    return folder_root(out) + "/" + item.relative + format_extension(o.format);
  return "";
}

int play_batch(const PlayOptions& o, PlayOne one) {
  BatchRun r{};
  r.o = &o;
  r.one = one;
  for (BatchItem& item : play_batch_collect(o)) {
    r.jobs.emplace_back();
    r.jobs.back().item = std::move(item);
  }
  r.jobs = jobs_named_once(std::move(r.jobs));
  if (r.jobs.empty()) return batch_empty(o);
  if (o.mode == PlayMode::wav) {
    if (!batch_outputs_name(o, r.jobs)) return kExitUsage;
    if (!o.stems_dir.empty()) r.jobs = batch_stems(o, r.jobs);
    if (!outputs_spare_inputs(r.jobs, o)) return kExitFailed;
  }
  batch_slots_set(r);
  r.progress = o.mode == PlayMode::wav && r.capture && isatty(STDERR_FILENO) != 0;
  for (;;) {
    batch_pass_stop(r);
    batch_start_next(r);
    batch_report_ready(r);
    if (r.running == 0 && (r.next == r.jobs.size() || stop_requested())) break;
    batch_wait(r);
    batch_progress_draw(r);
  }
  return batch_finish(r);
}
