/*
 * Runs a program as a child process through fork and execv and waits for it, with its standard
 * input on /dev/null, its stderr written to err_path, and its stdout either written to out_path
 * or, when out_path is empty, sent through a pipe that the parent reads to the end. Once the child
 * has ended, the caught files are read back and then removed if they are regular files.
 * program_open_file_bytes reads /proc/PID/fd to find how large the files a running process holds
 * open in one folder have grown.
 */
#include "tests/support/program_run.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace {

// What was caught in the file at path; nothing from a device or FIFO (reading
// /dev/full would never end).
std::string program_run_read_text(const std::string& path) {
  struct stat st;
  // stat follows links, so a link to a regular file is read, while a device or FIFO gives "".
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Removes a file the output was caught in; a device (/dev/full) or FIFO
// named for it stays.
void program_run_remove(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a symbolic link named for the output stays too.
  if (!path.empty() && lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
    std::remove(path.c_str());
}

}  // namespace

ProgramRun program_run(const std::string& program, const std::vector<std::string>& args,
                       const ProgramRunSetup& setup) {
  int out_pipe[2] = {-1, -1};
  // A pipe is made only when stdout is not caught in a file; when it cannot be made, no child is
  // started and the result is 127.
  if (setup.out_path.empty() && pipe(out_pipe) != 0) return ProgramRun{127, "", ""};
  const pid_t pid = fork();
  if (pid == 0) {
    for (const auto& [name, value] : setup.env) setenv(name.c_str(), value.c_str(), 1);
    // dup2 must run before the pipe's ends are closed below, or fd 1 would have nothing to point
    // at.
    const bool out_ok = setup.out_path.empty()
                            ? dup2(out_pipe[1], STDOUT_FILENO) == STDOUT_FILENO
                            : freopen(setup.out_path.c_str(), "w", stdout) != nullptr;
    // The child keeps only fd 1 as the pipe's write end; the original descriptors are closed.
    if (out_pipe[0] >= 0) {
      close(out_pipe[0]);
      close(out_pipe[1]);
    }
    // Any failed step ends the child with 127, the code a program that could not start gives.
    if ((!setup.dir.empty() && chdir(setup.dir.c_str()) != 0) ||
        !freopen("/dev/null", "r", stdin) || !out_ok ||
        !freopen(setup.err_path.c_str(), "w", stderr))
      _exit(127);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  std::string piped;
  if (out_pipe[0] >= 0) {
    // The parent's copy of the write end is closed so that read returns 0 once the child's copies
    // are gone, and the pipe is drained before waitpid so the child never blocks on a full pipe.
    close(out_pipe[1]);
    char buffer[65536];
    ssize_t n;
    // 0 is end of file; EINTR is read again; any other error stops reading.
    while ((n = read(out_pipe[0], buffer, sizeof buffer)) != 0) {
      if (n > 0) piped.append(buffer, size_t(n));
      if (n < 0 && errno != EINTR) break;
    }
    close(out_pipe[0]);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by SIGKILL (9) gives 128 + 9 = 137.
  ProgramRun run{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
                 setup.out_path.empty() ? piped : program_run_read_text(setup.out_path),
                 program_run_read_text(setup.err_path)};
  // Removal comes after reading, so the text is kept in run first.
  program_run_remove(setup.out_path);
  program_run_remove(setup.err_path);
  return run;
}

int64_t program_open_file_bytes(pid_t pid, const std::string& folder) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = opendir(fds.c_str());
  if (dir == nullptr) return -1;
  int64_t largest = -1;
  while (const dirent* entry = readdir(dir)) {
    // Skips "." and ".."; every other entry is a descriptor number.
    if (entry->d_name[0] == '.') continue;
    const std::string fd = fds + "/" + entry->d_name;
    char target[4096];
    // readlink adds no terminating NUL, so only n bytes are taken as the name.
    const ssize_t n = readlink(fd.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    const std::string name(target, size_t(n));
    struct stat st;
    // The trailing "/" keeps folder "/tmp/a" from matching "/tmp/ab/x"; stat on the fd entry
    // follows it to the open file itself, so a deleted file still gives its size.
    if (name.rfind(folder + "/", 0) != 0 || stat(fd.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      continue;
    largest = std::max<int64_t>(largest, st.st_size);
  }
  closedir(dir);
  return largest;
}
