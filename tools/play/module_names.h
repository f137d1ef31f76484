#pragma once
// The names an XM file carries, which the loaded song does not keep: the
// module's, the tracker's and each instrument's. Read from the file's bytes
// with every access bounded; a name that lies outside the bytes stays empty.

#include <cstdint>
#include <string>
#include <vector>

struct ModuleNames {
  std::string module;                    // 20 bytes at offset 17
  std::string tracker;                   // 20 bytes at offset 38
  std::vector<std::string> instruments;  // in file order
  bool complete;                         // false when the walk to the instruments left the bytes
};

ModuleNames module_names_read(const uint8_t* bytes, size_t size);

// A field of the file as printable text: stops at the first zero byte, shows
// other control bytes as '.', and drops trailing blanks.
std::string module_names_text(const uint8_t* field, size_t size);
