#pragma once
// Windows only: the command line and the console in UTF-8, the text form the
// tools use everywhere else (file names go through platform/file_names.h).
//
// Wide calls rather than the UTF-8 code page of an application manifest:
// the wide calls work on every Windows the programs run on and under Wine,
// while the manifest's code page is honoured only from Windows 10 1903 on,
// and the C library's own narrow calls do not all follow it. The manifest
// asks for UTF-8 all the same, so that any narrow call left agrees.

// Replaces argc and argv by the command line as the system has it, in UTF-16,
// turned into UTF-8 (kept for the life of the process). Unchanged when the
// command line cannot be read.
void command_line_utf8(int* argc, char*** argv);

// Text written to a console is taken as UTF-8 from here on, and its escape
// sequences run (ENABLE_VIRTUAL_TERMINAL_PROCESSING on standard output and
// standard error: colours, the cursor, erasing a line). The console's code
// page and output modes are put back at exit and by console_restore.
void console_utf8_begin();
void console_restore();
