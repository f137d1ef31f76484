#ifndef QUANDREL_PLAYER_H
#define QUANDREL_PLAYER_H
/* The module player from C (C99 and later, and C++): load an XM module,
 * play it through the sound device or render it into a buffer, and follow
 * where it is for pictures that move with the music.
 *
 * One player per process: the device, the mixing thread, the voices and the
 * listening settings are the process's; songs play on it. Every function is
 * called from one thread (the program's main thread) unless it says
 * otherwise. A function that fails returns 0, -1 or null, as it says, and
 * quandrel_error() tells why; nothing is thrown. docs/api.md tells the whole
 * story. */

#include <stddef.h>
#include <stdint.h>

#if defined(QUANDREL_PLAYER_EXPORTS)
#if defined(_WIN32)
#define QUANDREL_API __declspec(dllexport)
#else
#define QUANDREL_API __attribute__((visibility("default")))
#endif
#else
#define QUANDREL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Errors and version ---- */

/* Why the last call that failed failed, naming the file where there is one;
 * "" when nothing has failed yet. Valid until the next call. */
QUANDREL_API const char* quandrel_error(void);
/* "1.0.0": the library's version. */
QUANDREL_API const char* quandrel_version(void);

/* ---- Streams: everything a load reads comes through them ---- */

typedef void* (*quandrel_stream_open_fn)(const char* name); /* null: failure */
typedef void (*quandrel_stream_close_fn)(void* stream);
typedef int32_t (*quandrel_stream_read_fn)(void* buffer, int32_t count, void* stream);
/* mode 0 from the start, 1 from the current position, 2 to the end */
typedef void (*quandrel_stream_seek_fn)(void* stream, int32_t offset, int32_t mode);
typedef int32_t (*quandrel_stream_tell_fn)(void* stream);

/* Installs five stream callbacks for the whole process. All five non-null:
 * 1. Any null: every callback is cleared and 0 is returned. */
QUANDREL_API int quandrel_set_streams(quandrel_stream_open_fn open, quandrel_stream_close_fn close,
                                      quandrel_stream_read_fn read, quandrel_stream_seek_fn seek,
                                      quandrel_stream_tell_fn tell);
/* An open callback that fails may say why; the load's error then reads
 * "cannot open the module: <reason>". The text must stay valid until the
 * next open. */
QUANDREL_API void quandrel_stream_open_failed(const char* reason);
/* Installs the file streams: names are paths of regular files. */
QUANDREL_API void quandrel_use_files(void);
/* Installs the memory streams over size bytes at data, which the caller
 * owns and keeps until the loads that read them are done; names are
 * ignored. 0 for null data or a negative size. */
QUANDREL_API int quandrel_use_memory(const void* data, int32_t size);

/* ---- The player: one per process ---- */

/* Opens the sound device at rate Hz (8000..192000) and starts the mixing
 * thread, with a ring of twice buffer_ms (20..1000, in steps of 20; what is
 * heard lags what is mixed by about that much). A second open replaces the
 * first. 0 when no streams are installed or the device cannot be opened. */
QUANDREL_API int quandrel_open_device(int32_t rate, int32_t buffer_ms);
/* Opens the player without a device or a thread: quandrel_render fills
 * buffers. 0 when no streams are installed or the rate is out of range. */
QUANDREL_API int quandrel_open_offline(int32_t rate);
/* Stops the thread and closes the device. Free the songs first. */
QUANDREL_API void quandrel_close(void);
/* Frames per block (20 ms rounded up to 4 frames); 0 while closed. Seeks on
 * the device move in whole blocks. */
QUANDREL_API int32_t quandrel_block_frames(void);
/* How long after being mixed a frame is heard on the device, in frames
 * (the ring less one block); 0 offline or closed. */
QUANDREL_API int32_t quandrel_latency_frames(void);
/* Frames the device has played since it was opened. */
QUANDREL_API uint64_t quandrel_device_frames(void);

/* ---- Songs ---- */

typedef struct quandrel_song quandrel_song;

/* Loads the module name through the installed streams. Null on failure,
 * with the reason in quandrel_error(). The song plays with the ft2 replay
 * (the MadTracker variant for songs whose header names MadTracker). The
 * player must be open. */
QUANDREL_API quandrel_song* quandrel_load(const char* name);
/* What the last successful load repaired, one line each; "" when nothing. */
QUANDREL_API const char* quandrel_load_repairs(void);
/* Stops the song if it plays and frees it. Null does nothing. */
QUANDREL_API void quandrel_free(quandrel_song* song);

typedef struct quandrel_song_info {
  int32_t channels;
  int32_t orders; /* entries of the order list played */
  int32_t patterns;
  int32_t instruments;
  int32_t speed; /* ticks a row at the start */
  int32_t bpm;   /* at the start */
  int32_t restart_order;
} quandrel_song_info;
QUANDREL_API int quandrel_song_info_get(const quandrel_song* song, quandrel_song_info* info);

