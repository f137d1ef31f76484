#pragma once
// The audio formats quandrel-play renders to, their names on the command
// line, the file name extensions that choose them, and what each can do:
// whether it goes to a pipe, and at which rates.

#include <cstdint>
#include <string>

enum class AudioFormat {
  wav,    // 16-bit PCM WAV, the tool's own writer
  wav24,  // 24-bit PCM WAV
  wavf,   // 32-bit float WAV
  flac,
  ogg,   // Ogg Vorbis
  opus,  // Ogg Opus
  raw,   // headerless 16-bit little-endian interleaved stereo, the tool's own writer
};

// Opus takes only a few rates; when --rate is not given it is rendered at this.
constexpr int32_t kOpusDefaultRate = 48000;

// The format a --format name stands for ("wav32f" is "wavf"). False when no
// format has that name.
bool audio_format_from_name(const std::string& name, AudioFormat* format);

// The format an output's extension stands for (.wav, .flac, .ogg/.oga,
// .opus, .raw/.pcm; any case). False for "-", a name without an extension or
// one no format has: the caller then keeps its default.
bool audio_format_from_path(const std::string& path, AudioFormat* format);

// Whether path ends in an extension that no format has (".mp3"), and so
// cannot be written without --format. False without an extension, for a
// dot that begins the name, and for a folder.
bool audio_format_unknown_extension(const std::string& path);

// The extensions that name a format, for messages.
const char* audio_format_extensions_text();

// The format's name on the command line.
const char* audio_format_name(AudioFormat format);

// The names --format takes, for messages and the usage text.
const char* audio_format_names_text();

// Whether the format can go to a pipe, a device or standard output, written
// from start to end without going back.
bool audio_format_streams(AudioFormat format);

// Whether the format takes frames at this rate (every format but Opus takes
// every rate the tool renders at).
bool audio_format_takes_rate(AudioFormat format, int32_t rate);
