#pragma once
// A 16-bit stereo WAV file written through a temporary file in the same
// folder: the file appears under its name only once it is complete.

#include <cstdint>
#include <cstdio>
#include <string>

struct WavFile {
  std::string path;       // the name it gets when finished
  std::string temp_path;  // where it is written meanwhile; empty when none
  FILE* file;
  int32_t rate;
  uint64_t frames;  // frames written so far
};

constexpr uint32_t kWavHeaderBytes = 44;
// Data bytes a RIFF file can describe (its sizes are 32-bit).
constexpr uint64_t kWavMaxDataBytes = 0xFFFFFFFFull - (kWavHeaderBytes - 8);

// Creates the temporary file and writes a header to be completed by
// wav_file_finish. False with a reason in *error.
bool wav_file_open(WavFile* wav, const std::string& path, int32_t rate, std::string* error);

// Appends interleaved left/right 16-bit frames.
bool wav_file_write(WavFile* wav, const int16_t* frames, uint64_t frame_count, std::string* error);

// Writes frame_count interleaved frames at frame `at` of the data, leaving
// the stream's position and the frame count alone: several processes sharing
// the open file may each write their own part. The caller sets the final count
// with wav_file_set_length.
bool wav_file_write_at(const WavFile* wav, uint64_t at, const int16_t* frames, uint64_t frame_count,
                       std::string* error);

// Sets the number of frames the file holds, cutting off anything written past
// them.
bool wav_file_set_length(WavFile* wav, uint64_t frames, std::string* error);

// For a process that writes into a file another process owns (a child that
// renders a part): a stop signal there leaves the file to its owner, who
// removes it.
void wav_file_leave_to_owner(WavFile* wav);

// Completes the header, closes the file and gives it its name.
bool wav_file_finish(WavFile* wav, std::string* error);

// Closes and removes the temporary file; nothing is left behind. Safe to call
// on a file that was never opened or is already finished.
void wav_file_discard(WavFile* wav);

// The 44-byte header of a PCM file of `frames` 16-bit stereo frames.
void wav_header(uint8_t out[kWavHeaderBytes], int32_t rate, uint64_t frames);

// The temporary file being written, or null: for a signal handler that must
// remove it when the process is stopped.
const char* wav_file_temp_path_for_signal();
