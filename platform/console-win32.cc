// The Win32 console: what standard output is, writes to it (through a
// thread of their own into a pipe or a console, so that a stop is never held
// by a reader that reads nothing or a console held by a selection), and texts and paths shown in
// the console's code page.
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

#include "platform/console.h"
#include "platform/host-win32.h"
#include "platform/system_calls.h"
#include "platform/wide.h"

namespace {

HANDLE console_handle = nullptr;
bool console_known = false;
bool output_is_console = false;
bool console_is_pipe = false;
UINT console_code_page = 0;  // read at start; 0 before
// Output dropped after a stop: nothing more is written.
bool console_dropped = false;
// How long output may wait for room once a stop is requested.
constexpr DWORD STOP_OUTPUT_WAIT_MS = 100;

// A write into a pipe waits for its reader, and one that nobody reads would
// hold the run past a stop; a write to a console waits while the user
// selects text in it. Such writes are made by a thread of their own,
// which the console writer waits for together with the stop: once a stop is
// requested, a write that does not end within STOP_OUTPUT_WAIT_MS is given
// up, and the thread, still held in it, ends with the process.
struct PipeWriter {
    HANDLE thread;
    HANDLE start;  // set when `piece` holds bytes to write
    HANDLE done;   // set when they are written, or the write failed
    char piece[4096];
    DWORD length;
    DWORD written;
    bool failed;
};
PipeWriter pipe_writer = {nullptr, nullptr, nullptr, {}, 0, 0, false};

DWORD WINAPI write_pieces(void* /*unused*/) {
    for (;;) {
        WaitForSingleObject(pipe_writer.start, INFINITE);
        pipe_writer.written = 0;
        pipe_writer.failed = !WriteFile(console_handle, pipe_writer.piece, pipe_writer.length,
                                        &pipe_writer.written, nullptr);
        SetEvent(pipe_writer.done);
    }
}

bool start_pipe_writer() {
    if (pipe_writer.thread != nullptr)
        return true;
    pipe_writer.start = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    pipe_writer.done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (pipe_writer.start != nullptr && pipe_writer.done != nullptr &&
        host::stop_event() != nullptr)
        pipe_writer.thread = CreateThread(nullptr, 64 * 1024, write_pieces, nullptr,
                                          STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    return pipe_writer.thread != nullptr;
}

// One piece through the pipe writer; the bytes it took, 0 when the write
// failed or was given up.
DWORD write_piece_to_pipe(const char* bytes, std::size_t length) {
    pipe_writer.length = static_cast<DWORD>(std::min(length, sizeof pipe_writer.piece));
    std::memcpy(pipe_writer.piece, bytes, pipe_writer.length);
    SetEvent(pipe_writer.start);
    HANDLE waits[2] = {pipe_writer.done, host::stop_event()};
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 &&
        WaitForSingleObject(pipe_writer.done, STOP_OUTPUT_WAIT_MS) != WAIT_OBJECT_0) {
        console_dropped = true;
        return 0;
    }
    return pipe_writer.failed ? 0 : pipe_writer.written;
}

void write_to_pipe(const char* bytes, std::size_t length) {
    while (length > 0 && !console_dropped) {
        const DWORD done = write_piece_to_pipe(bytes, length);
        if (done == 0)
            return;
        bytes += done;
        length -= done;
    }
}

}  // namespace

void host::console_resume_output() {
    console_dropped = false;
}

// Standard output is looked at again whenever its handle changes, so bytes
// held for a redirected output always go to the handle they were meant for.
bool host::console_interactive() {
    HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
    if (console_known && handle == console_handle)
        return output_is_console;
    if (console_known)
        console_flush();
    DWORD mode = 0;
    console_handle = handle;
    output_is_console = GetConsoleMode(handle, &mode) != 0;
    console_is_pipe = !output_is_console && GetFileType(handle) == FILE_TYPE_PIPE;
    console_known = true;
    return output_is_console;
}

// A console that fails is not worth dying for: the write just ends.
void host::console_write(const char* bytes, std::size_t length) {
    // No standard output at all (platform_init found none to replace).
    if (console_dropped || console_handle == nullptr || console_handle == INVALID_HANDLE_VALUE)
        return;
    if ((console_is_pipe || output_is_console) && start_pipe_writer()) {
        write_to_pipe(bytes, length);
        return;
    }
    while (length > 0) {
        DWORD done = 0;
        if (!WriteFile(console_handle, bytes, static_cast<DWORD>(length), &done, nullptr) ||
            done == 0)
            return;
        bytes += done;
        length -= done;
    }
}

