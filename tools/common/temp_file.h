#pragma once
// Where output files go, and how they get there. A regular file is written
// under a temporary name in the folder of the file it replaces, then given
// its name: it appears only once it is complete, and the rename stays in one
// file system. Where the file system allows it the temporary file has no name
// at all (O_TMPFILE), so a process killed outright leaves nothing behind;
// elsewhere it is a hidden ".NAME.XXXXXX" beside the file. A name that is a
// symbolic link is followed to the file it names, and that file is replaced;
// the link stays. A device, FIFO or socket is written straight into, and "-"
// is standard output.

#include <atomic>
#include <string>

// The folder of path: "." when it has none, "/" for a file at the root.
std::string path_folder(const std::string& path);
// The last component of path.
std::string path_base(const std::string& path);

// Follows path while it is a symbolic link (a relative target is taken
// against the link's folder) and returns the first name that is not a link:
// a file, or a name where nothing is yet. False with the reason in *error
// after too many links or when a link cannot be read.
bool path_links_followed(const std::string& path, std::string* followed, std::string* error);

enum class OutputKind {
  file,             // a regular file, or none yet: written aside, then renamed into place
  stream,           // a device, FIFO or socket: written straight into, from the start, in order
  standard_output,  // "-"
};

struct OutputPlace {
  OutputKind kind;
  std::string file;  // the name to write: links followed for a file, as given for a stream
};

// Where output path goes. False with the reason in *error for a folder or a
// name that cannot be looked at.
bool output_place_find(const std::string& path, OutputPlace* place, std::string* error);

// Whether output (a path, or "-" for standard output) and input are the same
// file: same device and inode, through any name or link. False when either
// does not exist.
bool output_is_input(const std::string& output, const std::string& input);

// What tells a file apart from every other, whatever path or link names it
// (its device and inode, as text), for sets of files; empty when path names
// nothing that exists.
std::string file_identity_key(const std::string& path);

// Opens place for writing: a device, FIFO or socket straight (no temporary,
// *temp left empty), a file as a named temporary beside it (its name in
// *temp, for temp_file_rename). path names the output in messages. -1 with
// the reason in *error.
int output_place_open(const OutputPlace& place, const std::string& path, std::string* temp,
                      std::string* error);

// Creates an empty file "<folder>/.<base>.<tag>XXXXXX<suffix>" beside path,
// with the permissions a new file gets, and returns its descriptor (the
// caller closes it) with the name in *temp. -1 with the reason in *error.
int temp_file_create(const std::string& path, const std::string& tag, const std::string& suffix,
                     std::string* temp, std::string* error);

// Opens a file with no name in path's folder (O_TMPFILE), with the
// permissions a new file gets; temp_file_link names it. -1 when the system or
// the file system does not offer such files, or the folder cannot be written.
int temp_file_create_unnamed(const std::string& path);

// Gives the unnamed file fd the name path, replacing what is there (through
// a hidden name beside it, then a rename). False with errno set.
bool temp_file_link(int fd, const std::string& path);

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
