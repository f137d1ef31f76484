// Where output files go, on Windows. The same rules as elsewhere, in the
// forms this system has: no unnamed files (the temporary is always the hidden
// ".NAME.XXXXXX" beside the file), no symbolic links followed (a name is
// written as it is), a rename that replaces the file in place, and "the same
// file" told by the volume and the file index. Names are UTF-8, handed to the
// system's wide calls.
#include "tools/common/temp_file.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "platform/file_names.h"

namespace {

// Both separators count, so "a\b/c" splits at the last "/"; the result is npos when neither
// appears.
size_t last_separator(const std::string& path) {
  return path.find_last_of("/\\");
}

// The volume and the index of the file behind a handle; false when unknown.
bool file_identity(HANDLE handle, BY_HANDLE_FILE_INFORMATION* info) {
  return handle != INVALID_HANDLE_VALUE && handle != nullptr &&
         GetFileInformationByHandle(handle, info) != 0;
}

bool file_identity_of(const std::string& path, BY_HANDLE_FILE_INFORMATION* info) {
  // Access 0 with every share mode asks only for the file's details, so a file another process
  // holds open can still be looked at; backup semantics lets the same call open a folder.
  HANDLE handle = CreateFileW(path_wide(path.c_str()).c_str(), 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  const bool known = file_identity(handle, info);
  // The handle is closed whether or not its details could be read; a failed open has nothing to
  // close.
  if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  return known;
}

}  // namespace

std::string path_folder(const std::string& path) {
  const size_t slash = last_separator(path);
  if (slash == std::string::npos) return ".";
  // A root file keeps whichever separator it had: "/x" gives "/", "\x" gives "\".
  if (slash == 0) return path.substr(0, 1);
  return path.substr(0, slash);
}

std::string path_base(const std::string& path) {
  const size_t slash = last_separator(path);
  // A trailing separator gives an empty base, as in "dir/" giving "".
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool path_links_followed(const std::string& path, std::string* followed, std::string*) {
  *followed = path;
  return true;
}

bool output_place_find(const std::string& path, OutputPlace* place, std::string* error) {
  *place = OutputPlace{OutputKind::file, path};
  if (path == "-") {
    place->kind = OutputKind::standard_output;
    return true;
  }
  struct stat st;
  if (path_stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      *error = path + ": is a folder";
      return false;
    }
    if (!S_ISREG(st.st_mode)) place->kind = OutputKind::stream;  // NUL, a console, a pipe
    return true;
  }
  // Only a missing name is accepted; any other failure to look at the name is reported.
  if (errno != ENOENT) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool output_is_input(const std::string& output, const std::string& input) {
  BY_HANDLE_FILE_INFORMATION out;
  BY_HANDLE_FILE_INFORMATION in;
  // For "-" the identity comes from the process's own standard output handle, so output redirected
  // onto the input file is still caught.
  const bool got = output == "-" ? file_identity(GetStdHandle(STD_OUTPUT_HANDLE), &out)
                                 : file_identity_of(output, &out);
  // The input is looked at only once the output is known; equal only when volume and both index
  // halves all match.
  return got && file_identity_of(input, &in) &&
         out.dwVolumeSerialNumber == in.dwVolumeSerialNumber &&
         out.nFileIndexHigh == in.nFileIndexHigh && out.nFileIndexLow == in.nFileIndexLow;
}

std::string file_identity_key(const std::string& path) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!file_identity_of(path, &info)) return "";
  // For example, volume 1234 with index halves 0 and 56 gives "1234:0:56".
  return std::to_string(info.dwVolumeSerialNumber) + ":" + std::to_string(info.nFileIndexHigh) +
         ":" + std::to_string(info.nFileIndexLow);
}

int temp_file_create(const std::string& path, const std::string& tag, const std::string& suffix,
                     std::string* temp, std::string* error) {
  std::random_device entropy;
  // For "out/song.wav" and tag "x" the stem is "out/.song.wav.x"; a name with no folder gets "./"
  // in front.
  const std::string stem = path_folder(path) + "/." + path_base(path) + "." + tag;
  // Up to 100 names are tried; only a name already taken tries again, and any other failure stops
  // at once with that try's errno.
  for (int attempt = 0; attempt < 100; ++attempt) {
    char tail[16];
    // The low 24 bits are kept, so the tail is always six lowercase hex digits, leading zeros
    // included.
    std::snprintf(tail, sizeof tail, "%06x", unsigned(entropy()) & 0xFFFFFF);
    const std::string name = stem + tail + suffix;
    // Exclusive creation fails on an existing name rather than opening it.
    const int fd =
        path_open(name.c_str(), _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd >= 0) {
      *temp = name;
      return fd;
    }
    if (errno != EEXIST) break;
  }
  *error = path + ": cannot create a file in " + path_folder(path) + ": " + std::strerror(errno);
  return -1;
}

int output_place_open(const OutputPlace& place, const std::string& path, std::string* temp,
                      std::string* error) {
  if (place.kind == OutputKind::file) return temp_file_create(place.file, "", "", temp, error);
  // No create or truncate flags: a device or console is opened as it is.
  const int fd = path_open(place.file.c_str(), _O_WRONLY | _O_BINARY);
  if (fd < 0) *error = path + ": cannot open: " + std::strerror(errno);
  return fd;
}

int temp_file_create_unnamed(const std::string&) {
  // Always fails, so callers fall back to a named temporary.
  errno = ENOSYS;
  return -1;
}

bool temp_file_link(int, const std::string&) {
  errno = ENOSYS;
  return false;
}

// Replaces what is there; across volumes it becomes a copy.
bool temp_file_rename(std::string* temp, const std::string& path) {
  if (MoveFileExW(path_wide(temp->c_str()).c_str(), path_wide(path.c_str()).c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED) == 0) {
    // Only access denied keeps its meaning; any other failure becomes EIO.
    errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
    return false;
  }
  temp->clear();
  return true;
}

void temp_file_remove(std::string* temp) {
  if (temp->empty()) return;
  // The result of the unlink is not checked; the name is cleared either way.
  path_unlink(temp->c_str());
  temp->clear();
}

void temp_file_signal_remember(TempFileSignal* signal, const std::string& temp) {
  // A name too long for the buffer with its terminator is not copied, and any name remembered
  // before stays set.
  if (temp.size() >= sizeof signal->path) return;
  // Cleared before copying, so a handler that runs midway reads null rather than a half-written
  // name; set again only once the terminator is in place.
  signal->set.store(false);
  std::memcpy(signal->path, temp.c_str(), temp.size() + 1);
  signal->set.store(true);
}

void temp_file_signal_forget(TempFileSignal* signal) {
  signal->set.store(false);
}

const char* temp_file_signal_path(const TempFileSignal* signal) {
  return signal->set.load() ? signal->path : nullptr;
}
