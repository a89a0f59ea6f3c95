// Standard output, where everything the program says goes.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

// --- console ---------------------------------------------------------------
// Everything goes to standard output: unbuffered on a console, in blocks when
// redirected. Once a stop is requested, output that cannot go out at once
// (a pipe nobody reads, a terminal held) is dropped, so that the run ends.

// What a try let out, and how much of it the try made again has repeated.
struct OutputShown {
    std::string bytes;
    std::size_t passed = 0;
};

// Where lines go: a plain record that whoever prints is given. Null stands
// for standard output itself, the single thread's case. A record that is
// `live` lets its bytes through to standard output as they come; otherwise
// it keeps them in `held` until its owner lets them out in their turn.
// `busy` is held for the moment of each write, so that the owner may look
// at `held` and `live` while another thread prints.
// A try that may be made again keeps what it let out in `shown`; the try
// made again, while `repeating`, writes only where its bytes go beyond
// those. Thousands of records wait at a time: the small fields first, and
// `shown` made only when needed.
struct Output {
    std::atomic_flag busy = ATOMIC_FLAG_INIT;
    bool live = true;
    bool keep_shown = false;
    bool repeating = false;
    std::string held;
    std::unique_ptr<OutputShown> shown;
};

// A catalogue or help text, stored in the DOS code page; it reaches the
// console in the console's own encoding (POSIX: UTF-8; Win32: its output
// code page).
void console_text(Output* output, const char* dos_text);
// A path in the program's form ("\" separators).
void console_path(Output* output, const char* path);
// Bytes written as they are: numbers, blanks, "\r", "\n", file names.
void console_bytes(Output* output, const char* bytes, std::size_t length);
void console_bytes(Output* output, const char* bytes);
// The same straight to standard output.
inline void console_text(const char* dos_text) {
    console_text(nullptr, dos_text);
}
inline void console_path(const char* path) {
    console_path(nullptr, path);
}
inline void console_bytes(const char* bytes, std::size_t length) {
    console_bytes(nullptr, bytes, length);
}
inline void console_bytes(const char* bytes) {
    console_bytes(nullptr, bytes);
}
void console_flush();
// True when standard output is an interactive console (a terminal), not
// a file or a pipe.
bool console_is_interactive();

// Notes bytes let out of a record that keeps what it shows; its `busy`
// held by the caller.
void output_keep_shown(Output* output, const char* bytes, std::size_t length);

// The record's `busy`, held for a moment; the owner of a record takes it
// to look at `held` and `live`.
struct OutputHold {
    explicit OutputHold(Output* output);
    ~OutputHold();
    OutputHold(const OutputHold&) = delete;
    OutputHold& operator=(const OutputHold&) = delete;
    Output* held_output;
};

// Writes to standard output (or the capture), whatever record the bytes
// came through. Callers that write from several threads keep them apart
// themselves, so that lines come out whole and in their order.
void console_write_now(const char* bytes, std::size_t length);

// The help lines of the forms this host's command line adds to the Windows
// ones, in the DOS code page as the help texts are; empty where there are
// none (Win32).
const char* host_help_text(bool english);
