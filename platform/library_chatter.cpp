/*
 * For the life of a ChatterMute, descriptor 2 points at /dev/null. A close-on-exec duplicate of
 * the real stderr is kept, and chatter_report_fd hands out its number. The destructor puts the
 * real stderr back.
 */
#include "platform/library_chatter.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace {

std::atomic<int> g_report_fd{STDERR_FILENO};

}  // namespace

ChatterMute::ChatterMute() : saved(-1) {
  std::fflush(stderr);
  const int nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (nowhere < 0) return;
  saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (saved >= 0) {
    g_report_fd.store(saved);
    if (dup2(nowhere, STDERR_FILENO) < 0) {
      g_report_fd.store(STDERR_FILENO);
      close(saved);
      saved = -1;
    }
  }
  close(nowhere);
}

ChatterMute::~ChatterMute() {
  if (saved < 0) return;
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  g_report_fd.store(STDERR_FILENO);
  close(saved);
}

int chatter_report_fd() {
  return g_report_fd.load();
}
