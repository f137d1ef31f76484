#include "tools/capture/video_encoder.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tools/common/temp_file.h"

extern char** environ;

namespace {

// Temporary names a signal handler may remove: the two passes' outputs.
constexpr int kSignalSlots = 2;
TempFileSignal g_signal_temps[kSignalSlots];
std::atomic<pid_t> g_signal_child{0};  // the ffmpeg that runs now

std::string extension_of(const std::string& path) {
  const std::string base = path_base(path);
  const size_t dot = base.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? "" : base.substr(dot);
}

bool is_mp4_family(const std::string& path) {
  std::string ext = extension_of(path);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".mp4" || ext == ".mov";
}

// The muxer ffmpeg is named for a stream, whose name tells it nothing.
std::string format_of(const std::string& path) {
  std::string ext = extension_of(path);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == ".mkv") return "matroska";
  return ext == ".mov" ? "mov" : "mp4";
}

// An empty private file beside path whose name keeps path's extension (ffmpeg
// chooses the container by it), with the permissions a new file gets.
bool make_temp_beside(const std::string& path, const char* role, std::string* temp,
                      std::string* error) {
  const int fd = temp_file_create(path, std::string(role) + "-", extension_of(path), temp, error);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// Starts program with args; its standard input is stdin_fd (or /dev/null when
// -1), its output is dropped and its messages go to log_fd. The child gets its
// own process group, so that Ctrl+C reaches this program alone, which then
// stops it in order.
bool spawn(const std::string& program, const std::vector<std::string>& args, int stdin_fd,
           int log_fd, pid_t* pid, std::string* error) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdin_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdin_fd, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, log_fd, 2);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);  // ignored here; the child gets the usual handling back
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

  const int result = posix_spawn(pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (result != 0) {
    *error = program + ": cannot start: " + std::strerror(result);
    *pid = 0;
    return false;
  }
  g_signal_child.store(*pid);
  return true;
}

// The last few lines ffmpeg wrote, joined, for a failure's message.
std::string log_tail(FILE* log) {
  if (log == nullptr) return "";
  std::fflush(log);
  std::string text;
  std::rewind(log);
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, log)) > 0) text.append(buffer, n);
  std::fseek(log, 0, SEEK_END);
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    const size_t text_start = line.find_first_not_of(' ');
    line = text_start == std::string::npos ? "" : line.substr(text_start);
    // ffmpeg's note that it folded repeats says nothing about the failure.
    if (!line.empty() && line.rfind("Last message repeated", 0) != 0) lines.push_back(line);
    start = end + 1;
  }
  constexpr size_t kLines = 3;
  std::string tail;
  for (size_t i = lines.size() > kLines ? lines.size() - kLines : 0; i < lines.size(); ++i) {
    if (!tail.empty()) tail += "; ";
    tail += lines[i];
  }
  return tail;
}

// Waits for the child; true when it exited with status 0, else the reason.
bool reap(pid_t pid, const std::string& program, FILE* log, std::string* reason) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      *reason = program + ": " + std::strerror(errno);
      return false;
    }
  }
  g_signal_child.store(0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  if (WIFEXITED(status)) {
    *reason = program + " failed (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
  } else if (WIFSIGNALED(status)) {
    *reason = program + " was stopped by signal " + std::to_string(WTERMSIG(status));
  } else {
    *reason = program + " failed";
  }
  const std::string tail = log_tail(log);
  if (!tail.empty()) *reason += ": " + tail;
  return false;
}

// ffmpeg's arguments for the first pass: the raw pictures from its standard
// input, encoded into temp_video.
std::vector<std::string> first_pass_args(const VideoSettings& settings,
                                         const std::string& temp_video) {
  const std::string size = std::to_string(settings.width) + "x" + std::to_string(settings.height);
  // The picture is already enlarged; the scaler only converts to BT.709 video
  // range. Area averaging of the chroma keeps each enlarged pixel one colour.
  return {"-hide_banner",
          "-nostdin",
          "-loglevel",
          "error",
          "-f",
          "rawvideo",
          "-pix_fmt",
          "bgr0",
          "-video_size",
          size,
          "-framerate",
          std::to_string(settings.fps),
          "-i",
          "pipe:0",
          "-an",
          "-vf",
          "scale=flags=area+accurate_rnd:out_color_matrix=bt709:out_range=tv,format=yuv420p",
          "-c:v",
          "libx264",
          "-preset",
          settings.preset,
          "-crf",
          std::to_string(settings.crf),
          "-color_primaries",
          "bt709",
          "-color_trc",
          "bt709",
          "-colorspace",
          "bt709",
          "-color_range",
          "tv",
          "-y",
          temp_video};
}

}  // namespace

bool video_encoder_find_program(const std::string& name, std::string* found) {
  auto usable = [](const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
  };
  if (name.find('/') != std::string::npos) {
    if (!usable(name)) return false;
    *found = name;
    return true;
  }
  const char* path_env = std::getenv("PATH");
  if (path_env == nullptr) return false;
  const std::string dirs = path_env;
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = end > start ? dirs.substr(start, end - start) : ".";
    const std::string candidate = dir + "/" + name;
    if (usable(candidate)) {
      *found = candidate;
      return true;
    }
    start = end + 1;
  }
  return false;
}

