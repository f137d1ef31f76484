#include "tools/play/wav_render.h"

#include <fcntl.h>
#include <unistd.h>
#ifndef _WIN32
#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "player/player.h"
#include "tools/play/wav_writer.h"

namespace {

enum class PieceState : int32_t {
  untaken,
  running,
  complete,   // rendered up to the next piece's first frame (or the limit)
  ended,      // the last pass ended within the piece
  abandoned,  // the song ended in an earlier piece: this one is not needed
  stopped,    // a stop signal came first
  failed,     // see error
};

// What the processes share: the pieces, who took them and how they went.
struct Piece {
  std::atomic<int32_t> state;    // a PieceState
  std::atomic<int32_t> pid;      // the process that took it
  std::atomic<uint64_t> frames;  // frames of the piece written so far
  char error[256];
};

// Atomics shared between processes must not hide a lock in one process.
static_assert(std::atomic<uint64_t>::is_always_lock_free &&
              std::atomic<uint32_t>::is_always_lock_free &&
              std::atomic<int32_t>::is_always_lock_free);

struct Shared {
  std::atomic<uint32_t> next_piece;  // the next piece to take
  std::atomic<uint32_t> end_piece;   // pieces from here on are not needed
  std::atomic<int32_t> failed;       // a piece failed: the others stop too
  Piece* pieces;                     // piece_count of them, after this in the same mapping
};

// Where the pieces begin in the shared mapping.
constexpr size_t kSharedPiecesOffset =
    (sizeof(Shared) + alignof(Piece) - 1) / alignof(Piece) * alignof(Piece);

// One rendering: what every process knows of it.
struct Render {
  WavFile* wav;
  Shared* shared;
  uint32_t piece_count;
  uint64_t piece_frames;
  uint64_t limit;
  const WavRenderHooks* hooks;
  int wake_fd;  // written once per piece a child finishes; -1 in the first process
  // The file is written by a thread of each process, beside its rendering:
  // only when the processes leave a processor of the jobs idle for it.
  bool write_beside;
};

PieceState piece_state(const Piece& piece) {
  return PieceState(piece.state.load());
}

void piece_fail(Render& r, Piece& piece, const std::string& error) {
  std::snprintf(piece.error, sizeof piece.error, "%s", error.c_str());
  piece.state.store(int32_t(PieceState::failed));
  r.shared->failed.store(1);
}

void end_piece_lower(Shared* shared, uint32_t end) {
  uint32_t seen = shared->end_piece.load();
  while (end < seen && !shared->end_piece.compare_exchange_weak(seen, end)) {
  }
}

// Renders piece i, the song standing at frame `from` (a piece's end, at or
// before the piece's first frame), into the file through the writer. Returns
// how the piece went, the reason in *error when it failed.
PieceState piece_render(Render& r, uint32_t i, uint64_t from, WavWriter* writer,
                        const std::function<void()>& on_chunk, std::string* error) {
  Piece& piece = r.shared->pieces[i];
  const uint64_t begin = uint64_t(i) * r.piece_frames;
  const uint64_t end = std::min(begin + r.piece_frames, r.limit);
  if (begin != from && !player_render_skip(int64_t(begin - from))) {
    *error = r.wav->path + ": the song cannot be started partway in";
    return PieceState::failed;
  }
  const SongPassState before = song_pass_state();
  const uint64_t origin = r.hooks->origin;
  if (before.finished && before.end_frame <= origin + begin)
    return PieceState::ended;  // the song ended before the piece
  PieceState state = PieceState::complete;
  uint64_t written = 0;
  while (begin + written < end) {
    if ((r.hooks->stopped && r.hooks->stopped()) || r.shared->failed.load()) {
      state = PieceState::stopped;
      break;
    }
    if (i >= r.shared->end_piece.load()) {
      state = PieceState::abandoned;
      break;
    }
    const uint64_t at = begin + written;
    const int32_t frames = int32_t(std::min<uint64_t>(kWavRenderChunkFrames, end - at));
    player_render(wav_writer_buffer(writer), frames);
    uint64_t keep = uint64_t(frames);
    // The fill mixes whole blocks, so the pass may have ended in the piece of
    // a block past this chunk: the song has ended only once its end frame
    // lies within what this chunk holds.
    const SongPassState pass = song_pass_state();
    const bool ended = pass.finished && pass.end_frame <= origin + at + uint64_t(frames);
    if (ended) keep = std::min(keep, pass.end_frame - std::min(origin + at, pass.end_frame));
    if (r.hooks->shape) r.hooks->shape(wav_writer_buffer(writer), at, keep);
    if (!wav_writer_queue(writer, at, keep, error)) {
      state = PieceState::failed;
      break;
    }
    written += keep;
    piece.frames.store(written);
    if (on_chunk) on_chunk();
    if (ended) {
      state = PieceState::ended;
      break;
    }
  }
  return state;
}

// What every process does: take the next piece, render it, until none is left,
// the song has ended, or something stops it. Writes are checked piece by piece,
// so a piece counts as complete only once its frames are in the file.
void pieces_render(Render& r, const std::function<void()>& on_chunk) {
  WavWriter writer;
  wav_writer_start(
      &writer, r.wav,
      int32_t(std::min<uint64_t>(kWavRenderChunkFrames, std::max<uint64_t>(r.limit, 1))),
      r.write_beside);
  uint64_t at = 0;  // where this process's song stands
  std::string error;
  for (;;) {
    const uint32_t i = r.shared->next_piece.fetch_add(1);
    if (i >= r.piece_count || i >= r.shared->end_piece.load()) break;
    Piece& piece = r.shared->pieces[i];
    piece.pid.store(getpid());
    piece.state.store(int32_t(PieceState::running));
    PieceState state = piece_render(r, i, at, &writer, on_chunk, &error);
    at = std::min(uint64_t(i + 1) * r.piece_frames, r.limit);
    // The piece's frames are in the file before it counts as done.
    if (!wav_writer_flush(&writer, &error)) state = PieceState::failed;
    if (state == PieceState::failed) {
      piece_fail(r, piece, error);
    } else {
      piece.state.store(int32_t(state));
    }
    if (state == PieceState::ended) end_piece_lower(r.shared, i + 1);
    if (r.wake_fd >= 0) {
      const char done = 1;
      while (write(r.wake_fd, &done, 1) < 0 && errno == EINTR) {
      }
    }
    if (state != PieceState::complete) break;
  }
  wav_writer_stop(&writer, &error);
}

#ifndef _WIN32
// The processes beside the first (none on Windows, which has no fork).

// Whether the pieces up to the end are all done; *bad when one of them was
// stopped or failed.
bool pieces_done(const Render& r, bool* bad) {
  const uint32_t needed = std::min(r.shared->end_piece.load(), r.piece_count);
  bool done = true;
  *bad = false;
  for (uint32_t i = 0; i < needed; ++i) {
    const PieceState state = piece_state(r.shared->pieces[i]);
    if (state == PieceState::untaken || state == PieceState::running) done = false;
    if (state == PieceState::stopped || state == PieceState::failed) *bad = true;
  }
  return done;
}

// A child that has ended leaves no piece running: one it held has failed.
void child_gone(Render& r, pid_t child, int status) {
  const uint32_t taken = std::min(r.shared->next_piece.load(), r.piece_count);
  for (uint32_t i = 0; i < taken; ++i) {
    Piece& piece = r.shared->pieces[i];
    if (piece.pid.load() != child || piece_state(piece) != PieceState::running) continue;
    char why[96];
    if (WIFSIGNALED(status)) {
      std::snprintf(why, sizeof why, "a rendering process was ended by signal %d",
                    WTERMSIG(status));
    } else {
      std::snprintf(why, sizeof why, "a rendering process ended without finishing its piece");
    }
    piece_fail(r, piece, r.wav->path + ": " + why);
  }
}

// The first process, its own pieces done, waits until every piece up to the end
// is, drawing progress; then the other processes have nothing left worth
// doing and are ended.
void children_wait(Render& r, std::vector<pid_t>& children, int wake_fd,
                   const std::function<void()>& draw) {
  size_t running = children.size();
  for (;;) {
    int status = 0;
    pid_t child;
    while (running > 0 && (child = waitpid(-1, &status, WNOHANG)) > 0) {
      child_gone(r, child, status);
      std::replace(children.begin(), children.end(), child, pid_t{0});
      --running;
    }
    bool bad = false;
    if (pieces_done(r, &bad) || bad || running == 0) break;
    if (r.hooks->stopped && r.hooks->stopped()) break;
    draw();
    if (wake_fd < 0) {
      usleep(1000);  // nothing left to wake on: the children are ending
      continue;
    }
    pollfd wake{wake_fd, POLLIN, 0};
    if (poll(&wake, 1, r.hooks->progress ? 100 : -1) > 0) {
      char drained[64];
      if (read(wake_fd, drained, sizeof drained) == 0) wake_fd = -1;  // every child has gone
    }
  }
  for (pid_t child : children) {
    if (child == 0) continue;
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
}

// Forks the children; each renders pieces and leaves. Returns those started.
std::vector<pid_t> children_start(Render& r, int32_t count, int wake_fd, int wake_read_fd) {
  std::vector<pid_t> children;
  // Nothing is buffered for the standard streams that a child could repeat.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t owner = getpid();
  for (int32_t c = 0; c < count; ++c) {
    const pid_t pid = fork();
    if (pid < 0) break;  // fewer helpers: the pieces are taken all the same
    if (pid == 0) {
      // A child goes when the owner goes, and leaves the file to it.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != owner) _exit(1);
      close(wake_read_fd);
      wav_file_leave_to_owner(r.wav);
      r.wake_fd = wake_fd;
      pieces_render(r, nullptr);
      _exit(0);
    }
    children.push_back(pid);
  }
  return children;
}
#endif

// The shared record and its pieces, in memory that the processes forked
// later see at the same address; null with the reason in *error.
Shared* shared_map(uint32_t piece_count, size_t bytes, const std::string& path,
                   std::string* error) {
#ifdef _WIN32
  void* memory = ::operator new(bytes, std::nothrow);
  if (memory == nullptr) {
    *error = path + ": cannot render: out of memory";
    return nullptr;
  }
  std::memset(memory, 0, bytes);
#else
  void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) {
    *error = path + ": cannot render: " + std::strerror(errno);
    return nullptr;
  }
#endif
  auto* shared = static_cast<Shared*>(memory);
  new (shared) Shared{};
  shared->pieces = reinterpret_cast<Piece*>(static_cast<char*>(memory) + kSharedPiecesOffset);
  // The pieces are the zero bytes of the fresh mapping: every field zero, the
  // state untaken (lock-free atomics hold their value as plain bytes).
  static_assert(int32_t(PieceState::untaken) == 0);
  shared->end_piece.store(piece_count);
  return shared;
}

void shared_unmap(Shared* shared, size_t bytes) {
#ifdef _WIN32
  (void)bytes;
  shared->~Shared();
  ::operator delete(static_cast<void*>(shared));
#else
  munmap(shared, bytes);
#endif
}

// A failure anywhere is the reason; otherwise the pieces in order, up to the
// first that saw the song end.
void render_outcome(const Render& r, WavRenderResult* result) {
  const Shared* shared = r.shared;
  const uint32_t needed = std::min(shared->end_piece.load(), r.piece_count);
  result->ok = true;
  for (uint32_t i = 0; i < std::min(shared->next_piece.load(), r.piece_count); ++i) {
    if (piece_state(shared->pieces[i]) != PieceState::failed) continue;
    result->ok = false;
    result->error = shared->pieces[i].error;
    break;
  }
  for (uint32_t i = 0; i < needed && result->ok; ++i) {
    const Piece& piece = shared->pieces[i];
    const PieceState state = piece_state(piece);
    if (state != PieceState::complete && state != PieceState::ended) {
      result->ok = false;
      result->stopped = state == PieceState::stopped || (r.hooks->stopped && r.hooks->stopped());
      if (!result->stopped) result->error = r.wav->path + ": a piece of the song was not rendered";
      break;
    }
    result->frames = uint64_t(i) * r.piece_frames + piece.frames.load();
    if (state == PieceState::ended) {
      result->ended = true;
      break;
    }
  }
}

}  // namespace

