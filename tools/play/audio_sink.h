#pragma once
// Where rendered frames go: one interface (open, write, finish, discard) over
// the forms an output takes. The 16-bit WAV (RF64 past 4 GiB) and raw frames
// are the tool's own writer's, which can take pieces rendered side by side;
// the other formats go through libsndfile, in order. Either goes to a
// regular file, written aside under a temporary name and given its own only
// once complete, or straight into a device, a FIFO or standard output ("-").
// A sink not finished is discarded by its owner: nothing half-written stays,
// on any path, and a stop signal removes the temporary file (see
// audio_sink_remove_for_signal).
//
// The sound device is no sink of this kind: the player's mixing thread pulls
// from the ring it fills (player_open, tools/play/play_live.h).

#include <cstdint>
#include <string>

#include "tools/common/wav_file.h"
#include "tools/play/audio_format.h"
#include "tools/play/sound_file.h"
#include "tools/play/wav_render.h"

struct AudioSink {
  AudioFormat format = AudioFormat::wav;
  bool own_writer = false;  // the 16-bit WAV or raw frames; otherwise libsndfile's
  bool open = false;        // opened and neither finished nor discarded
  WavFile wav{};            // the own writer's file
  SoundFile sound{};        // libsndfile's
  AudioSink() = default;
  AudioSink(const AudioSink&) = delete;  // a stream's writes point back into it
  AudioSink& operator=(const AudioSink&) = delete;
  ~AudioSink();
};

// Opens path for frames at rate in the format. expected_frames, when known,
// is what a WAV stream's header announces and decides the RF64 header.
// False with the reason in *error.
bool audio_sink_open(AudioSink* sink, const std::string& path, AudioFormat format, int32_t rate,
                     uint64_t expected_frames, std::string* error);

// Tags the output with the song's title and, as a comment, the tracker it was
// made with, where the format takes tags (FLAC, Ogg Vorbis, Opus). Before
// the first frame.
void audio_sink_tag(AudioSink* sink, const std::string& title, const std::string& comment);

// Whether the sink writes straight into a device, a FIFO or standard output.
bool audio_sink_streamed(const AudioSink& sink);

// Whether frames may be written at any place, by pieces side by side (the own
// writer into a regular file).
bool audio_sink_takes_pieces(const AudioSink& sink);

// Appends interleaved left/right 16-bit frames. False with the reason.
bool audio_sink_write(AudioSink* sink, const int16_t* frames, uint64_t frame_count,
                      std::string* error);

// Renders the playing song into the sink: in pieces by `jobs` processes when
// the sink takes pieces, otherwise in order in this process (see wav_render).
WavRenderResult audio_sink_render(AudioSink* sink, int32_t jobs, uint64_t piece_frames,
                                  uint64_t limit, const WavRenderHooks& hooks);

// Completes the output and gives it its name. False with the reason; the
// output is discarded then.
bool audio_sink_finish(AudioSink* sink, std::string* error);

// Removes what was written (a stream is only closed). Safe at any time.
void audio_sink_discard(AudioSink* sink);

// For a signal handler: removes the temporary file being written, if any.
void audio_sink_remove_for_signal();