/* The replay: a module loads with its own tracker's ("ft2" for XM,
 * "protracker" for MOD, "st3" for S3M, "it" for IT); "ft2", "quandrel" (the
 * show's own), "protracker" or "st3" may be set instead, before
 * quandrel_play (an IT module always plays through "it"). 0 for another
 * name. */
QUANDREL_API int quandrel_set_replay(quandrel_song* song, const char* name);
/* The replay's name: "ft2", "ft2, with MadTracker's arpeggio", "quandrel",
 * "protracker", "st3", "st3, with fast volume slides" or "it". */
QUANDREL_API const char* quandrel_replay(const quandrel_song* song);

/* Starts the song from its first row; it ends once passes passes have
 * played (0: it plays on until stopped). A pass ends when the order list
 * wraps to its restart position or play comes back to a row it already
 * played through a jump; pattern loops do not count. One song is followed at
 * a time: the one played last. */
QUANDREL_API int quandrel_play(quandrel_song* song, int32_t passes);
/* Stops the song; its voices fall silent. It keeps its position. */
QUANDREL_API int quandrel_stop(quandrel_song* song);

/* Where the song is, as mixed: the row last started and the time mixed.
 * Safe to call while the mixing thread plays; the order, pattern and row
 * always belong together. */
typedef struct quandrel_position {
  int32_t order;   /* order position */
  int32_t pattern; /* pattern at that position */
  int32_t row;
  int32_t time_ms;     /* of the song mixed */
  int32_t passes_done; /* passes ended */
  int32_t ended;       /* 1 once its last pass has ended */
} quandrel_position;
QUANDREL_API int quandrel_position_get(const quandrel_song* song, quandrel_position* position);

/* A cell of a pattern, for the row a position names: note 1..96 (C-0 is
 * 1), 255 key off, 0 none; instrument 1..128, 0 none. Patterns do not change
 * once loaded, so this is safe while the mixing thread plays. 0 when the
 * pattern, row or channel does not exist. */
typedef struct quandrel_cell {
  uint8_t note;
  uint8_t instrument;
  uint8_t volume;
  uint8_t effect;
  uint8_t parameter;
} quandrel_cell;
QUANDREL_API int quandrel_cell_get(const quandrel_song* song, int32_t pattern, int32_t row,
                                   int32_t channel, quandrel_cell* cell);

/* The frames of passes passes (0 as 1), counted by running the song's ticks
 * without mixing: exactly what rendering writes. Works on a fresh load of
 * the song's module, so the song itself is untouched. Needs the player open
 * offline. 1 when the song ended, 0 when limit_frames came first, -1 on
 * failure. */
QUANDREL_API int quandrel_measure(const quandrel_song* song, int32_t passes, uint64_t limit_frames,
                                  uint64_t* frames);

/* ---- Output without a device ---- */

/* Renders the next frames frames (stereo, 16-bit, left first: 2 * frames
 * values) of the playing song into pcm. Returns the frames that belong to
 * the song: fewer than frames once its last pass ends within them (the rest
 * is what follows, silence fading in), 0 after the end, -1 unless the player
 * is open offline. The same frames come out whatever the sizes of the
 * calls. */
QUANDREL_API int32_t quandrel_render(int16_t* pcm, int32_t frames);

/* ---- Pause and seek ---- */

/* Holds the song where it is (the device plays silence) or lets it go on
 * exactly where it stopped. */
QUANDREL_API void quandrel_set_paused(int paused);
QUANDREL_API int quandrel_paused(void);
/* Starts the song again from a fresh load of its module and moves it on to
 * frame without mixing, so that what follows is what playing from the start
 * gives there. On the device the frame is rounded down to a block. 0 when
 * the module cannot be loaded again or the player is closed. */
QUANDREL_API int quandrel_seek(quandrel_song* song, uint64_t frame);

/* ---- Listening: settings of the process, from the next block on ---- */
/* Safe to call while the mixing thread plays; they outlive open and close. */

/* A muted channel (0..255) plays on silently. */
QUANDREL_API void quandrel_set_muted(int32_t channel, int muted);
QUANDREL_API int quandrel_muted(int32_t channel);
/* Gain on the mix in dB; 0 leaves it bit for bit. */
QUANDREL_API void quandrel_set_gain_db(double db);
/* Stereo separation in percent, 0 (mono) .. 200; 100 leaves it as written. */
QUANDREL_API void quandrel_set_stereo(int32_t percent);

typedef enum quandrel_interpolation {
  QUANDREL_INTERPOLATION_NONE = 0,
  QUANDREL_INTERPOLATION_LINEAR = 1, /* the default */
  QUANDREL_INTERPOLATION_CUBIC = 2,
  QUANDREL_INTERPOLATION_SINC = 3
} quandrel_interpolation;
/* 0 for a value outside the four. */
QUANDREL_API int quandrel_set_interpolation(quandrel_interpolation mode);
QUANDREL_API quandrel_interpolation quandrel_get_interpolation(void);
/* No channel muted, 0 dB, 100 %, linear. */
QUANDREL_API void quandrel_listening_reset(void);

#ifdef __cplusplus
}
#endif

#endif
