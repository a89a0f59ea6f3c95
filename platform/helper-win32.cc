// Helper processes on Win32: this program's file started again, fed through
// a block of memory that the two processes share. Each direction is a ring
// of bytes with one writer and one reader; a side that finds nothing to do
// looks again for a moment, then sleeps on an event of its own that the
// other side sets only when it has said that it sleeps. So while files flow,
// a message costs no call into the system at all: under Wine every such
// call is a round trip to its server, which is what the helpers are for.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/helper_win32.h"
#include "platform/platform.h"
#include "platform/wide.h"

namespace {

constexpr std::uint32_t RING_BYTES = 64 * 1024;
constexpr std::uint32_t BLOCK_MARK = 0x4D52564CU;
// Where a helper finds its block: the name of the shared memory.
const wchar_t HELPER_VARIABLE[] = L"MIRVEL_HELPER";

// Looking again costs little next to a sleep and a wake-up, each a round
// trip to the system; a small file takes some hundreds of microseconds.
constexpr int PAUSE_SPINS = 2000;
constexpr int YIELD_SPINS = 2000;

struct Ring {
    std::atomic<std::uint32_t> written;  // bytes ever put in
    std::atomic<std::uint32_t> taken;    // bytes ever taken out
    char bytes[RING_BYTES];
};

// Handle values are those of the process that reads them.
struct SharedBlock {
    std::uint32_t mark;
    std::atomic<std::int32_t> stop;  // the parent was asked to stop
    std::atomic<std::int32_t> parent_sleeps;
    std::atomic<std::int32_t> helper_sleeps;
    std::uint32_t helper_wake;  // the helper's event, in the helper
    std::uint32_t parent_wake;  // the parent's event, in the helper
    std::uint32_t parent;       // the parent process, in the helper
    Ring to_helper;
    Ring to_parent;
};

// One side of a channel: the rings it writes and reads, its own flag and
// event, and the other side's, and the other process, whose end ends the
// wait.
struct Side {
    SharedBlock* block;
    Ring* out;
    Ring* in;
    std::atomic<std::int32_t>* own_sleeps;
    std::atomic<std::int32_t>* other_sleeps;
    HANDLE own_wake;
    HANDLE other_wake;
    HANDLE other_process;
};

HANDLE handle_value(std::uint32_t value) {
    return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));
}

std::uint32_t value_of(HANDLE handle) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(handle));
}

void wake_other(const Side& side) {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (side.other_sleeps->exchange(0) != 0)
        SetEvent(side.other_wake);
}

// Waits until `ready` says so; false when the other process ended first.
template <typename Ready>
bool wait_until(const Side& side, Ready ready) {
    for (int spin = 0; spin < PAUSE_SPINS; ++spin) {
        if (ready())
            return true;
        YieldProcessor();
    }
    for (int spin = 0; spin < YIELD_SPINS; ++spin) {
        if (ready())
            return true;
        SwitchToThread();
    }
    for (;;) {
        // Said before looking once more, as the other side writes before it
        // looks whether this one sleeps: one of the two sees the other.
        side.own_sleeps->store(1);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (ready()) {
            side.own_sleeps->store(0);
            return true;
        }
        HANDLE handles[2] = {side.own_wake, side.other_process};
        const DWORD woken = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
        side.own_sleeps->store(0);
        if (woken != WAIT_OBJECT_0) {
            // The other side may have written its last bytes before it ended.
            return ready();
        }
    }
}

