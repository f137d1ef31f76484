/*
 * Decides where a tool's output goes and writes it through temporary files beside it.
 * output_place_find sorts a name into standard output, a device or pipe written in place, or a
 * file reached through its links; output_place_open then creates a hidden temporary for a file,
 * which temp_file_rename or temp_file_link puts under the final name and temp_file_remove deletes
 * otherwise. TempFileSignal keeps a temporary's name in fixed storage that a signal handler can
 * read.
 */
#include "tools/common/temp_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Links followed before a name is taken to loop, as the kernel counts them.
constexpr int kMaxLinks = 40;

mode_t new_file_mode() {
  // umask can only be read by setting it, so the old mask goes straight back; with mask 022 new
  // files get 0644.
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

std::string path_folder(const std::string& path) {
  // "v.mp4" lies in ".", "/v.mp4" in "/", and "a/b/v.mp4" in "a/b".
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string path_base(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool path_links_followed(const std::string& path, std::string* followed, std::string* error) {
  std::string at = path;
  // Up to 41 passes: a chain of 40 links ends on a name that is no link, and a 41st link fails
  // with ELOOP.
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    struct stat st;
    // A missing name also ends the walk, so a link to a file not yet made resolves to where it
    // will be made.
    if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      *followed = at;
      return true;
    }
    // A link's st_size is its target's length; when that is zero, 255 bytes are allowed.
    std::vector<char> target(size_t(st.st_size > 0 ? st.st_size : 255) + 2);
    const ssize_t n = readlink(at.c_str(), target.data(), target.size() - 1);
    if (n < 0) {
      *error = path + ": cannot read the link " + at + ": " + std::strerror(errno);
      return false;
    }
    const std::string next(target.data(), size_t(n));
    // A relative target counts from the link's folder: link "out/v.mp4" to "../w.mp4" gives
    // "out/../w.mp4".
    at = !next.empty() && next[0] == '/' ? next : path_folder(at) + "/" + next;
  }
  *error = path + ": " + std::strerror(ELOOP);
  return false;
}

bool output_place_find(const std::string& path, OutputPlace* place, std::string* error) {
  *place = OutputPlace{OutputKind::file, path};
  if (path == "-") {
    place->kind = OutputKind::standard_output;
    return true;
  }
  struct stat st;
  // stat follows links, so a link to a device or pipe is judged by what it reaches.
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      *error = path + ": is a folder";
      return false;
    }
    if (!S_ISREG(st.st_mode)) {
      // Opened by the name given: a link to a device or a pipe leads there.
      place->kind = OutputKind::stream;
      return true;
    }
  } else if (errno != ENOENT) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  // A file, or nothing yet (perhaps a link that names a file to be made).
  return path_links_followed(path, &place->file, error);
}

bool output_is_input(const std::string& output, const std::string& input) {
  struct stat out;
  struct stat in;
  // For "-" the file standard output was redirected to is compared, so a shell redirection over
  // the input is caught too; any stat failure counts as different.
  const int got = output == "-" ? fstat(STDOUT_FILENO, &out) : stat(output.c_str(), &out);
  return got == 0 && stat(input.c_str(), &in) == 0 && out.st_dev == in.st_dev &&
         out.st_ino == in.st_ino;
}

std::string file_identity_key(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return "";
  // Device and inode together name a file whatever name or link reaches it.
  return std::to_string(uint64_t(st.st_dev)) + ":" + std::to_string(uint64_t(st.st_ino));
}

int temp_file_create(const std::string& path, const std::string& tag, const std::string& suffix,
                     std::string* temp, std::string* error) {
  // For "out/v.mp4", tag "a" and suffix ".wav" this is "out/.v.mp4.aXXXXXX.wav"; mkstemps fills
  // the six X's and leaves the suffix.
  const std::string pattern =
      path_folder(path) + "/." + path_base(path) + "." + tag + "XXXXXX" + suffix;
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = mkstemps(name.data(), static_cast<int>(suffix.size()));
  if (fd < 0) {
    *error = path + ": cannot create a file in " + path_folder(path) + ": " + std::strerror(errno);
    return -1;
  }
  *temp = name.data();
  // mkstemp makes the file private; give it the permissions a new file gets.
  fchmod(fd, new_file_mode());
  return fd;
}

