/* Renders a module from memory into a 16-bit stereo WAV file, without a
 * sound device: one pass of the song, as quandrel-play --wav writes it.
 *
 *   render_wav song.xm song.wav [RATE [ft2|quandrel [none|linear|cubic|sinc]]]
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "player/quandrel_player.h"

/* Frames rendered per call: pcm holds 8192 int16 values and bytes holds 16384 bytes, four bytes
   per stereo frame. */
enum { kChunkFrames = 4096 };

/* The whole file in memory; null when it cannot be read. */
static unsigned char* file_read(const char* path, long* size) {
  unsigned char* data = NULL;
  FILE* f = fopen(path, "rb");
  if (f == NULL) return NULL;
  if (fseek(f, 0, SEEK_END) == 0 && (*size = ftell(f)) >= 0 && fseek(f, 0, SEEK_SET) == 0) {
    /* One byte more than the file, so an empty file does not ask malloc for 0 bytes. */
    data = malloc((size_t)*size + 1);
    /* A short read frees the buffer and returns null, while *size keeps the measured length. */
    if (data != NULL && fread(data, 1, (size_t)*size, f) != (size_t)*size) {
      free(data);
      data = NULL;
    }
  }
  fclose(f);
  return data;
}

/* Writes the least significant byte first whatever the host's byte order, as WAV requires. */
static void put_u32(unsigned char* p, uint32_t v) {
  p[0] = (unsigned char)v;
  p[1] = (unsigned char)(v >> 8);
  p[2] = (unsigned char)(v >> 16);
  p[3] = (unsigned char)(v >> 24);
}

static void put_u16(unsigned char* p, uint16_t v) {
  p[0] = (unsigned char)v;
  p[1] = (unsigned char)(v >> 8);
}

/* The 44-byte header of a 16-bit stereo PCM WAV of frames frames. */
static void wav_header(unsigned char* h, uint32_t rate, uint32_t frames) {
  memcpy(h, "RIFF", 4);
  /* The RIFF size counts everything after this field: the 36 header bytes that follow plus the
     data. For example, 1000 frames give 36 + 4000 = 4036. */
  put_u32(h + 4, 36 + frames * 4);
  memcpy(h + 8, "WAVEfmt ", 8);
  put_u32(h + 16, 16);
  put_u16(h + 20, 1);
  put_u16(h + 22, 2);
  put_u32(h + 24, rate);
  /* Bytes per second, four per frame: 44100 Hz gives 176400. */
  put_u32(h + 28, rate * 4);
  put_u16(h + 32, 4);
  put_u16(h + 34, 16);
  memcpy(h + 36, "data", 4);
  put_u32(h + 40, frames * 4);
}

/* Returns the index cast to the enum, so the order of names must match the order of the
   interpolation values. An unknown name gives 0 and leaves *mode unchanged. */
static int interpolation_find(const char* name, quandrel_interpolation* mode) {
  static const char* const names[] = {"none", "linear", "cubic", "sinc"};
  int i;
  for (i = 0; i < 4; ++i) {
    if (strcmp(name, names[i]) == 0) {
      *mode = (quandrel_interpolation)i;
      return 1;
    }
  }
  return 0;
}

int main(int argc, char** argv) {
  int16_t pcm[2 * kChunkFrames];
  unsigned char bytes[4 * kChunkFrames];
  unsigned char header[44];
  unsigned char* module;
  long size = 0;
  int32_t rate = argc > 3 ? (int32_t)atol(argv[3]) : 44100;
  quandrel_interpolation mode = QUANDREL_INTERPOLATION_LINEAR;
  quandrel_song* song;
  FILE* out;
  uint32_t frames = 0;
  int32_t got;
  int ok = 1;

  /* The interpolation name is checked before any file is read, so a bad name only prints the
     usage. */
  if (argc < 3 || argc > 6 || (argc > 5 && !interpolation_find(argv[5], &mode))) {
    fprintf(stderr,
            "usage: render_wav IN.xm OUT.wav [RATE [ft2|quandrel [none|linear|cubic|sinc]]]\n");
    return 2;
  }
  module = file_read(argv[1], &size);
  if (module == NULL) {
    fprintf(stderr, "render_wav: %s: cannot be read\n", argv[1]);
    return 1;
  }
  /* The module buffer stays allocated until after quandrel_close, since the player reads the song
     from memory. */
  if (!quandrel_use_memory(module, (int32_t)size) || !quandrel_open_offline(rate)) {
    fprintf(stderr, "render_wav: %s\n", quandrel_error());
    free(module);
    return 1;
  }
  song = quandrel_load(argv[1]); /* the name is only for messages */
  if (song == NULL || (argc > 4 && !quandrel_set_replay(song, argv[4])) ||
      !quandrel_set_interpolation(mode)) {
    fprintf(stderr, "render_wav: %s\n", quandrel_error());
    quandrel_free(song);
    quandrel_close();
    free(module);
    return 1;
  }
  out = fopen(argv[2], "wb");
  if (out == NULL) {
    fprintf(stderr, "render_wav: %s: cannot be written\n", argv[2]);
    quandrel_free(song);
    quandrel_close();
    free(module);
    return 1;
  }
  /* A header with 0 frames goes in first to take the 44 bytes, and is rewritten after rendering
     with the real count. */
  wav_header(header, (uint32_t)rate, 0);
  ok = fwrite(header, 1, sizeof header, out) == sizeof header;
  quandrel_play(song, 1);
  /* One pass; a song that never ends stops after an hour. */
  while (ok && frames < (uint32_t)rate * 3600u) {
    int i;
    got = quandrel_render(pcm, kChunkFrames);
    /* A chunk shorter than asked for means the pass has ended, so the loop stops after writing it. */
    if (got <= 0) break;
    for (i = 0; i < 2 * got; ++i) put_u16(bytes + 2 * i, (uint16_t)pcm[i]); /* little-endian */
    ok = fwrite(bytes, 4, (size_t)got, out) == (size_t)got;
    frames += (uint32_t)got;
    if (got < kChunkFrames) break;
  }
  wav_header(header, (uint32_t)rate, frames);
  ok = ok && fseek(out, 0, SEEK_SET) == 0 && fwrite(header, 1, sizeof header, out) == sizeof header;
  /* fclose comes before ok, so the file is closed even when an earlier write failed. */
  ok = fclose(out) == 0 && ok;
  quandrel_free(song);
  quandrel_close();
  free(module);
  if (!ok) {
    fprintf(stderr, "render_wav: %s: cannot be written\n", argv[2]);
    /* A partly written file is deleted so that no broken WAV is left behind. */
    remove(argv[2]);
    return 1;
  }
  printf("%s: %u frames at %d Hz\n", argv[2], (unsigned)frames, (int)rate);
  return 0;
}
