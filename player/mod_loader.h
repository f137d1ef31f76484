#pragma once
// The MOD loader: ProTracker's 31-sample modules (M.K., M!K!, M&K!, N.T.,
// 4CHN, FLT4; 6CHN, 8CHN and the other xCHN, xxCH, xxCN, TDZx, CD81, OKTA,
// OCTA, and FLT8 with its patterns in halves) and the older 15-sample
// Soundtracker form, which has no signature and is taken only when every
// field is one that Soundtracker could have written.
//
// Into the song model: one instrument per sample, of one sample; Amiga
// periods (4 times ProTracker's units, so that C-2's 428 plays at 8363 Hz
// as the XM table's C-4), the period's nearest note, finetune x 16; 64 rows
// a pattern; channels panned hard left and right as the Amiga's were (left,
// right, right, left, ...). Sample loops as ProTracker reads them: the sample
// plays up to the loop's end, then round the loop; a loop of one word or
// less is no loop. The 15-sample form counts the loop's start in bytes and
// plays only the loop of a looped sample.
// Repairs (named in song_load_repairs): a loop past the sample's end is cut
// there (one whose start was written in bytes by a 31-sample tracker is read
// so when that fits); a file cut short loads what it holds (patterns past
// its end are empty, samples are cut); a song length of 0 or above 128 is
// taken from the order table.

#include "player/module_bytes.h"
#include "player/song.h"

// Channels of the 31-sample form the signature at offset 1080 names (0 for
// none); *flt8 is set for FLT8's patterns in halves.
int32_t mod_signature_channels(const uint8_t* signature, bool* flt8);

// Whether the bytes are a module of either form.
bool mod_detect(const ModuleBytes& bytes);

// Fills the module fields of a freshly allocated song; false with *error set
// on a refused file.
bool mod_load(Song* song, ModuleBytes* bytes, const char** error);
