#include "player/file_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/file_names.h"
#include "player/player.h"

#ifdef _WIN32
// Windows: no FIFOs to wait on and no sockets among files; files open in
// binary mode, and a read at a position is a seek and a read.
#define QUANDREL_OPEN_FLAGS (O_RDONLY | O_BINARY)
#else
#define QUANDREL_OPEN_FLAGS (O_RDONLY | O_NONBLOCK | O_CLOEXEC)
#endif

namespace {

// Reads shorter than this are served from a buffer of the bytes ahead, filled
// by one read: the loader asks for a header, a few bytes, a pattern at a
// time, and one system call for each would cost more than the copies.
// Longer reads (sample data) go straight to the caller's buffer.
constexpr int32_t kReadAhead = 64 * 1024;

struct FileStream {
  int fd;
  int32_t size;      // the file's size, held at INT32_MAX
  int32_t position;  // 0..size
  uint8_t* ahead;    // up to kReadAhead bytes of the file from ahead_at; null until needed
  int32_t ahead_at;
  int32_t ahead_count;  // bytes held: 0 when none
};

char g_open_error[128] = "";
bool (*g_stop)() = nullptr;

void open_error_set(const char* text) {
  std::snprintf(g_open_error, sizeof g_open_error, "%s", text);
  stream_open_reason_set(g_open_error);
}

}  // namespace

void file_stream_install() {
  player_set_stream_callbacks(file_stream_open, file_stream_close, file_stream_read,
                              file_stream_seek, file_stream_tell);
}

const char* file_stream_type_text(uint32_t mode) {
  switch (mode & S_IFMT) {
    case S_IFREG: return "a regular file";
    case S_IFDIR: return "a folder";
    case S_IFIFO: return "a FIFO";
    case S_IFCHR: return "a character device";
#ifndef _WIN32
    case S_IFBLK: return "a block device";
    case S_IFSOCK: return "a socket";
#endif
    default: return "not a regular file";
  }
}

void* file_stream_open(const char* name) {
  g_open_error[0] = '\0';
  if (!name) {
    open_error_set("no file name");
    return nullptr;
  }
  // Non-blocking, so that a FIFO without a writer does not hold the open; the
  // flag means nothing for the regular files that are kept.
  const int fd = path_open(name, QUANDREL_OPEN_FLAGS);
  struct stat st;
  if (fd < 0) {
    const int error = errno;
#ifdef _WIN32
    // A folder cannot be opened at all there: say what it is rather than EACCES.
    if (path_stat(name, &st) == 0 && S_ISDIR(st.st_mode)) {
      open_error_set("it is a folder, not a regular file");
    } else {
#else
    // A socket cannot be opened at all: say what it is rather than ENXIO.
    if (error == ENXIO && path_stat(name, &st) == 0 && S_ISSOCK(st.st_mode)) {
      open_error_set("it is a socket, not a regular file");
    } else {
#endif
      open_error_set(std::strerror(error));
    }
    return nullptr;
  }
  if (fstat(fd, &st) != 0) {
    open_error_set(std::strerror(errno));
    close(fd);
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    char text[96];
    std::snprintf(text, sizeof text, "it is %s, not a regular file",
                  file_stream_type_text(uint32_t(st.st_mode)));
    open_error_set(text);
    close(fd);
    return nullptr;
  }
  auto* s = static_cast<FileStream*>(std::calloc(1, sizeof(FileStream)));
  if (!s) {
    open_error_set("out of memory");
    close(fd);
    return nullptr;
  }
  s->fd = fd;
  // Positions are 32-bit signed: what lies past INT32_MAX cannot be reached.
  s->size = st.st_size > INT32_MAX ? INT32_MAX : int32_t(st.st_size < 0 ? 0 : st.st_size);
  return s;
}

void file_stream_close(void* stream) {
  auto* s = static_cast<FileStream*>(stream);
  close(s->fd);
  std::free(s->ahead);
  std::free(s);
}

namespace {

// Reads count bytes at a position; fewer when the file ends there (it may
// have shrunk), cannot be read, or a stop is requested.
int32_t file_read_at(int fd, uint8_t* buffer, int32_t count, int32_t position) {
  int32_t done = 0;
  while (done < count) {
#ifdef _WIN32
    if (_lseeki64(fd, position + done, SEEK_SET) < 0) break;
    const int got = read(fd, buffer + done, unsigned(count - done));
#else
    const ssize_t got = pread(fd, buffer + done, size_t(count - done), position + done);
#endif
    if (got < 0 && errno == EINTR) {
      if (g_stop && g_stop()) break;
      continue;
    }
    if (got <= 0) break;  // the file shrank, or cannot be read: its end for the loader
    done += int32_t(got);
  }
  return done;
}

}  // namespace

int32_t file_stream_read(void* buffer, int32_t count, void* stream) {
  auto* s = static_cast<FileStream*>(stream);
  if (count <= 0 || (g_stop && g_stop())) return 0;
  if (int64_t{s->position} + count > s->size) count = s->size - s->position;
  auto* out = static_cast<uint8_t*>(buffer);
  int32_t done = 0;
  while (done < count) {
    const int32_t at = s->position + done;
    if (at >= s->ahead_at && at < s->ahead_at + s->ahead_count) {
      const int32_t n = std::min(count - done, s->ahead_at + s->ahead_count - at);
      std::memcpy(out + done, s->ahead + (at - s->ahead_at), size_t(n));
      done += n;
      continue;
    }
    if (count - done >= kReadAhead) {
      done += file_read_at(s->fd, out + done, count - done, at);
      break;
    }
    // No more than the file holds: a small file is read whole, once.
    const int32_t room = std::min(kReadAhead, s->size);
    if (s->ahead == nullptr) {
      s->ahead = static_cast<uint8_t*>(std::malloc(size_t(room)));
      if (s->ahead == nullptr) {  // read what was asked for, unbuffered
        done += file_read_at(s->fd, out + done, count - done, at);
        break;
      }
    }
    s->ahead_at = at;
    s->ahead_count = file_read_at(s->fd, s->ahead, std::min(room, s->size - at), at);
    if (s->ahead_count == 0) break;
  }
  s->position += done;
  return done;
}

void file_stream_seek(void* stream, int32_t offset, int32_t mode) {
  auto* s = static_cast<FileStream*>(stream);
  int64_t position = s->position;
  switch (mode & 0xFF) {
    case 0: position = offset; break;
    case 1: position += offset; break;
    case 2: position = s->size; break;
    default: return;
  }
  if (position > s->size) position = s->size;
  if (position < 0) position = 0;
  s->position = int32_t(position);
}

int32_t file_stream_tell(void* stream) {
  return static_cast<FileStream*>(stream)->position;
}

const char* file_stream_open_error() {
  return g_open_error;
}

void file_stream_set_stop(bool (*stopped)()) {
  g_stop = stopped;
}
