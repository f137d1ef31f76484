#include "tools/common/temp_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

std::string path_folder(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string path_base(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

int temp_file_create(const std::string& path, const std::string& tag, const std::string& suffix,
                     std::string* temp, std::string* error) {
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
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  return fd;
}

bool temp_file_rename(std::string* temp, const std::string& path) {
  if (std::rename(temp->c_str(), path.c_str()) != 0) return false;
  temp->clear();
  return true;
}

void temp_file_remove(std::string* temp) {
  if (temp->empty()) return;
  unlink(temp->c_str());
  temp->clear();
}

void temp_file_signal_remember(TempFileSignal* signal, const std::string& temp) {
  if (temp.size() >= sizeof signal->path) return;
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
