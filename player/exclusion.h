#pragma once
// The exclusion rule between the main thread and the mixing thread.
//
// The mixing thread holds the mixer lock for the whole of each block fill and
// sets g_mixing meanwhile. Every main-thread operation that changes the song
// list, a song, its channels, the voices or sample data holds the same lock
// from its wait to the end of its change, so no change can overlap a fill.

#include <atomic>
#include <cstdint>

extern std::atomic<uint8_t> g_mixing;  // 1 while the mixing thread fills a block

void mixer_lock();  // waits until no block fill runs; nests on one thread
void mixer_unlock();

// Holds the mixer lock for a scope.
class MixerExclusion {
 public:
  MixerExclusion() { mixer_lock(); }
  ~MixerExclusion() { mixer_unlock(); }
  MixerExclusion(const MixerExclusion&) = delete;
  MixerExclusion& operator=(const MixerExclusion&) = delete;
};
