// The Win32 process: its start and end, its command line as the runtime
// split it, requests to stop it from the console, the worker threads and
// the free part of a thread's stack that the chunk loop works in.
#include <windows.h>

#include <process.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/host-win32.h"
#include "platform/process.h"

// Patterns such as *.TXT must reach the program as typed: the runtime's
// argument globbing stays off. The runtime fixes the name.
extern "C" {
int _dowildcard = 0;  // NOLINT(readability-identifier-naming)

// The runtime's own split of the command line, in wide characters: the same
// words as the narrow argument vector, without the ANSI code page between.
struct RuntimeStartInfo {
    int new_mode;
};
// NOLINTNEXTLINE(bugprone-reserved-identifier,readability-identifier-naming)
int __cdecl __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** environment, int expand,
                           RuntimeStartInfo* start_info);
}

// --- interruption ------------------------------------------------------------

namespace {

// Set by the console handler, which runs in a thread of its own.
volatile LONG stop_recorded = 0;
// Set with it, for good: every wait for output ends.
HANDLE stop_recorded_event = nullptr;

// Ctrl-C and Ctrl-Break are only recorded: the run stops at its next safe
// point. A console being closed or a system shutting down ends the process
// as soon as the handler returns, so for those the handler records and then
// waits for the run to end the process itself, within the few seconds the
// system grants.
void record_stop() {
    InterlockedExchange(&stop_recorded, 1);
    if (stop_recorded_event != nullptr)
        SetEvent(stop_recorded_event);
}

BOOL WINAPI record_console_event(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        record_stop();
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        record_stop();
        Sleep(INFINITE);
        return TRUE;
    default:
        return FALSE;
    }
}

void flush_at_exit() {
    console_flush();
}

}  // namespace

// A handle no longer valid could be the value of the first file opened.
void open_missing_standard_streams() {
    const DWORD standard_handles[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (const DWORD which : standard_handles) {
        HANDLE handle = GetStdHandle(which);
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
            SetLastError(NO_ERROR);
            if (GetFileType(handle) != FILE_TYPE_UNKNOWN || GetLastError() == NO_ERROR)
                continue;
        }
        const DWORD access = which == STD_INPUT_HANDLE ? GENERIC_READ : GENERIC_WRITE;
        HANDLE null_device = CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         nullptr, OPEN_EXISTING, 0, nullptr);
        // Without a null device, or refused, the handle is none: the console
        // writes nothing to a missing handle.
        (void)SetStdHandle(which, null_device != INVALID_HANDLE_VALUE ? null_device : nullptr);
    }
}

HANDLE host::stop_event() {
    return stop_recorded_event;
}

bool stop_requested() {
    return stop_recorded != 0;
}

// Every write to a console or a pipe goes through the console's own writer
// thread, which the writing thread waits for together with the stop.
void stop_reach_writers() {}

void process_end_interrupted() {
    process_exit(2);
}

void host::console_event(DWORD event) {
    record_console_event(event);
}

void host::forget_stop() {
    InterlockedExchange(&stop_recorded, 0);
    if (stop_recorded_event != nullptr)
        ResetEvent(stop_recorded_event);
    host::console_resume_output();
}

// --- process -----------------------------------------------------------------

void platform_init() {
    static bool done = false;
    if (done)
        return;
    done = true;
    open_missing_standard_streams();
    // A drive without a medium is an error to report, not a dialog box.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    stop_recorded_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atexit(flush_at_exit);
    SetConsoleCtrlHandler(record_console_event, TRUE);
    host::console_read_code_page();
}

namespace {

std::wstring own_program_file() {
    std::vector<wchar_t> buffer(MAX_PATH + 1);
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(),
                                                static_cast<DWORD>(buffer.size()));
        if (length == 0)
            return std::wstring();
        if (length < buffer.size())
            return std::wstring(buffer.data(), length);
        buffer.resize(buffer.size() * 2);
    }
}

// The full path of the program's file, at whatever length.
std::string own_file_name() {
    const std::wstring wide = own_program_file();
    return host::utf8_of(wide.data(), wide.size());
}

ProgramArgument words(const std::string& text) {
    return ProgramArgument{ARG_WORDS, text, text};
}

// The runtime hands main a copy of its own narrow vector.
bool is_runtime_vector(int argc, char** argv) {
    if (argc != __argc || __argv == nullptr)
        return false;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], __argv[i]) != 0)
            return false;
    }
    return true;
}

}  // namespace

