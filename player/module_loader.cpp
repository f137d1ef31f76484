// Telling the formats apart and handing the stream to the right loader.
#include "player/module_loader.h"

#include <cstring>

#include "player/it_loader.h"
#include "player/mod_loader.h"
#include "player/module_bytes.h"
#include "player/s3m_loader.h"
#include "player/xm_loader.h"

namespace {

constexpr char kXmSignature[] = "Extended Module: ";

// Reads the signature's 17 bytes without its terminating zero, then rewinds so xm_load or
// module_bytes_read start at offset 0.
bool xm_signature_at_start(StreamHandle* handle) {
  char head[17] = {};
  stream_seek(handle, 0, 0);
  const int32_t got = stream_read(head, 17, handle);
  stream_seek(handle, 0, 0);
  return got == 17 && std::memcmp(head, kXmSignature, 17) == 0;
}

}  // namespace

bool module_load(Song* song, StreamHandle* handle) {
  // XM is read from the stream itself; the other formats from the copy in memory.
  if (xm_signature_at_start(handle)) return xm_load(song, handle);
  ModuleBytes bytes{};
  const char* error = "not an XM, MOD, S3M or IT module";
  bool loaded = false;
  if (module_bytes_read(handle, &bytes)) {
    // IT and S3M are tested before MOD, so their signatures decide before MOD's test of field
    // values.
    if (it_detect(bytes)) {
      loaded = it_load(song, &bytes, &error);
    } else if (s3m_detect(bytes)) {
      loaded = s3m_load(song, &bytes, &error);
    } else if (mod_detect(bytes)) {
      loaded = mod_load(song, &bytes, &error);
    }
  }
  // Repairs are reported only for a loaded song; a failed read keeps the default error.
  song_load_outcome_set(loaded ? "" : error, loaded ? bytes_repairs_text(bytes) : "");
  return loaded;
}
