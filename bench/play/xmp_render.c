/* Renders one pass of a module to a 16-bit stereo WAV file with libxmp, for
 * the speed comparison in compare.sh: linear interpolation, 44100 Hz unless a
 * rate is given. Built by compare.sh only; nothing else uses libxmp.
 *
 *   xmp_render MODULE OUT.wav [RATE [SECONDS]]
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <xmp.h>

static void put_u16(unsigned char* p, unsigned v) {
  p[0] = (unsigned char)v;
  p[1] = (unsigned char)(v >> 8);
}

static void put_u32(unsigned char* p, unsigned long v) {
  put_u16(p, (unsigned)(v & 0xFFFF));
  put_u16(p + 2, (unsigned)(v >> 16));
}

static void wav_header(unsigned char* h, unsigned long rate, unsigned long data_bytes) {
  memcpy(h, "RIFF", 4);
  put_u32(h + 4, data_bytes + 36);
  memcpy(h + 8, "WAVEfmt ", 8);
  put_u32(h + 16, 16);
  put_u16(h + 20, 1);
  put_u16(h + 22, 2);
  put_u32(h + 24, rate);
  put_u32(h + 28, rate * 4);
  put_u16(h + 32, 4);
  put_u16(h + 34, 16);
  memcpy(h + 36, "data", 4);
  put_u32(h + 40, data_bytes);
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: xmp_render MODULE OUT.wav [RATE [SECONDS]]\n");
    return 2;
  }
  const int rate = argc > 3 ? atoi(argv[3]) : 44100;
  /* At most this many bytes of audio: SECONDS, when given, else no cap. */
  const unsigned long cap = argc > 4 ? (unsigned long)(atof(argv[4]) * rate) * 4ul : ~0ul;
  xmp_context ctx = xmp_create_context();
  if (xmp_load_module(ctx, argv[1]) != 0) {
    fprintf(stderr, "xmp_render: %s: cannot load\n", argv[1]);
    return 1;
  }
  if (xmp_start_player(ctx, rate, 0) != 0) {
    fprintf(stderr, "xmp_render: cannot start the player\n");
    return 1;
  }
  xmp_set_player(ctx, XMP_PLAYER_INTERP, XMP_INTERP_LINEAR);

  FILE* out = fopen(argv[2], "wb");
  if (out == NULL) {
    perror(argv[2]);
    return 1;
  }
  static char buffer[1 << 16];
  setvbuf(out, buffer, _IOFBF, sizeof buffer);
  unsigned char header[44];
  wav_header(header, (unsigned long)rate, 0);
  fwrite(header, 1, sizeof header, out);

  unsigned long data_bytes = 0;
  struct xmp_frame_info info;
  for (;;) {
    if (xmp_play_frame(ctx) != 0) break;
    xmp_get_frame_info(ctx, &info);
    if (info.loop_count > 0) break; /* one pass */
    unsigned long bytes = (unsigned long)info.buffer_size;
    if (bytes > cap - data_bytes) bytes = cap - data_bytes;
    fwrite(info.buffer, 1, (size_t)bytes, out);
    data_bytes += bytes;
    if (data_bytes >= cap) break;
  }
  wav_header(header, (unsigned long)rate, data_bytes);
  fseek(out, 0, SEEK_SET);
  fwrite(header, 1, sizeof header, out);
  fclose(out);

  xmp_end_player(ctx);
  xmp_release_module(ctx);
  xmp_free_context(ctx);
  return 0;
}
