/*
 * On Windows, each function converts its UTF-8 name to UTF-16 and calls the C library's wide
 * version; elsewhere it passes the name straight to the POSIX or C call. A name that fails
 * conversion fails the call with ENOENT before the system is asked.
 */
#include "platform/file_names.h"

#include <fcntl.h>

#include <cerrno>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#ifdef _WIN32

// The first call, with no buffer, returns the length including the terminating null (3 for "ab"),
// and the second fills the string. The resize then drops that null. Invalid UTF-8 makes the first
// call return 0, so the result is empty.
std::wstring path_wide(const char* name) {
  const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, nullptr, 0);
  if (size <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, wide.data(), size);
  wide.resize(static_cast<size_t>(size) - 1);
  return wide;
}

std::string path_utf8(const wchar_t* name) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, name, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::string();
  std::string text(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, name, -1, text.data(), size, nullptr, nullptr);
  text.resize(static_cast<size_t>(size) - 1);
  return text;
}

namespace {

// A name that is not UTF-8 names no file.
bool path_wide_valid(const char* name, std::wstring* wide) {
  *wide = path_wide(name);
  // An empty result is valid only when the name itself was empty; otherwise conversion failed.
  if (!wide->empty() || name[0] == '\0') return true;
  errno = ENOENT;
  return false;
}

}  // namespace

int path_open(const char* name, int flags, int mode) {
  std::wstring wide;
  if (!path_wide_valid(name, &wide)) return -1;
  return _wopen(wide.c_str(), flags, mode);
}

int path_stat(const char* name, struct stat* st) {
  std::wstring wide;
  if (!path_wide_valid(name, &wide)) return -1;
  struct _stat64 wide_st;
  if (_wstat64(wide.c_str(), &wide_st) != 0) return -1;
  *st = {};
  st->st_dev = wide_st.st_dev;
  st->st_ino = wide_st.st_ino;
  st->st_mode = wide_st.st_mode;
  st->st_nlink = wide_st.st_nlink;
  st->st_size = static_cast<_off_t>(wide_st.st_size);
  st->st_mtime = static_cast<time_t>(wide_st.st_mtime);
  return 0;
}

std::FILE* path_fopen(const char* name, const char* mode) {
  std::wstring wide;
  if (!path_wide_valid(name, &wide)) return nullptr;
  // The C library here takes no 'e' (close on exec): no program is started.
  std::string plain;
  // For example, "rbe" becomes "rb", which is then widened for _wfopen.
  for (const char* c = mode; *c != '\0'; ++c)
    if (*c != 'e') plain += *c;
  return _wfopen(wide.c_str(), path_wide(plain.c_str()).c_str());
}

int path_unlink(const char* name) {
  std::wstring wide;
  if (!path_wide_valid(name, &wide)) return -1;
  return _wunlink(wide.c_str());
}

#else

int path_open(const char* name, int flags, int mode) {
  return open(name, flags, mode);
}

int path_stat(const char* name, struct stat* st) {
  return stat(name, st);
}

std::FILE* path_fopen(const char* name, const char* mode) {
  return std::fopen(name, mode);
}

int path_unlink(const char* name) {
  return unlink(name);
}

#endif