// Each side moves its own count on, the writer `written` and the reader
// `taken`, and waits while the other's leaves it nothing to do.
bool move_bytes(const Side& side, Ring* ring, bool putting, char* bytes, std::uint32_t length) {
    std::atomic<std::uint32_t>& own = putting ? ring->written : ring->taken;
    while (length > 0) {
        const std::uint32_t done = own.load(std::memory_order_relaxed);
        std::uint32_t span = 0;
        const bool can = wait_until(side, [ring, putting, &span] {
            const std::uint32_t filled = ring->written.load(std::memory_order_acquire) -
                                         ring->taken.load(std::memory_order_acquire);
            span = putting ? RING_BYTES - filled : filled;
            return span > 0;
        });
        if (!can)
            return false;
        const std::uint32_t at = done % RING_BYTES;
        std::uint32_t piece = length < span ? length : span;
        if (piece > RING_BYTES - at)
            piece = RING_BYTES - at;
        if (putting)
            std::memcpy(ring->bytes + at, bytes, piece);
        else
            std::memcpy(bytes, ring->bytes + at, piece);
        own.store(done + piece, std::memory_order_release);
        wake_other(side);
        bytes += piece;
        length -= piece;
    }
    return true;
}

bool send_message(const Side& side, const std::string& message) {
    const std::uint32_t length = static_cast<std::uint32_t>(message.size());
    std::string framed(sizeof length, '\0');
    std::memcpy(framed.data(), &length, sizeof length);
    framed += message;
    return move_bytes(side, side.out, true, framed.data(),
                      static_cast<std::uint32_t>(framed.size()));
}

bool receive_message(const Side& side, std::string* message) {
    char header[4];
    if (!move_bytes(side, side.in, false, header, sizeof header))
        return false;
    std::uint32_t length = 0;
    std::memcpy(&length, header, sizeof length);
    message->resize(length);
    return length == 0 || move_bytes(side, side.in, false, message->data(), length);
}

// The blocks of the helpers running, for the console handler to pass a stop
// request on to them.
std::mutex helpers_lock;
std::vector<SharedBlock*> running_blocks;

// In a helper: its side, once attached.
Side parent_side = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

std::wstring block_name() {
    static std::atomic<unsigned> helpers_started{0};
    return L"Local\\mirvel-helper-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(helpers_started.fetch_add(1));
}

// This process's environment with the helper's variable added.
std::vector<wchar_t> helper_environment(const std::wstring& name) {
    const std::wstring variable = std::wstring(HELPER_VARIABLE) + L"=";
    std::vector<wchar_t> environment;
    wchar_t* strings = GetEnvironmentStringsW();
    if (strings != nullptr) {
        const wchar_t* at = strings;
        while (*at != L'\0') {
            const std::size_t length = wcslen(at);
            if (_wcsnicmp(at, variable.c_str(), variable.size()) != 0)
                environment.insert(environment.end(), at, at + length + 1);
            at += length + 1;
        }
        FreeEnvironmentStringsW(strings);
    }
    const std::wstring setting = variable + name;
    environment.insert(environment.end(), setting.begin(), setting.end());
    environment.push_back(L'\0');
    environment.push_back(L'\0');
    return environment;
}

// Puts `handle` into `process`, for the helper to use.
bool give_handle(HANDLE process, HANDLE handle, std::uint32_t* value) {
    HANDLE theirs = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), handle, process, &theirs, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        return false;
    *value = value_of(theirs);
    return true;
}

// A helper shares the parent's console, and so its code page and its
// Ctrl-C; without one it has none either.
DWORD creation_flags() {
    const DWORD flags = CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT;
    return GetConsoleOutputCP() != 0 ? flags : flags | DETACHED_PROCESS;
}

}  // namespace

struct HelperChannel {
    HANDLE mapping;
    SharedBlock* block;
    HANDLE process;
    Side side;
};

bool threads_share_system_calls() {
    // Wine says who it is through this export of its ntdll.
    static const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") !=
                             nullptr;
    return wine;
}