bool video_encoder_start(VideoEncoder* video, const std::string& program, const std::string& path,
                         const VideoSettings& settings, std::string* error) {
  *video = VideoEncoder{};
  video->pipe_fd = -1;
  video->path = path;
  video->program = program;
  video->width = settings.width;
  video->height = settings.height;

  OutputPlace place;
  if (!output_place_find(path, &place, error)) return false;
  if (place.kind == OutputKind::standard_output) {
    *error = path + ": a video cannot go to standard output";
    return false;
  }
  video->stream = place.kind == OutputKind::stream;
  video->target = place.file;
  // A file's passes are written beside the file they replace (a link's
  // target); a stream's first pass beside the name given.
  if (!make_temp_beside(video->stream ? path : video->target, "video", &video->temp_video, error))
    return false;
  temp_file_signal_remember(&g_signal_temps[0], video->temp_video);
  video->log = std::tmpfile();
  if (video->log == nullptr) {
    *error = std::string("cannot keep ffmpeg's messages: ") + std::strerror(errno);
    video_encoder_discard(video);
    return false;
  }

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    *error = std::string("cannot make a pipe to ffmpeg: ") + std::strerror(errno);
    video_encoder_discard(video);
    return false;
  }
  const std::vector<std::string> args = first_pass_args(settings, video->temp_video);
  const bool started = spawn(program, args, fds[0], fileno(video->log), &video->pid, error);
  close(fds[0]);
  if (!started) {
    close(fds[1]);
    video_encoder_discard(video);
    return false;
  }
  video->pipe_fd = fds[1];
  return true;
}

bool video_encoder_write(VideoEncoder* video, const uint32_t* pixels, std::string* error) {
  if (video->pipe_fd < 0) {
    *error = video->path + ": the encoder is not running";
    return false;
  }
  // 0x00RRGGBB words are the bytes B, G, R, 0 in memory: ffmpeg's bgr0.
  const auto* bytes = reinterpret_cast<const uint8_t*>(pixels);
  size_t left = static_cast<size_t>(video->width) * video->height * 4;
  while (left > 0) {
    const ssize_t n = write(video->pipe_fd, bytes, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int saved = errno;
      close(video->pipe_fd);
      video->pipe_fd = -1;
      std::string reason;
      if (saved == EPIPE) {
        reason = video->program + " stopped taking frames (broken pipe)";
        std::string status;
        if (!reap(video->pid, video->program, video->log, &status)) reason += "; " + status;
        video->pid = 0;
      } else {
        reason = std::string("cannot write to ") + video->program + ": " + std::strerror(saved);
      }
      *error = video->path + ": " + reason;
      return false;
    }
    bytes += n;
    left -= static_cast<size_t>(n);
  }
  ++video->frames;
  return true;
}

bool video_encoder_finish(VideoEncoder* video, const std::string& wav_path, std::string* error) {
  auto fail = [&](const std::string& reason) {
    *error = video->path + ": " + reason;
    video_encoder_discard(video);
    return false;
  };
  if (video->pid == 0) return fail("the encoder is not running");
  close(video->pipe_fd);
  video->pipe_fd = -1;
  std::string reason;
  const bool encoded = reap(video->pid, video->program, video->log, &reason);
  video->pid = 0;
  if (!encoded) return fail(reason);
  if (video->frames == 0) return fail("no frame was captured");

  // A device or FIFO gets the second pass straight: nothing to rename, and
  // nothing the index could be moved back into.
  if (!video->stream) {
    if (!make_temp_beside(video->target, "piece", &video->temp_final, error)) {
      video_encoder_discard(video);
      return false;
    }
    temp_file_signal_remember(&g_signal_temps[1], video->temp_final);
  }
  std::vector<std::string> args = {
      "-hide_banner", "-nostdin", "-loglevel", "error", "-i",   video->temp_video,
      "-i",           wav_path,   "-map",      "0:v:0", "-map", "1:a:0",
      "-c:v",         "copy",     "-c:a",      "aac",   "-b:a", "320k"};
  // The index at the front: players can start before the whole file is read.
  if (is_mp4_family(video->path) && !video->stream) {
    args.push_back("-movflags");
    args.push_back("+faststart");
  }
  if (video->stream) {
    args.push_back("-f");
    args.push_back(format_of(video->path));
  }
  args.push_back("-y");
  args.push_back(video->stream ? video->target : video->temp_final);
  pid_t mux = 0;
  if (!spawn(video->program, args, -1, fileno(video->log), &mux, &reason)) return fail(reason);
  const bool muxed = reap(mux, video->program, video->log, &reason);
  if (!muxed) return fail(reason);

  if (!video->stream && !temp_file_rename(&video->temp_final, video->target)) {
    return fail(std::string("cannot give the file its name: ") + std::strerror(errno));
  }
  temp_file_signal_forget(&g_signal_temps[1]);
  video_encoder_discard(video);  // the first pass's file and the log
  return true;
}

void video_encoder_discard(VideoEncoder* video) {
  if (video->pipe_fd >= 0) {
    close(video->pipe_fd);
    video->pipe_fd = -1;
  }
  if (video->pid > 0) {
    kill(video->pid, SIGTERM);
    int status = 0;
    while (waitpid(video->pid, &status, 0) < 0 && errno == EINTR) {
    }
    g_signal_child.store(0);
    video->pid = 0;
  }
  if (!video->temp_video.empty()) {
    temp_file_signal_forget(&g_signal_temps[0]);
    temp_file_remove(&video->temp_video);
  }
  if (!video->temp_final.empty()) {
    temp_file_signal_forget(&g_signal_temps[1]);
    temp_file_remove(&video->temp_final);
  }
  if (video->log != nullptr) {
    std::fclose(video->log);
    video->log = nullptr;
  }
}

void video_encoder_stop_for_signal() {
  const pid_t child = g_signal_child.load();
  if (child > 0) kill(child, SIGKILL);
  for (int slot = 0; slot < kSignalSlots; ++slot) {
    if (const char* temp = temp_file_signal_path(&g_signal_temps[slot])) unlink(temp);
  }
}
