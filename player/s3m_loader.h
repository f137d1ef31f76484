#pragma once
// The S3M loader: Scream Tracker 3 modules (and those other trackers wrote
// in its format, named from the header's tracker field).
//
// Into the song model: the order list without its 254 markers, ending at the
// first 255 (position jumps are renumbered to match); one instrument per
// S3M instrument, of one sample, its C-4 speed turned into a relative note
// and finetune; AdLib instruments load as instruments without sound (the
// song counts them in adlib_instruments); packed patterns of 64 rows; the
// channels up to the last enabled one, each starting at its default pan
// (the header's pan table where it has one, else left or right by the
// channel's setting; all centred when the mono flag is set); 8-bit and
// 16-bit samples, signed or unsigned as the header says, a stereo sample's
// left half; the global volume, speed and tempo; the master volume and the
// fast-slides flag kept for the replay. Lettered effects become the model's
// (A and T as speed and tempo alone, D, E, F as the S3M slides, S as the
// extended effects, V as the global volume, X as the pan), and a note cut
// (^^) a key-off.
// Repairs (named in song_load_repairs): samples cut by the file's end or
// with a loop past it; patterns whose packed data runs past the file end
// there; an order list of no patterns plays one empty pattern.
// Refused: more than 256 orders, instruments or patterns (the format's
// limits), a file shorter than its header.

#include "player/module_bytes.h"
#include "player/song.h"

// Whether the bytes are an S3M module ("SCRM" at 44, type 16).
bool s3m_detect(const ModuleBytes& bytes);

// Fills the module fields of a freshly allocated song; false with *error set
// on a refused file.
bool s3m_load(Song* song, ModuleBytes* bytes, const char** error);
