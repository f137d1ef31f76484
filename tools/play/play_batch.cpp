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
#include <fstream>
#include <set>
#include <system_error>

#include "tools/common/stop_signal.h"
#include "tools/play/module_info.h"
#include "tools/play/module_names.h"
#include "tools/play/wav_render.h"

namespace {

namespace fs = std::filesystem;

// Modules rendered side by side by default: one per processor, at most this.
constexpr int32_t kBatchMaxJobs = 8;

bool ends_with_nocase(const std::string& text, const char* tail) {
  const size_t n = std::strlen(tail);
  return text.size() >= n && strcasecmp(text.c_str() + text.size() - n, tail) == 0;
}

bool is_playlist(const std::string& path) {
  return ends_with_nocase(path, ".m3u") || ends_with_nocase(path, ".m3u8");
}

bool is_folder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A path's file name without its extension or module prefix ("a/b.c.xm" ->
// "b.c", "a/mod.b" -> "b").
std::string name_of(const std::string& path) {
  return module_file_stem(fs::path(path).filename().string());
}

std::string without_extension(const std::string& relative) {
  const fs::path p(relative);
  return (p.parent_path() / name_of(relative)).string();
}

bool output_is_pattern(const std::string& output) {
  return output.find("%name%") != std::string::npos || output.find("%path%") != std::string::npos;
}

bool output_is_folder(const std::string& output) {
  return !output.empty() && output != "-" && (output.back() == '/' || is_folder(output));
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
  fs::directory_iterator it(folder, error);
  if (error) {
    items->push_back({folder, name_of(folder), folder + ": cannot be read: " + error.message()});
    return;
  }
  std::vector<std::string> files, folders;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    const std::string name = it->path().filename().string();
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

std::string folder_root(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

void input_collect(const std::string& input, bool recursive, bool in_playlist,
                   std::vector<BatchItem>* items) {
  if (is_folder(input)) {
    folder_collect(folder_root(input), "", recursive, items);
    return;
  }
  if (!in_playlist && is_playlist(input)) {
    std::ifstream list(input);
    if (!list) {
      items->push_back(
          {input, name_of(input), input + ": cannot be read: " + std::strerror(errno)});
      return;
    }
    const fs::path base = fs::path(input).parent_path();
    std::string line;
    while (std::getline(list, line)) {
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
      if (line.empty() || line[0] == '#') continue;
      const std::string entry = line[0] == '/' ? line : (base / line).string();
      input_collect(entry, recursive, true, items);
    }
    return;
  }
  items->push_back({input, name_of(input), ""});
}

// The channel count in an XM file's header; 0 when it cannot be read there
// (the module's process then says what is wrong with the file).
int32_t channel_count_read(const std::string& path) {
  uint8_t header[70];
  FILE* file = std::fopen(path.c_str(), "rbe");
  if (file == nullptr) return 0;
  const size_t got = std::fread(header, 1, sizeof header, file);
  std::fclose(file);
  if (got < sizeof header || std::memcmp(header, "Extended Module: ", 17) != 0) return 0;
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
  std::string reason;    // why it failed or was skipped
  int32_t channel = -1;  // the channel of a stem, from 0; -1 for the whole mix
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
    job.reason = job.item.error;
    return false;
  }
  if (o.mode != PlayMode::wav || job.output == "-") return true;
  if (!outputs->insert(job.output).second) {
    job.outcome = Outcome::failed;
    job.reason = job.output + ": the output of an earlier module too; nothing was written";
    return false;
  }
  struct stat st;
  if (stat(job.output.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !o.force) {
    job.outcome = o.skip_existing ? Outcome::skipped : Outcome::failed;
    job.reason =
        job.output + (o.skip_existing ? ": exists"
                                      : ": exists; kept (--force writes over it, --skip-existing "
                                        "passes it by)");
    return false;
  }
  const fs::path parent = fs::path(job.output).parent_path();
  std::error_code error;
  if (!parent.empty()) fs::create_directories(parent, error);
  if (error) {
    job.outcome = Outcome::failed;
    job.reason = parent.string() + ": cannot be made: " + error.message();
    return false;
  }
  return true;
}

// What a finished module leaves: its output on standard output, in the list's
// order, its messages on standard error.
void job_report(const Job& job, const PlayOptions& o, size_t place, size_t total) {
  std::fwrite(job.out_text.data(), 1, job.out_text.size(), stdout);
  if (o.json && job.outcome == Outcome::failed)
    module_info_json_refused(stdout, job.item.path, job.reason);
  std::fflush(stdout);
  if (job.err_text.empty() && job.outcome == Outcome::failed) {
    std::fprintf(stderr, "quandrel-play: %s: %s\n", job.item.path.c_str(), job.reason.c_str());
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
      std::fprintf(stderr, "  %s: %s\n", job.item.path.c_str(), job.reason.c_str());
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
  std::vector<Job> jobs;
  for (BatchItem& item : play_batch_collect(o)) {
    jobs.emplace_back();
    jobs.back().item = std::move(item);
  }
  if (jobs.empty()) {
    if (o.shard_count > 0) {
      std::fprintf(stderr, "quandrel-play: shard %d/%d holds no module\n", o.shard_index,
                   o.shard_count);
      return kExitOk;
    }
    if (o.inputs.size() == 1 && is_folder(o.input)) {
      std::fprintf(stderr,
                   "quandrel-play: %s: is a folder with no .xm, .mod or .s3m module in it%s\n",
                   o.input.c_str(), o.recursive ? " nor in its subfolders" : "");
    } else {
      std::fprintf(stderr, "quandrel-play: no module in %s\n", o.input.c_str());
    }
    return kExitFailed;
  }
  const bool render = o.mode == PlayMode::wav;
  if (render) {
    const bool named = output_is_pattern(o.wav_path) || output_is_folder(o.wav_path);
    if (!named && jobs.size() > 1 && o.stems_dir.empty()) {
      std::fprintf(stderr,
                   "quandrel-play: %s names one output for %zu modules; give a folder (ending "
                   "in /) or a pattern with %%name%%\n",
                   o.wav_path.c_str(), jobs.size());
      return kExitUsage;
    }
    for (Job& job : jobs) job.output = named ? play_batch_output(o, job.item) : o.wav_path;
  }
  if (!o.stems_dir.empty()) {
    // One job a channel, each rendering the whole song with that channel alone.
    std::vector<Job> stems;
    for (const Job& job : jobs) {
      const int32_t channels = std::max(channel_count_read(job.item.path), 1);
      for (int32_t c = 0; c < channels; ++c) {
        stems.push_back(job);
        stems.back().channel = c;
        stems.back().output = folder_root(o.stems_dir) + "/" +
                              stem_name(job.item.relative, c, channels) +
                              format_extension(o.format);
      }
    }
    jobs = std::move(stems);
  }
  // Play through the device takes one module at a time, in this terminal.
  const bool capture = o.mode != PlayMode::play;
  const int32_t processors = wav_render_processors();
  const int32_t wanted = o.jobs > 0 ? o.jobs : std::min(processors, kBatchMaxJobs);
  const int32_t slots =
      capture ? int32_t(std::min<size_t>(size_t(std::max(wanted, 1)), jobs.size())) : 1;
  // Processors a module would leave idle render parts of it side by side.
  const int32_t parts_jobs = o.jobs > 0 ? std::max(1, o.jobs / slots) : jobs.size() == 1 ? 0 : 1;

  std::set<std::string> outputs;
  size_t next = 0, reported = 0, running = 0;
  [[maybe_unused]] bool stop_passed = false;
  bool alone = false;  // the lone module ran here and said what went wrong itself
  for (;;) {
#ifndef _WIN32
    if (stop_requested() && !stop_passed) {
      // Ctrl+C reaches the modules' processes itself; another signal is passed on.
      for (Job& job : jobs)
        if (job.pid > 0) kill(job.pid, SIGTERM);
      stop_passed = true;
    }
#endif
    while (!stop_requested() && next < jobs.size() && running < size_t(slots)) {
      Job& job = jobs[next++];
      if (!job_prepare(job, o, &outputs)) continue;
      PlayOptions child = o;
      child.inputs = {job.item.path};
      child.input = job.item.path;
      child.wav_path = job.output;
      child.jobs = parts_jobs;
      if (job.channel >= 0) child.soloed = {job.channel};
      if (jobs.size() == 1 && !o.json && o.stems_dir.empty()) {
        // One module and nothing to catch of what it says: no process of
        // its own is needed.
        job.err_text.clear();
        job_ended_with(job, one(child), 0);
        if (job.outcome == Outcome::failed) job.reason = "see above";
        alone = true;
        continue;
      }
      if (job_start(job, child, capture, one)) {
        if (job.outcome == Outcome::running) ++running;
      } else {
        job.outcome = Outcome::failed;
      }
    }
    while (reported < jobs.size() && jobs[reported].outcome != Outcome::running &&
           jobs[reported].outcome != Outcome::waiting) {
      job_report(jobs[reported], o, reported + 1, jobs.size());
      ++reported;
    }
    if (running == 0 && (next == jobs.size() || stop_requested())) break;
#ifndef _WIN32

    std::vector<pollfd> fds;
    for (const Job& job : jobs) {
      if (job.out_fd >= 0) fds.push_back({job.out_fd, POLLIN, 0});
      if (job.err_fd >= 0) fds.push_back({job.err_fd, POLLIN, 0});
    }
    poll(fds.data(), fds.size(), fds.empty() ? 20 : 100);
    for (Job& job : jobs) {
      if (job.outcome != Outcome::running) continue;
      for (const pollfd& p : fds) {
        if (p.revents == 0) continue;
        if (p.fd == job.out_fd) fd_drain(&job.out_fd, &job.out_text);
        if (p.fd == job.err_fd) fd_drain(&job.err_fd, &job.err_text);
      }
      if (job.out_fd >= 0 || job.err_fd >= 0) continue;
      int status = 0;
      const pid_t ended = waitpid(job.pid, &status, capture ? 0 : WNOHANG);
      if (ended == job.pid) {
        job_ended(job, status);
        --running;
      }
    }
#endif
  }
  for (; reported < jobs.size(); ++reported)
    job_report(jobs[reported], o, reported + 1, jobs.size());
  bool failed = false;
  for (const Job& job : jobs) failed = failed || job.outcome == Outcome::failed;
  bool skipped = false;
  for (const Job& job : jobs) skipped = skipped || job.outcome == Outcome::skipped;
  if (jobs.size() > 1 || ((failed || skipped) && !alone)) summary_print(jobs, o);
  if (stop_requested()) return stop_exit_status();
  return failed ? kExitFailed : kExitOk;
}
