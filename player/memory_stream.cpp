#include "player/memory_stream.h"

#include <cstdlib>
#include <cstring>

#include "player/player.h"

namespace {

const uint8_t* g_memory_stream_data = nullptr;
int32_t g_memory_stream_size = 0;

}  // namespace

void memory_stream_set_data(const uint8_t* data, int32_t size) {
  g_memory_stream_data = data;
  g_memory_stream_size = data && size > 0 ? size : 0;
}

void memory_stream_install(const uint8_t* data, int32_t size) {
  memory_stream_set_data(data, size);
  player_set_stream_callbacks(memory_stream_open, memory_stream_close, memory_stream_read,
                              memory_stream_seek, memory_stream_tell);
}

void* memory_stream_open(const char* /*name*/) {
  auto* s = static_cast<MemoryStream*>(std::calloc(1, sizeof(MemoryStream)));
  if (!s) return nullptr;
  s->size = g_memory_stream_size;
  s->position = 0;
  s->data = g_memory_stream_data;
  return s;
}

void memory_stream_close(void* stream) {
  std::free(stream);
}

int32_t memory_stream_read(void* buffer, int32_t count, void* stream) {
  auto* s = static_cast<MemoryStream*>(stream);
  // A negative count copies nothing; a read at the end delivers what is left.
  if (count <= 0) return 0;
  if (int64_t{s->position} + count >= s->size) count = s->size - s->position;
  if (count > 0) std::memcpy(buffer, s->data + s->position, size_t(count));
  s->position += count;
  return count;
}

void memory_stream_seek(void* stream, int32_t offset, int32_t mode) {
  auto* s = static_cast<MemoryStream*>(stream);
  // Widened, so that a large offset from the current position cannot wrap.
  int64_t position = s->position;
  switch (mode & 0xFF) {  // only the low byte of the mode counts
    case 0: position = offset; break;
    case 1: position += offset; break;
    case 2: position = s->size; break;  // to the end; the offset is ignored
    default: break;
  }
  if (position > s->size) position = s->size;
  if (position < 0) position = 0;
  s->position = int32_t(position);
}

int32_t memory_stream_tell(void* stream) {
  return static_cast<MemoryStream*>(stream)->position;
}