// Each argument as the runtime split it, quotes removed: the parser reads it
// with the Windows rules. The vector main received is read again from the
// wide command line, so that a name beyond the ANSI code page arrives whole;
// any other vector (a test's) is taken as it is.
ProgramCommandLine program_arguments(int argc, char** argv) {
    ProgramCommandLine command_line;
    std::vector<ProgramArgument>& arguments = command_line.arguments;
    std::string own_file = own_file_name();
    if (own_file.empty() && argc > 0)
        own_file = argv[0];
    arguments.push_back(words(own_file));
    int wide_count = 0;
    wchar_t** wide_words = nullptr;
    wchar_t** environment = nullptr;
    RuntimeStartInfo start_info = {0};
    if (is_runtime_vector(argc, argv) &&
        __wgetmainargs(&wide_count, &wide_words, &environment, 0, &start_info) == 0 &&
        wide_words != nullptr) {
        for (int i = 1; i < wide_count; ++i)
            arguments.push_back(words(host::utf8_of(wide_words[i], std::wcslen(wide_words[i]))));
        return command_line;
    }
    for (int i = 1; i < argc; ++i)
        arguments.push_back(words(argv[i]));
    return command_line;
}

void process_exit(int status) {
    console_flush();
    ExitProcess(static_cast<UINT>(status));
}

int online_processors() {
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    return system.dwNumberOfProcessors > 0 ? static_cast<int>(system.dwNumberOfProcessors) : 1;
}

// Handles have no per-process limit that a copy could reach.
int open_file_room() {
    return 1 << 20;
}

std::string jobs_request(const ProgramCommandLine&) {
    char value[64];
    const DWORD length = GetEnvironmentVariableA("MIRVEL_JOBS", value, sizeof value);
    if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND)
        return std::string();
    // A value too long for the buffer is wrong anyway: it is named cut short.
    const std::string shown = length < sizeof value ? std::string(value, length)
                                                    : std::string(value, sizeof value - 1);
    return "MIRVEL_JOBS=" + shown;
}

// --- worker threads ------------------------------------------------------------

namespace {

// The reserve of the main thread's stack, set at link time.
constexpr unsigned WORKER_STACK = 1024 * 1024;

struct WorkerState {
    HANDLE thread;
    void (*body)(void*);
    void* argument;
};

unsigned __stdcall run_worker(void* state) {
    WorkerState* worker = static_cast<WorkerState*>(state);
    worker->body(worker->argument);
    return 0;
}

}  // namespace

// Through the runtime, so that its per-thread state is set up and released.
bool worker_start(void (*body)(void*), void* argument, WorkerThread* thread) {
    WorkerState* state = new WorkerState{nullptr, body, argument};
    const std::uintptr_t handle = _beginthreadex(nullptr, WORKER_STACK, run_worker, state,
                                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (handle == 0) {
        delete state;
        return false;
    }
    state->thread = reinterpret_cast<HANDLE>(handle);
    thread->state = state;
    return true;
}

void worker_join(WorkerThread* thread) {
    WorkerState* state = static_cast<WorkerState*>(thread->state);
    WaitForSingleObject(state->thread, INFINITE);
    CloseHandle(state->thread);
    delete state;
    thread->state = nullptr;
}

void worker_pause() {
    YieldProcessor();
}

// --- working space -------------------------------------------------------------

namespace {

// Pages at the bottom of the stack reserve that a thread can never use: the
// guard page and what the system keeps for its stack overflow handling.
constexpr std::uintptr_t STACK_GUARD_PAGES = 3;

std::uintptr_t page_size() {
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    return system.dwPageSize;
}

}  // namespace

// The free part of this thread's stack: from here down to the bottom of its
// reserve (the region the stack was allocated in), less the guard pages.
std::uint32_t host::work_space() {
    const void* here = __builtin_frame_address(0);
    MEMORY_BASIC_INFORMATION region;
    if (VirtualQuery(here, &region, sizeof region) == 0)
        return 0;
    const std::uintptr_t floor = reinterpret_cast<std::uintptr_t>(region.AllocationBase) +
                                 STACK_GUARD_PAGES * page_size();
    const std::uintptr_t position = reinterpret_cast<std::uintptr_t>(here);
    return position > floor ? static_cast<std::uint32_t>(position - floor) : 0;
}
