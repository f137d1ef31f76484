/*
 * Hands rendered stereo buffers to a WAV file, either writing each at once or passing it to a
 * background thread. With the thread, a ring of kWavWriterBuffers buffers is shared under one
 * mutex: wav_writer_buffer waits for a free slot, the renderer fills it, wav_writer_queue records
 * its place and advances next_fill, and wav_writer_run writes slots in that same order and
 * advances next_write. Calls run start, then buffer and queue in pairs, then flush or stop; stop
 * must come last so the thread is joined.
 */
#include "tools/play/wav_writer.h"

#include <algorithm>

namespace {

void wav_writer_run(WavWriter* writer) {
  std::unique_lock<std::mutex> hold(writer->mutex);
  for (;;) {
    writer->changed.wait(hold, [&] { return writer->queued > 0 || writer->stopping; });
    // Stopping ends the loop only once the queue is empty, so stop still writes everything queued.
    if (writer->queued == 0) return;  // stopping, and everything is written
    const int32_t b = writer->next_write;
    const uint64_t frames = writer->frames[b];
    const uint64_t at = writer->at[b];
    // After a failure, later slots are counted off unwritten, so waiters in wav_writer_buffer and
    // wav_writer_flush still wake.
    bool ok = !writer->failed;
    if (ok) {
      // The buffer is the thread's until it is counted off the queue.
      hold.unlock();
      std::string error;
      ok = wav_file_write_at(writer->wav, at, writer->buffers[b].get(), frames, &error);
      hold.lock();
      if (!ok) {
        writer->failed = true;
        writer->error = error;
      }
    }
    // Wraps like next_fill does, so slots are written in fill order: with 3 buffers, slot 2 is
    // followed by slot 0.
    writer->next_write = (b + 1) % kWavWriterBuffers;
    --writer->queued;
    writer->changed.notify_all();
  }
}

}  // namespace

void wav_writer_start(WavWriter* writer, WavFile* wav, int32_t frames_per_buffer, bool threaded) {
  writer->wav = wav;
  writer->threaded = threaded;
  // Without the thread one buffer is filled and written in turn.
  for (int32_t b = 0; b < (threaded ? kWavWriterBuffers : 1); ++b)
    writer->buffers[b].reset(new int16_t[size_t(std::max(frames_per_buffer, 1)) * 2]);
  writer->next_fill = 0;
  writer->next_write = 0;
  writer->queued = 0;
  writer->stopping = false;
  writer->failed = false;
  writer->error.clear();
  if (threaded) writer->thread = std::thread(wav_writer_run, writer);
}

int16_t* wav_writer_buffer(WavWriter* writer) {
  if (!writer->threaded) return writer->buffers[0].get();
  std::unique_lock<std::mutex> hold(writer->mutex);
  // Blocks while all slots are queued and unwritten.
  writer->changed.wait(hold, [&] { return writer->queued < kWavWriterBuffers; });
  return writer->buffers[writer->next_fill].get();
}

bool wav_writer_queue(WavWriter* writer, uint64_t at, uint64_t frames, std::string* error) {
  if (!writer->threaded) {
    if (!writer->failed &&
        !wav_file_write_at(writer->wav, at, writer->buffers[0].get(), frames, &writer->error))
      writer->failed = true;
    if (writer->failed) *error = writer->error;
    return !writer->failed;
  }
  std::lock_guard<std::mutex> hold(writer->mutex);
  if (writer->failed) {
    *error = writer->error;
    return false;
  }
  writer->frames[writer->next_fill] = frames;
  writer->at[writer->next_fill] = at;
  writer->next_fill = (writer->next_fill + 1) % kWavWriterBuffers;
  ++writer->queued;
  writer->changed.notify_all();
  return true;
}

bool wav_writer_flush(WavWriter* writer, std::string* error) {
  std::unique_lock<std::mutex> hold(writer->mutex);
  // Without the thread every write finished at hand-over, so only the failed flag is left to
  // check.
  if (writer->threaded) writer->changed.wait(hold, [&] { return writer->queued == 0; });
  if (writer->failed) *error = writer->error;
  return !writer->failed;
}

bool wav_writer_stop(WavWriter* writer, std::string* error) {
  {
    std::lock_guard<std::mutex> hold(writer->mutex);
    writer->stopping = true;
    writer->changed.notify_all();
  }
  if (writer->thread.joinable()) writer->thread.join();
  if (writer->failed) *error = writer->error;
  return !writer->failed;
}
