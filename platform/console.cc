// Console output shared by both hosts: at once on an interactive console, in
// whole blocks when redirected, so that a file receives few large writes.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/console.h"
#include "platform/system_calls.h"

namespace {

constexpr std::size_t CONSOLE_BLOCK = 4096;

char console_block[CONSOLE_BLOCK];
std::size_t console_used = 0;
// The block, for threads that write or flush side by side;
// recursive, since a host may flush while it answers for its console.
std::recursive_mutex console_lock;

void flush_block() {
    system_calls.console_write(console_block, console_used);
    console_used = 0;
}

// The calling thread's sink, while it has one. Per thread, so that every
// printer (report_status, the progress and numbered lines) keeps its plain
// form, text and path, and still each worker's lines stay together and come
// out in walk order: the pool sets a worker's sink around each file it does.
thread_local ConsoleSink thread_sink = nullptr;
thread_local void* thread_sink_owner = nullptr;

}  // namespace

void console_set_thread_sink(ConsoleSink sink, void* owner) {
    thread_sink = sink;
    thread_sink_owner = owner;
}

void console_bytes(const char* bytes, std::size_t length) {
    if (thread_sink != nullptr) {
        thread_sink(thread_sink_owner, bytes, length);
        return;
    }
    console_write_now(bytes, length);
}

void console_write_now(const char* bytes, std::size_t length) {
    std::lock_guard<std::recursive_mutex> hold(console_lock);
    if (system_calls.console_interactive()) {
        system_calls.console_write(bytes, length);
        return;
    }
    while (length > 0) {
        const std::size_t piece = std::min(length, CONSOLE_BLOCK - console_used);
        std::memcpy(console_block + console_used, bytes, piece);
        console_used += piece;
        bytes += piece;
        length -= piece;
        if (console_used == CONSOLE_BLOCK)
            flush_block();
    }
}

void console_bytes(const char* bytes) {
    console_bytes(bytes, std::strlen(bytes));
}

bool console_is_interactive() {
    std::lock_guard<std::recursive_mutex> hold(console_lock);
    return system_calls.console_interactive();
}

void console_flush() {
    std::lock_guard<std::recursive_mutex> hold(console_lock);
    if (console_used > 0)
        flush_block();
}
