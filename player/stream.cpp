/*
 * Module reads go through five host-supplied callbacks held in one file-local set.
 * `player_set_stream_callbacks` installs them, `stream_open` wraps the object the open callback
 * returns in a heap handle, and the other calls forward to the matching callback. Each call checks
 * its own pointer before calling it.
 */
#include "player/stream.h"

#include <cstdlib>

namespace {

// Installed together or not at all.
struct StreamCallbacks {
  StreamOpenFn open;
  StreamCloseFn close;
  StreamReadFn read;
  StreamSeekFn seek;
  StreamTellFn tell;
};

// A handle opened before the set was cleared finds null pointers and reads
// nothing instead of calling through them.
StreamCallbacks g_stream_callbacks = {};

}  // namespace

void player_set_stream_callbacks(StreamOpenFn open, StreamCloseFn close, StreamReadFn read,
                                 StreamSeekFn seek, StreamTellFn tell) {
  // A single null pointer clears the whole set, so `stream_callbacks_installed` can test `open`
  // alone.
  if (open && close && read && seek && tell) {
    g_stream_callbacks = {open, close, read, seek, tell};
  } else {
    g_stream_callbacks = {};
  }
}

bool stream_callbacks_installed() {
  return g_stream_callbacks.open != nullptr;
}

StreamHandle* stream_open(const char* name) {
  if (!stream_callbacks_installed()) return nullptr;
  // The handle is released with `std::free` in `stream_close`, so it comes from `calloc`.
  auto* handle = static_cast<StreamHandle*>(std::calloc(1, sizeof(StreamHandle)));
  if (!handle) return nullptr;
  handle->stream = g_stream_callbacks.open(name);
  // A failed open never reaches the close callback.
  if (!handle->stream) {
    std::free(handle);
    return nullptr;
  }
  return handle;
}

void stream_close(StreamHandle* handle) {
  if (!handle) return;
  // With the set cleared, the stream object is not closed, but the handle is still freed.
  if (g_stream_callbacks.close) g_stream_callbacks.close(handle->stream);
  std::free(handle);
}

int32_t stream_read(void* buffer, int32_t count, StreamHandle* handle) {
  if (!handle || !g_stream_callbacks.read) return 0;
  return g_stream_callbacks.read(buffer, count, handle->stream);
}

void stream_seek(StreamHandle* handle, int32_t offset, int32_t mode) {
  if (!handle || !g_stream_callbacks.seek) return;
  g_stream_callbacks.seek(handle->stream, offset, mode);
}

int32_t stream_tell(StreamHandle* handle) {
  if (!handle || !g_stream_callbacks.tell) return 0;
  return g_stream_callbacks.tell(handle->stream);
}
