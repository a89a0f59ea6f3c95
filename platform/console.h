// Standard output, where everything the program says goes.
#pragma once

#include <cstddef>

// --- console ---------------------------------------------------------------
// Everything goes to standard output: unbuffered on a console, in blocks when
// redirected. Once a stop is requested, output that cannot go out at once
// (a pipe nobody reads, a terminal held) is dropped, so that the run ends.

// A catalogue or help text, stored in the DOS code page; it reaches the
// console in the console's own encoding (POSIX: UTF-8; Win32: its output
// code page).
void console_text(const char* dos_text);
// A path in the program's form ("\" separators).
void console_path(const char* path);
// Bytes written as they are: numbers, blanks, "\r", "\n", file names.
void console_bytes(const char* bytes, std::size_t length);
void console_bytes(const char* bytes);
void console_flush();
// True when standard output is an interactive console (a terminal), not
// a file or a pipe.
bool console_is_interactive();

// While set for a thread, that thread's console output (after the host's
// conversions) goes to `sink` instead; the sink passes on what it releases
// with console_write_now. Threads without a sink write as usual.
typedef void (*ConsoleSink)(void* owner, const char* bytes, std::size_t length);
void console_set_thread_sink(ConsoleSink sink, void* owner);
// Writes to standard output (or the capture) whatever the thread's sink.
// Callers that write from several threads keep them apart themselves.
void console_write_now(const char* bytes, std::size_t length);

// The help lines of the forms this host's command line adds to the Windows
// ones, in the DOS code page as the help texts are; empty where there are
// none (Win32).
const char* host_help_text(bool english);
