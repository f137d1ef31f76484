#pragma once
// The memory stream: the five stream callbacks over a block of bytes that the
// caller owns (the show gives it the embedded module).
//
//   memory_stream_set_data(bytes, size);
//   player_set_stream_callbacks(memory_stream_open, memory_stream_close, memory_stream_read,
//                               memory_stream_seek, memory_stream_tell);
//
// Every open yields a fresh stream over the same bytes; the name is ignored.

#include <cstdint>

struct MemoryStream {
  int32_t size;      // bytes in the stream
  int32_t position;  // next byte to read, 0..size
  const uint8_t* data;
};

// The bytes that later opens read; they must outlive every stream opened on them.
void memory_stream_set_data(const uint8_t* data, int32_t size);
// Sets the data and installs the five callbacks.
void memory_stream_install(const uint8_t* data, int32_t size);

void* memory_stream_open(const char* name);  // a MemoryStream, or null
void memory_stream_close(void* stream);
int32_t memory_stream_read(void* buffer, int32_t count, void* stream);
void memory_stream_seek(void* stream, int32_t offset, int32_t mode);
int32_t memory_stream_tell(void* stream);
