#include "player/exclusion.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <mutex>
#endif

std::atomic<uint8_t> g_mixing{0};

#ifdef _WIN32

namespace {
// A critical section: recursive on its owning thread, as song_free needs
// (it holds the lock and calls song_stop, which takes it again).
struct MixerSection {
  CRITICAL_SECTION section;
  MixerSection() { InitializeCriticalSection(&section); }
};
MixerSection g_mixer_section;
}  // namespace

void mixer_lock() {
  EnterCriticalSection(&g_mixer_section.section);
}
void mixer_unlock() {
  LeaveCriticalSection(&g_mixer_section.section);
}

#else

namespace {
// Recursive: song_free holds it and calls song_stop, which takes it again.
std::recursive_mutex g_mixer_mutex;
}  // namespace

void mixer_lock() {
  g_mixer_mutex.lock();
}
void mixer_unlock() {
  g_mixer_mutex.unlock();
}

#endif
