#include "player/exclusion.h"

#include <mutex>

std::atomic<uint8_t> g_mixing{0};

namespace {
// Recursive: song_free holds it and calls song_stop, which takes it again.
std::recursive_mutex g_mixer_mutex;
}  // namespace

void mixer_lock() { g_mixer_mutex.lock(); }
void mixer_unlock() { g_mixer_mutex.unlock(); }
