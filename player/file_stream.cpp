#include "player/file_stream.h"

#include <cstdio>
#include <cstdlib>

#include "player/player.h"

namespace {

struct FileStream {
  std::FILE* file;
  int32_t size;
  int32_t position;  // 0..size
};

}  // namespace

void file_stream_install() {
  player_set_stream_callbacks(file_stream_open, file_stream_close, file_stream_read,
                              file_stream_seek, file_stream_tell);
}

void* file_stream_open(const char* name) {
  if (!name) return nullptr;
  std::FILE* file = std::fopen(name, "rb");
  if (!file) return nullptr;
  long size = -1;
  if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
  // Positions are 32-bit signed: larger files are refused.
  if (size < 0 || size > INT32_MAX || std::fseek(file, 0, SEEK_SET) != 0) {
    std::fclose(file);
    return nullptr;
  }
  auto* s = static_cast<FileStream*>(std::calloc(1, sizeof(FileStream)));
  if (!s) {
    std::fclose(file);
    return nullptr;
  }
  s->file = file;
  s->size = int32_t(size);
  return s;
}

void file_stream_close(void* stream) {
  auto* s = static_cast<FileStream*>(stream);
  std::fclose(s->file);
  std::free(s);
}

int32_t file_stream_read(void* buffer, int32_t count, void* stream) {
  auto* s = static_cast<FileStream*>(stream);
  if (count <= 0) return 0;
  if (int64_t{s->position} + count > s->size) count = s->size - s->position;
  if (count <= 0) return 0;
  const size_t got = std::fread(buffer, 1, size_t(count), s->file);
  s->position += int32_t(got);
  return int32_t(got);
}

void file_stream_seek(void* stream, int32_t offset, int32_t mode) {
  auto* s = static_cast<FileStream*>(stream);
  int64_t position = s->position;
  switch (mode & 0xFF) {
    case 0: position = offset; break;
    case 1: position += offset; break;
    case 2: position = s->size; break;
    default: return;
  }
  if (position > s->size) position = s->size;
  if (position < 0) position = 0;
  if (std::fseek(s->file, long(position), SEEK_SET) == 0) s->position = int32_t(position);
}

int32_t file_stream_tell(void* stream) {
  return static_cast<FileStream*>(stream)->position;
}