uint64_t wav_render_piece_frames(uint64_t limit, int32_t block_frames, uint64_t min_piece_frames) {
  const uint64_t block = uint64_t(std::max(block_frames, 1));
  uint64_t frames =
      std::max(min_piece_frames, (limit + kWavRenderMaxPieces - 1) / kWavRenderMaxPieces);
  frames = std::max((frames + block - 1) / block * block, block);
  return frames;
}

// Windows has no fork: one process renders every piece there.
int32_t wav_render_processors() {
#ifdef _WIN32
  return 1;
#else
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(CPU_COUNT(&set), 1);
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? int32_t(online) : 1;
#endif
}

int32_t wav_render_idle_processors() {
  const int32_t processors = wav_render_processors();
  // procs_running counts the runnable threads of the whole machine, this one
  // among them; those beyond this one keep processors busy.
  FILE* stat = std::fopen("/proc/stat", "re");
  if (stat == nullptr) return processors;
  char line[256];
  long running = 1;
  while (std::fgets(line, sizeof line, stat) != nullptr)
    if (std::sscanf(line, "procs_running %ld", &running) == 1) break;
  std::fclose(stat);
  const long busy = std::max(running - 1, 0L);
  return int32_t(std::clamp<long>(processors - busy, 1, processors));
}

WavRenderResult wav_render(WavFile* wav, int32_t jobs, uint64_t piece_frames, uint64_t limit,
                           const WavRenderHooks& hooks) {
  WavRenderResult result{};
  piece_frames = std::max<uint64_t>(piece_frames, 1);
  const auto piece_count =
      uint32_t(std::min<uint64_t>((limit + piece_frames - 1) / piece_frames, kWavRenderMaxPieces));
  // Only the pieces there are. A piece that nobody takes is never written: its
  // zero bytes read as untaken, so its pages are never touched (a short song
  // of a long limit takes one or two of up to kWavRenderMaxPieces).
  const size_t bytes = kSharedPiecesOffset + sizeof(Piece) * std::max(piece_count, 1u);
  Shared* shared = shared_map(piece_count, bytes, wav->path, &result.error);
  if (shared == nullptr) return result;
  Render r{wav, shared, piece_count, piece_frames, limit, &hooks, -1, false};

  // Helpers only when there is more than one piece to share.
  const auto helpers = int32_t(std::min<int64_t>(jobs - 1, int64_t(r.piece_count) - 1));
  r.write_beside = std::max(helpers, 0) + 1 < jobs;
  int wake[2] = {-1, -1};
#ifdef _WIN32
  (void)helpers;
#else
  std::vector<pid_t> children;
  if (helpers > 0 && pipe2(wake, O_CLOEXEC) == 0) {
    children = children_start(r, helpers, wake[1], wake[0]);
    close(wake[1]);
  }
#endif

  auto draw = [&] {
    if (!hooks.progress) return;
    const uint32_t taken = std::min(shared->next_piece.load(), r.piece_count);
    uint64_t done = 0;
    for (uint32_t i = 0; i < taken; ++i) done += shared->pieces[i].frames.load();
    hooks.progress(done);
  };
  pieces_render(r, draw);
#ifndef _WIN32
  if (!children.empty()) children_wait(r, children, wake[0], draw);
#endif
  if (wake[0] >= 0) close(wake[0]);
  render_outcome(r, &result);
  shared_unmap(shared, bytes);
  if (result.ok && !wav_file_set_length(wav, result.frames, &result.error)) result.ok = false;
  return result;
}
