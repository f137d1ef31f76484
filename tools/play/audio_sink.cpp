/*
 * Gives every sink operation one entry point, dispatching to the tool's own WavFile writer for the
 * 16-bit WAV and raw formats, or to the SoundFile path for the others. audio_sink_open makes the
 * choice once, through own_writer. The open flag is true only between a successful open and finish
 * or discard, so each output is finished or discarded at most once. The destructor discards
 * whatever was left open.
 */
#include "tools/play/audio_sink.h"

#include <unistd.h>

#include "platform/file_names.h"
#include "tools/common/posix_win32.h"

AudioSink::~AudioSink() {
  // An unfinished sink leaving scope removes its partial output.
  audio_sink_discard(this);
}

bool audio_sink_open(AudioSink* sink, const std::string& path, AudioFormat format, int32_t rate,
                     uint64_t expected_frames, std::string* error) {
  // Reopening first discards any output still open.
  audio_sink_discard(sink);
  sink->format = format;
  sink->own_writer = format == AudioFormat::wav || format == AudioFormat::raw;
  if (format == AudioFormat::wav) {
    sink->open = wav_file_open(&sink->wav, path, rate, error, expected_frames);
  } else if (format == AudioFormat::raw) {
    sink->open = wav_file_open_headerless(&sink->wav, path, rate, error);
  } else {
    sink->open = sound_file_open(&sink->sound, path, format, rate, error);
  }
  return sink->open;
}

void audio_sink_tag(AudioSink* sink, const std::string& title, const std::string& comment) {
  // Only libsndfile outputs take tags; for the own writer or a closed sink this does nothing.
  if (sink->open && !sink->own_writer) sound_file_tag(&sink->sound, title, comment);
}

bool audio_sink_streamed(const AudioSink& sink) {
  return sink.own_writer ? sink.wav.stream : sink.sound.place.stream;
}

bool audio_sink_takes_pieces(const AudioSink& sink) {
  return sink.own_writer && !sink.wav.stream;
}

bool audio_sink_write(AudioSink* sink, const int16_t* frames, uint64_t frame_count,
                      std::string* error) {
  return sink->own_writer ? wav_file_write(&sink->wav, frames, frame_count, error)
                          : sound_file_write(&sink->sound, frames, frame_count, error);
}

WavRenderResult audio_sink_render(AudioSink* sink, int32_t jobs, uint64_t piece_frames,
                                  uint64_t limit, const WavRenderHooks& hooks) {
  if (!sink->own_writer) return sound_render(&sink->sound, limit, hooks);
  // A stream takes frames only in order, so it is rendered by one job; the libsndfile path ignores
  // jobs and piece_frames.
  return wav_render(&sink->wav, audio_sink_takes_pieces(*sink) ? jobs : 1, piece_frames, limit,
                    hooks);
}

bool audio_sink_finish(AudioSink* sink, std::string* error) {
  if (!sink->open) {
    *error = "the output is not open";
    return false;
  }
  // Cleared before finishing, so a failed finish, which discards the file itself, is not discarded
  // again by the destructor.
  sink->open = false;
  return sink->own_writer ? wav_file_finish(&sink->wav, error)
                          : sound_file_finish(&sink->sound, error);
}

void audio_sink_discard(AudioSink* sink) {
  if (!sink->open) return;
  sink->open = false;
  if (sink->own_writer) {
    wav_file_discard(&sink->wav);
  } else {
    sound_file_discard(&sink->sound);
  }
}

void audio_sink_remove_for_signal() {
  // Only the own writer's temporary path is known here.
  if (const char* temp = wav_file_temp_path_for_signal()) path_unlink(temp);
}
