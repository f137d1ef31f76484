#pragma once
// A 16-bit stereo WAV file. A regular file is written aside (temp_file) and
// appears under its name only once it is complete; a device, FIFO or
// standard output ("-") gets the bytes straight, in order, with the length
// announced up front when the caller knows it (otherwise the streaming
// header, sizes 0xFFFFFFFF, which readers take as "until the end"). A file
// known up front to hold more than a plain RIFF header can describe is
// written as RF64, its sizes in a ds64 chunk; every other file keeps the
// plain 44-byte header. The same frames can go without any header (raw).

#include <cstdint>
#include <cstdio>
#include <string>

struct WavFile {
  std::string path;       // the name it was given, for messages
  std::string target;     // the file that gets the finished WAV: links followed
  std::string temp_path;  // a named temporary file; empty when unnamed or none
  FILE* file;
  int32_t rate;
  uint64_t frames;           // frames written so far (the file's length once set)
  uint64_t expected_frames;  // the length announced up front; kWavLengthUnknown
  uint64_t stream_frames;    // frames sent into a stream so far
  uint32_t header_bytes;     // kWavHeaderBytes, kWavRf64HeaderBytes, or 0 for raw frames
  bool stream;               // written straight, in order: no temporary file, no rename
};

constexpr uint32_t kWavHeaderBytes = 44;
constexpr uint32_t kWavRf64HeaderBytes = 80;
// Data bytes a RIFF file can describe (its sizes are 32-bit).
constexpr uint64_t kWavMaxDataBytes = 0xFFFFFFFFull - (kWavHeaderBytes - 8);
constexpr uint64_t kWavLengthUnknown = UINT64_MAX;

// Opens the output and writes a header to be completed by wav_file_finish.
// expected_frames, when known, decides between the plain and the RF64 header
// and is what a stream's header announces. False with a reason in *error
// (a folder, a folder that cannot be written, a device that refuses).
bool wav_file_open(WavFile* wav, const std::string& path, int32_t rate, std::string* error,
                   uint64_t expected_frames = kWavLengthUnknown);

// Opens the output for the same frames with no header at all (raw 16-bit
// little-endian stereo): written, cut and put in place as a WAV file is, with
// no size limit. False with a reason in *error, as wav_file_open.
bool wav_file_open_headerless(WavFile* wav, const std::string& path, int32_t rate,
                              std::string* error);

// Appends interleaved left/right 16-bit frames. False with the reason when
// the write fails or a plain file would pass 4 GiB.
bool wav_file_write(WavFile* wav, const int16_t* frames, uint64_t frame_count, std::string* error);

// Writes frame_count interleaved frames at frame `at` of the data, leaving
// the stream's position and the frame count alone: several processes sharing
// the open file may each write their own piece. The caller sets the final count
// with wav_file_set_length. A stream takes its frames in order only: false
// when `at` is not where the last write ended.
bool wav_file_write_at(WavFile* wav, uint64_t at, const int16_t* frames, uint64_t frame_count,
                       std::string* error);

// Sets the number of frames the file holds, cutting off anything written past
// them. A stream cannot be cut: false when more or fewer frames went out.
bool wav_file_set_length(WavFile* wav, uint64_t frames, std::string* error);

// For a process that writes into a file another process owns (a child that
// renders a piece): a stop signal there leaves the file to its owner, who
// removes it.
void wav_file_leave_to_owner(WavFile* wav);

// Completes the header, closes the file and gives it its name (a stream is
// only closed). False with the reason; the file is discarded then.
bool wav_file_finish(WavFile* wav, std::string* error);

// Closes and removes the temporary file; nothing is left behind. Safe to call
// on a file that was never opened or is already finished.
void wav_file_discard(WavFile* wav);

// For a file of another format, written by its own encoder: opens path by
// the rules above (a file aside, a stream straight) without writing a byte,
// filling wav's path, target, temp_path and stream, and returns the
// descriptor, which the caller writes through. -1 with the reason in *error.
int wav_file_output_open(WavFile* wav, const std::string& path, std::string* error);

// Gives a file from wav_file_output_open, complete in fd, its name, and
// closes fd (a stream is only closed). False with the reason; the file is
// discarded then.
bool wav_file_output_finish(WavFile* wav, int fd, std::string* error);

// Closes fd, when not -1, and removes the temporary file, if any.
void wav_file_output_discard(WavFile* wav, int fd);

// The 44-byte header of a PCM file of `frames` 16-bit stereo frames (sizes
// past 4 GiB are cut to the most a RIFF header holds).
void wav_header(uint8_t out[kWavHeaderBytes], int32_t rate, uint64_t frames);
// The 80-byte RF64 header of such a file: RIFF and data sizes 0xFFFFFFFF,
// the real ones in a ds64 chunk.
void wav_header_rf64(uint8_t out[kWavRf64HeaderBytes], int32_t rate, uint64_t frames);
// The 44-byte header for a stream of unknown length: sizes 0xFFFFFFFF.
void wav_header_streaming(uint8_t out[kWavHeaderBytes], int32_t rate);
// Whether a file of `frames` frames needs the RF64 header.
bool wav_needs_rf64(uint64_t frames);

// The temporary file being written, or null: for a signal handler that must
// remove it when the process is stopped.
const char* wav_file_temp_path_for_signal();