const char* host_help_text(bool /*english*/) {
    return "";
}

// --- code pages ------------------------------------------------------------------

namespace {

bool is_ascii(const char* text) {
    for (const char* p = text; *p != '\0'; ++p) {
        if (static_cast<unsigned char>(*p) >= 0x80)
            return false;
    }
    return true;
}

// The console's output code page; without a console (output to a pipe or
// a file of a detached process) the DOS code page, which the texts use.
UINT code_page_now() {
    const UINT code_page = GetConsoleOutputCP();
    return code_page != 0 ? code_page : GetOEMCP();
}

// As read at start; asked again by a program that did not start as the
// program does (the unit tests).
UINT path_code_page() {
    return console_code_page != 0 ? console_code_page : code_page_now();
}

// One "?" for each character the code page has no byte for: a character
// beyond the 16-bit range (an emoji, two units) is one character too.
std::string in_code_page(const char* path, UINT code_page) {
    std::wstring wide = utf16_from_utf8<wchar_t>(path);
    if (code_page != 54936) {  // GB 18030 holds them all
        std::wstring single;
        single.reserve(wide.size());
        for (std::size_t i = 0; i < wide.size(); ++i) {
            const wchar_t unit = wide[i];
            const bool high = unit >= 0xD800 && unit < 0xDC00;
            const bool low = unit >= 0xDC00 && unit < 0xE000;
            if (high && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] < 0xE000)
                ++i;
            single.push_back(high || low ? L'?' : unit);
        }
        wide.swap(single);
    }
    const int units = static_cast<int>(wide.size());
    const char unknown[] = "?";
    DWORD flags = WC_NO_BEST_FIT_CHARS;
    int length = WideCharToMultiByte(code_page, flags, wide.data(), units, nullptr, 0, unknown,
                                     nullptr);
    if (length == 0) {  // a code page that takes no flags
        flags = 0;
        length = WideCharToMultiByte(code_page, flags, wide.data(), units, nullptr, 0, unknown,
                                     nullptr);
    }
    if (length <= 0)
        return path;
    std::string shown(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(code_page, flags, wide.data(), units, shown.data(), length, unknown,
                        nullptr);
    return shown;
}

// The code page the texts are stored in; 437 has the same bytes for every
// letter they use.
constexpr UINT TEXT_CODE_PAGE = 850;

// A stored text as UTF-8, for in_code_page.
std::string utf8_from_text(const char* dos_text) {
    const int units = MultiByteToWideChar(TEXT_CODE_PAGE, 0, dos_text, -1, nullptr, 0);
    if (units <= 1)
        return dos_text;
    std::wstring wide(static_cast<std::size_t>(units), L'\0');
    MultiByteToWideChar(TEXT_CODE_PAGE, 0, dos_text, -1, wide.data(), units);
    return host::utf8_of(wide.data(), static_cast<std::size_t>(units - 1));
}

}  // namespace

void host::console_read_code_page() {
    console_code_page = code_page_now();
}

// Paths are UTF-8 inside the program; the console shows them in its own code
// page, the one the catalogue's texts are meant for.
void console_path(Output* output, const char* path) {
    if (is_ascii(path) || path_code_page() == CP_UTF8) {
        console_bytes(output, path);
        return;
    }
    const std::string shown = in_code_page(path, path_code_page());
    console_bytes(output, shown.data(), shown.size());
}

// The texts reach the console in its output code page, as the paths do:
// unchanged under 850 and 437.
void console_text(Output* output, const char* dos_text) {
    const UINT code_page = path_code_page();
    if (is_ascii(dos_text) || code_page == TEXT_CODE_PAGE || code_page == 437) {
        console_bytes(output, dos_text);
        return;
    }
    const std::string utf8 = utf8_from_text(dos_text);
    if (code_page == CP_UTF8) {
        console_bytes(output, utf8.data(), utf8.size());
        return;
    }
    const std::string shown = in_code_page(utf8.c_str(), code_page);
    console_bytes(output, shown.data(), shown.size());
}
