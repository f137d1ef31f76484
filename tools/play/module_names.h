#pragma once
// The names a module file carries (XM, MOD, S3M and IT), which the loaded song does not keep: the
// module's, the tracker's and each instrument's. The walk to them reads only
// the headers and patterns, as the loader finds them (sample data is skipped
// over, never read), with every access bounded; a name that lies outside the
// bytes stays empty.

#include <cstdint>
#include <string>
#include <vector>

struct ModuleNames {
  std::string module;                    // 20 bytes at offset 17
  std::string tracker;  // XM: 20 bytes at offset 38 (the song names MOD's and S3M's)
  std::vector<std::string> instruments;  // in file order, at most the 128 the loader keeps
  std::vector<std::vector<std::string>>
      samples;          // per instrument, its samples' names in file order
  bool complete;        // false when the walk to the instruments left the bytes
  uint64_t bytes_read;  // bytes taken from the file; 0 for memory
};

// From bytes in memory.
ModuleNames module_names_read(const uint8_t* bytes, size_t size);

// From a file, read piece by piece as the walk goes; never opens anything
// but a regular file and never waits. Names empty (and complete false) when
// the file cannot be read.
ModuleNames module_names_read_file(const std::string& path);

// A field of the file as printable text: stops at the first zero byte, shows
// other control bytes as '.', and drops trailing blanks.
std::string module_names_text(const uint8_t* field, size_t size);

// Whether a folder's file is taken as a module by its name: the extensions
// .xm, .mod, .s3m and .it, or the prefixes "xm.", "mod.", "s3m." and "it." that the
// Amiga's collections use (any case). Loading still tells the format from
// the bytes.
bool module_file_name(const std::string& name);

// A module file's name without its extension or prefix ("song.mod" and
// "mod.song" -> "song").
std::string module_file_stem(const std::string& name);
