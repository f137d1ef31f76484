#pragma once
// Output files written under a hidden temporary name in the same folder as
// their final name, then renamed into place: a file appears under its name
// only once it is complete, and the rename stays in one file system.

#include <atomic>
#include <string>

// The folder part of path: "." when it has none, "/" for a file at the root.
std::string path_folder(const std::string& path);
// The last component of path.
std::string path_base(const std::string& path);

// Creates an empty file "<folder>/.<base>.<tag>XXXXXX<suffix>" beside path,
// with the permissions a new file gets, and returns its descriptor (the
// caller closes it) with the name in *temp. -1 with the reason in *error.
int temp_file_create(const std::string& path, const std::string& tag, const std::string& suffix,
                     std::string* temp, std::string* error);

// Renames *temp to path and clears *temp; false with errno set, *temp kept.
bool temp_file_rename(std::string* temp, const std::string& path);

// Removes *temp, if any, and clears it.
void temp_file_remove(std::string* temp);

// A copy of a temporary file's name that a signal handler may read.
struct TempFileSignal {
  char path[4096];
  std::atomic<bool> set{false};
};

// Keeps a copy of temp for a signal handler (not when the name is too long).
void temp_file_signal_remember(TempFileSignal* signal, const std::string& temp);
void temp_file_signal_forget(TempFileSignal* signal);
// The name remembered, or null (async-signal-safe).
const char* temp_file_signal_path(const TempFileSignal* signal);