int output_place_open(const OutputPlace& place, const std::string& path, std::string* temp,
                      std::string* error) {
  // A file's output goes to a hidden temporary beside the resolved target; a stream is opened by
  // the given name without O_CREAT or O_TRUNC.
  if (place.kind == OutputKind::file) return temp_file_create(place.file, "", "", temp, error);
  const int fd = open(place.file.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) *error = path + ": cannot open: " + std::strerror(errno);
  return fd;
}

int temp_file_create_unnamed(const std::string& path) {
#ifdef O_TMPFILE
  // O_TMPFILE makes a file with no name in the folder; it gets one only through temp_file_link and
  // disappears when its descriptor closes.
  return open(path_folder(path).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, new_file_mode());
#else
  (void)path;
  errno = EOPNOTSUPP;
  return -1;
#endif
}

bool temp_file_link(int fd, const std::string& path) {
  // Where no file is in the way, the link gives the file its name at once.
  // linkat cannot replace a file: then the unnamed one gets a hidden name
  // first, and the rename puts it in place in one step.
  char proc[64];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  // /proc/self/fd/N is a link to the open file, and AT_SYMLINK_FOLLOW links that file; ENOENT
  // there leads to the descriptor form.
  int direct = linkat(AT_FDCWD, proc, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW);
#ifdef AT_EMPTY_PATH
  if (direct != 0 && errno == ENOENT)
    direct = linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH);
#endif
  if (direct == 0) return true;
  // Errors other than an existing file fail at once, with errno as linkat left it.
  if (errno != EEXIST) return false;
  std::random_device entropy;
  const std::string stem = path_folder(path) + "/." + path_base(path) + ".";
  for (int attempt = 0; attempt < 100; ++attempt) {
    char tail[16];
    // Six random hex digits give a hidden name such as ".v.mp4.3fa2c1"; a taken one is skipped, up
    // to 100 tries.
    std::snprintf(tail, sizeof tail, "%06x", unsigned(entropy()) & 0xFFFFFF);
    const std::string name = stem + tail;
    int linked = linkat(AT_FDCWD, proc, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
#ifdef AT_EMPTY_PATH
    // Without /proc: the descriptor itself (this needs more privilege).
    if (linked != 0 && errno == ENOENT)
      linked = linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH);
#endif
    if (linked != 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    // On a failed rename the hidden link is removed and rename's errno is restored for the caller.
    if (std::rename(name.c_str(), path.c_str()) != 0) {
      const int saved = errno;
      unlink(name.c_str());
      errno = saved;
      return false;
    }
    return true;
  }
  errno = EEXIST;
  return false;
}

bool temp_file_rename(std::string* temp, const std::string& path) {
  if (std::rename(temp->c_str(), path.c_str()) != 0) return false;
  // The cleared name makes a later temp_file_remove do nothing to the renamed output.
  temp->clear();
  return true;
}

void temp_file_remove(std::string* temp) {
  // An empty name means nothing is held, so calling this again is harmless.
  if (temp->empty()) return;
  unlink(temp->c_str());
  temp->clear();
}

void temp_file_signal_remember(TempFileSignal* signal, const std::string& temp) {
  // A name that does not fit with its terminator is not remembered, and the handler will not
  // remove that file.
  if (temp.size() >= sizeof signal->path) return;
  // set is false while the path is copied, so a handler running meanwhile finds no name rather
  // than part of one.
  signal->set.store(false);
  std::memcpy(signal->path, temp.c_str(), temp.size() + 1);
  signal->set.store(true);
}

void temp_file_signal_forget(TempFileSignal* signal) {
  signal->set.store(false);
}

const char* temp_file_signal_path(const TempFileSignal* signal) {
  // Null whenever no complete name is held.
  return signal->set.load() ? signal->path : nullptr;
}