HelperChannel* helper_start() {
    const std::wstring name = block_name();
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                        sizeof(SharedBlock), name.c_str());
    if (mapping == nullptr)
        return nullptr;
    void* view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(SharedBlock));
    if (view == nullptr) {
        CloseHandle(mapping);
        return nullptr;
    }
    SharedBlock* block = new (view) SharedBlock;
    block->mark = 0;
    HelperChannel* helper = new HelperChannel{mapping, block, nullptr, {}};
    HANDLE parent_wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE helper_wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::wstring command = L"\"" + own_program_file() + L"\"";
    std::vector<wchar_t> environment = helper_environment(name);
    STARTUPINFOW startup;
    std::memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started;
    const bool made = parent_wake != nullptr && helper_wake != nullptr &&
                      CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE,
                                     creation_flags(), environment.data(), nullptr, &startup,
                                     &started);
    bool given = made;
    if (made) {
        given = give_handle(started.hProcess, helper_wake, &block->helper_wake) &&
                give_handle(started.hProcess, parent_wake, &block->parent_wake) &&
                give_handle(started.hProcess, GetCurrentProcess(), &block->parent);
        if (!given)
            TerminateProcess(started.hProcess, 1);
        else {
            block->mark = BLOCK_MARK;
            ResumeThread(started.hThread);
        }
        CloseHandle(started.hThread);
    }
    if (!given) {
        if (made)
            CloseHandle(started.hProcess);
        if (parent_wake != nullptr)
            CloseHandle(parent_wake);
        if (helper_wake != nullptr)
            CloseHandle(helper_wake);
        UnmapViewOfFile(view);
        CloseHandle(mapping);
        delete helper;
        return nullptr;
    }
    helper->process = started.hProcess;
    helper->side = Side{block,
                        &block->to_helper,
                        &block->to_parent,
                        &block->parent_sleeps,
                        &block->helper_sleeps,
                        parent_wake,
                        helper_wake,
                        started.hProcess};
    std::lock_guard<std::mutex> hold(helpers_lock);
    running_blocks.push_back(block);
    if (stop_requested())
        block->stop.store(1);
    return helper;
}

bool helper_send(HelperChannel* helper, const std::string& message) {
    return send_message(helper->side, message);
}

bool helper_receive(HelperChannel* helper, std::string* message) {
    return receive_message(helper->side, message);
}

void helper_release(HelperChannel* helper) {
    {
        std::lock_guard<std::mutex> hold(helpers_lock);
        for (auto it = running_blocks.begin(); it != running_blocks.end(); ++it) {
            if (*it == helper->block) {
                running_blocks.erase(it);
                break;
            }
        }
    }
    WaitForSingleObject(helper->process, INFINITE);
    CloseHandle(helper->process);
    CloseHandle(helper->side.own_wake);
    CloseHandle(helper->side.other_wake);
    UnmapViewOfFile(helper->block);
    CloseHandle(helper->mapping);
    delete helper;
}

// A block is only taken for what it says it is: a name that a user set by
// hand opens nothing, or nothing marked, and the program runs as usual.
bool helper_attach() {
    wchar_t name[128];
    const DWORD length = GetEnvironmentVariableW(HELPER_VARIABLE, name, 128);
    if (length == 0 || length >= 128)
        return false;
    SetEnvironmentVariableW(HELPER_VARIABLE, nullptr);
    HANDLE mapping = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, name);
    if (mapping == nullptr)
        return false;
    void* view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(SharedBlock));
    CloseHandle(mapping);
    if (view == nullptr)
        return false;
    SharedBlock* block = static_cast<SharedBlock*>(view);
    if (block->mark != BLOCK_MARK) {
        UnmapViewOfFile(view);
        return false;
    }
    parent_side = Side{block,
                       &block->to_parent,
                       &block->to_helper,
                       &block->helper_sleeps,
                       &block->parent_sleeps,
                       handle_value(block->helper_wake),
                       handle_value(block->parent_wake),
                       handle_value(block->parent)};
    return true;
}

bool parent_receive(std::string* message) {
    return receive_message(parent_side, message);
}

void parent_send(const std::string& message) {
    send_message(parent_side, message);
}

void helpers_pass_stop() {
    std::lock_guard<std::mutex> hold(helpers_lock);
    for (SharedBlock* block : running_blocks)
        block->stop.store(1);
}

bool parent_asked_stop() {
    return parent_side.block != nullptr && parent_side.block->stop.load() != 0;
}
