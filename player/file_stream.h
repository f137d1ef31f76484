#pragma once
// The file stream: the five stream callbacks over a file, for the command-line
// player, the tools and the tests. It behaves as the memory stream does: the
// position stays within 0..size, mode 2 goes to the end whatever the offset.
//
//   file_stream_install();
//   Song* song = song_load("music/tune.xm", nullptr);

#include <cstdint>

// Installs the five file-stream callbacks.
void file_stream_install();

void* file_stream_open(const char* name);  // null when the file cannot be read
void file_stream_close(void* stream);
int32_t file_stream_read(void* buffer, int32_t count, void* stream);
void file_stream_seek(void* stream, int32_t offset, int32_t mode);
int32_t file_stream_tell(void* stream);
