#pragma once
// An output of any format but the 16-bit WAV and raw frames, written through libsndfile from
// the player's 16-bit frames, in order, by one process. The file goes where
// a WAV file would (wav_file_output_open): a regular file aside under a
// temporary name until it is complete, a device or FIFO straight, "-" to
// standard output. The 24-bit and float forms hold the 16-bit samples
// exactly (shifted left 8 bits; divided by 32768).

#include <cstdint>
#include <string>

#include "tools/common/wav_file.h"
#include "tools/play/audio_format.h"
#include "tools/play/wav_render.h"

struct sf_private_tag;

struct SoundFile {
  WavFile place;  // where it goes: the names, the temporary file, a stream
  AudioFormat format;
  int fd;                 // -1 when not open
  sf_private_tag* snd;    // libsndfile's handle on fd
  uint64_t frames;        // frames written so far
  uint64_t stream_bytes;  // bytes sent into a stream so far
  int64_t stream_back;    // where an encoder went back to in a stream; -1 when it has not
  int stream_errno;       // why a write failed (into the stream or the file); 0 when none has
};

// Opens path for `format` at `rate` frames per second (stereo). A stream's
// writes go through *sound, which must stay where it is until finished or
// discarded. False with the reason in *error: a folder, a folder that cannot
// be written, a pipe or device for a format that does not stream, or an
// encoder that refuses.
bool sound_file_open(SoundFile* sound, const std::string& path, AudioFormat format, int32_t rate,
                     std::string* error);

// Tags a FLAC, Ogg Vorbis or Opus output with the song's title and a comment
// (the tracker it was made with); empty ones are left out. Before the first
// frame. The other formats take no tags (their bytes stay as they were).
void sound_file_tag(SoundFile* sound, const std::string& title, const std::string& comment);

// Encodes interleaved left/right 16-bit frames. False with the reason when
// the encoder or the write fails.
bool sound_file_write(SoundFile* sound, const int16_t* frames, uint64_t frame_count,
                      std::string* error);

// Ends the encoding, closes the file and gives it its name. False with the
// reason; the file is discarded then.
bool sound_file_finish(SoundFile* sound, std::string* error);

// Closes and removes the temporary file. Safe on a file never opened or
// already finished.
void sound_file_discard(SoundFile* sound);

// Renders the playing song from frame 0 until its last pass ends or limit
// frames, in order, in this process, into the open file; hooks as for
// wav_render. The caller finishes or discards the file.
WavRenderResult sound_render(SoundFile* sound, uint64_t limit, const WavRenderHooks& hooks);
