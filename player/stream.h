#pragma once
// The handle layer over the installed stream callbacks: what the loader reads
// a module through.

#include <cstdint>

#include "player/player.h"

// The stream object that the open callback returned.
struct StreamHandle {
  void* stream;
};

StreamHandle* stream_open(const char* name);                             // null when the open fails
void stream_close(StreamHandle* handle);                                 // null does nothing
int32_t stream_read(void* buffer, int32_t count, StreamHandle* handle);  // 0 for null
void stream_seek(StreamHandle* handle, int32_t offset, int32_t mode);    // 0 set, 1 cur, 2 end
int32_t stream_tell(StreamHandle* handle);                               // 0 for null

// True when a complete set of callbacks is installed (what player_open needs).
bool stream_callbacks_installed();
