#pragma once
// Many modules in one run: modules, folders and .m3u playlists on the command
// line, each module rendered (or described, or played) by a process of its
// own, as many side by side as --jobs says. The player keeps one song per
// process in its globals, so a module's process is a fork of this one that
// runs the one-module path and leaves; its standard output and error come back
// through pipes, and are passed on module by module in the list's order.
//
// An output is named after the module: -o names a folder (the module's name
// with the format's extension, under the same subfolders as in the folder it
// was found in) or a pattern in which %name% stands for the module's name
// without its extension and %path% for that name with its subfolders. An
// output that exists is kept (a failure) unless --force writes over it or
// --skip-existing passes it by. A summary ends the run: rendered, skipped and
// failed with the reasons; the exit status is 1 when any failed.

#include <cstdint>
#include <string>
#include <vector>

#include "tools/play/play_options.h"

struct BatchItem {
  std::string path;      // the module, as found
  std::string relative;  // its name without extension, with the subfolders under its folder
  std::string error;     // why it cannot be taken at all (a playlist that cannot be read); or ""
};

// Whether the command line is one for the batch: more than one module, a
// folder, a playlist, --json, --shard, --recursive, --force, --skip-existing,
// or an output that is a folder or a pattern.
bool play_batch_wanted(const PlayOptions& o);

// Every module the inputs name, in their order: a folder's module files
// (module_file_name: .xm, .mod, .s3m or a "mod."-style prefix, any case)
// sorted by name, through its subfolders with o.recursive; a playlist's
// entries (.m3u or .m3u8: one path a line, '#' lines skipped, relative to the
// playlist's folder); any other name as it is. With --shard the list is
// sorted by path, duplicates dropped, and the shard taken.
std::vector<BatchItem> play_batch_collect(const PlayOptions& o);

// The index-th of count shares (1-based) of a list sorted by path: every
// item whose place i has i % count == index - 1. The shares of 1..count
// together hold every item exactly once.
std::vector<BatchItem> play_batch_shard(const std::vector<BatchItem>& sorted, int32_t index,
                                        int32_t count);

// Where an item is written: the -o folder or pattern filled in for it. Empty
// when the output names one file (which only one module can have).
std::string play_batch_output(const PlayOptions& o, const BatchItem& item);

// The one-module path, run with the module's options (input and output
// filled in), in a process of its own or, for a lone module, in this one;
// returns the exit status and leaves standard output open.
using PlayOne = int (*)(const PlayOptions&);

// Runs the batch; returns the exit status: 0 when nothing failed, 1 when
// something did, 128 + the signal when stopped.
int play_batch(const PlayOptions& o, PlayOne one);
