#pragma once
// The file stream: the five stream callbacks over a file, for the command-line
// player, the tools and the tests. It behaves as the memory stream does: the
// position stays within 0..size, mode 2 goes to the end whatever the offset.
//
//   file_stream_install();
//   Song* song = song_load("music/tune.xm", nullptr);
//
// Only regular files are opened. The open never waits (a FIFO without a
// writer, a device or a socket is refused at once, as is a folder), and the
// loader is told why. Positions are 32-bit: the size of a file larger than
// 2^31 - 1 bytes is held at that, and nothing beyond it is read.

#include <cstdint>

// Installs the five file-stream callbacks.
void file_stream_install();

void* file_stream_open(const char* name);  // null when the file cannot be read or is not a file
void file_stream_close(void* stream);
int32_t file_stream_read(void* buffer, int32_t count, void* stream);  // 0 at the end or on error
void file_stream_seek(void* stream, int32_t offset, int32_t mode);
int32_t file_stream_tell(void* stream);

// Why the last file_stream_open failed ("" after a success): for instance
// "it is a FIFO, not a regular file".
const char* file_stream_open_error();

// Once stopped() returns true, every read delivers nothing, as at the end of
// the file, so that a load in progress finishes at once. Null: reads go on.
void file_stream_set_stop(bool (*stopped)());

// What a file of this st_mode is, for a reason given to the user: "a FIFO",
// "a folder", "a character device", ...; "a regular file" for one.
const char* file_stream_type_text(uint32_t mode);
