#include "tests/support/program_run.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace {

std::string program_run_read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

ProgramRun program_run(const std::string& program, const std::vector<std::string>& args,
                       const ProgramRunSetup& setup) {
  const pid_t pid = fork();
  if (pid == 0) {
    for (const auto& [name, value] : setup.env) setenv(name.c_str(), value.c_str(), 1);
    if ((!setup.dir.empty() && chdir(setup.dir.c_str()) != 0) ||
        !freopen("/dev/null", "r", stdin) || !freopen(setup.out_path.c_str(), "w", stdout) ||
        !freopen(setup.err_path.c_str(), "w", stderr))
      _exit(127);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ProgramRun run{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
                 program_run_read_text(setup.out_path), program_run_read_text(setup.err_path)};
  std::remove(setup.out_path.c_str());
  std::remove(setup.err_path.c_str());
  return run;
}

int64_t program_open_file_bytes(pid_t pid, const std::string& folder) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = opendir(fds.c_str());
  if (dir == nullptr) return -1;
  int64_t largest = -1;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::string fd = fds + "/" + entry->d_name;
    char target[4096];
    const ssize_t n = readlink(fd.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    const std::string name(target, size_t(n));
    struct stat st;
    if (name.rfind(folder + "/", 0) != 0 || stat(fd.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      continue;
    largest = std::max<int64_t>(largest, st.st_size);
  }
  closedir(dir);
  return largest;
}
