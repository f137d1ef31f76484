#pragma once
// Files by name. Names are UTF-8 throughout the programs; on Windows they are
// handed to the system's wide (UTF-16) calls, so that a name outside the
// code page (曲 ü.xm) opens as it does on Linux. Elsewhere these are the
// plain POSIX calls.

#include <sys/stat.h>

#include <cstdio>
#include <string>

int path_open(const char* name, int flags, int mode = 0);  // a descriptor, or -1 with errno
int path_stat(const char* name, struct stat* st);          // 0, or -1 with errno
std::FILE* path_fopen(const char* name, const char* mode);
int path_unlink(const char* name);

#ifdef _WIN32
// UTF-8 to UTF-16 and back; invalid UTF-8 gives an empty name.
std::wstring path_wide(const char* name);
std::string path_utf8(const wchar_t* name);
#endif
