#pragma once
// Writing a WAV file, either on a thread of its own, so that mixing and the
// file system's work overlap on two processors, or in the rendering thread
// itself, which costs less processor time: no hand-over, no thread to wake.
// The thread pays only when a processor would otherwise stand idle.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "tools/common/wav_file.h"

constexpr int32_t kWavWriterBuffers = 3;

struct WavWriter {
  WavFile* wav;
  // Interleaved stereo frames, left uninitialised: a page is first touched
  // when the renderer fills it, and a short rendering touches few.
  std::unique_ptr<int16_t[]> buffers[kWavWriterBuffers];
  uint64_t frames[kWavWriterBuffers];  // frames queued in each buffer
  uint64_t at[kWavWriterBuffers];      // where each goes in the file's data
  int32_t next_fill;                   // the buffer the renderer fills next
  int32_t next_write;                  // the buffer the writer thread writes next
  int32_t queued;                      // buffers handed over and not yet written
  bool threaded;                       // written on the thread, not at the hand-over
  bool stopping;
  bool failed;
  std::string error;  // why a write failed
  std::mutex mutex;
  std::condition_variable changed;
  std::thread thread;
};

// Starts the writer with buffers of frames_per_buffer frames: with a thread
// of its own when threaded, which the file belongs to until wav_writer_stop;
// else each hand-over writes its buffer at once.
void wav_writer_start(WavWriter* writer, WavFile* wav, int32_t frames_per_buffer, bool threaded);

// The buffer to fill next, once the thread has written what it held before.
int16_t* wav_writer_buffer(WavWriter* writer);

// Hands the buffer from wav_writer_buffer over, with its first `frames`
// frames to be written at frame `at` of the file's data (wav_file_write_at:
// the file's frame count is left to the caller). False, with the reason in
// *error, once a write has failed; nothing more is written then.
bool wav_writer_queue(WavWriter* writer, uint64_t at, uint64_t frames, std::string* error);

// Waits until everything queued is in the file. False, with the reason in
// *error, when any write failed.
bool wav_writer_flush(WavWriter* writer, std::string* error);

// Writes what is queued and ends the thread. False, with the reason in
// *error, when any write failed.
bool wav_writer_stop(WavWriter* writer, std::string* error);
