#pragma once
// The few POSIX calls the tools use, in their Windows forms (mingw-w64's C
// library has open, read, write, close and stat, but not these). Included
// only when building for Windows. Files are always opened in binary mode.
#ifdef _WIN32

#include <fcntl.h>
#include <io.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#ifndef O_CLOEXEC
#define O_CLOEXEC O_BINARY  // no descriptors are inherited here; binary is what matters
#endif
#ifndef O_NONBLOCK
#define O_NONBLOCK 0  // no FIFOs to wait on
#endif
#ifndef S_ISSOCK
#define S_ISSOCK(mode) 0  // no sockets among files
#endif
#ifndef F_DUPFD_CLOEXEC
#define F_DUPFD_CLOEXEC 1030
#endif

// Writes at a position: a seek and a write (the tools write from one thread).
inline ssize_t pwrite(int fd, const void* data, size_t size, int64_t offset) {
  if (_lseeki64(fd, offset, SEEK_SET) < 0) return -1;
  const unsigned chunk = size > 0x40000000u ? 0x40000000u : static_cast<unsigned>(size);
  return _write(fd, data, chunk);
}

inline ssize_t pread(int fd, void* data, size_t size, int64_t offset) {
  if (_lseeki64(fd, offset, SEEK_SET) < 0) return -1;
  const unsigned chunk = size > 0x40000000u ? 0x40000000u : static_cast<unsigned>(size);
  return _read(fd, data, chunk);
}

// Only the duplicate of a descriptor is asked for; it is made binary.
inline int fcntl(int fd, int command, int) {
  if (command != F_DUPFD_CLOEXEC) {
    errno = EINVAL;
    return -1;
  }
  const int copy = _dup(fd);
  if (copy >= 0) _setmode(copy, O_BINARY);
  return copy;
}

// A file's length, past 2 GiB as well.
inline int file_truncate(int fd, int64_t size) {
  const errno_t result = _chsize_s(fd, size);
  if (result == 0) return 0;
  errno = result;
  return -1;
}
#define ftruncate(fd, size) file_truncate((fd), static_cast<int64_t>(size))

#endif
