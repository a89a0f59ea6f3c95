// Console output shared by both hosts: at once on an interactive console, in
// whole blocks when redirected, so that a file receives few large writes.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>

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

}  // namespace

OutputHold::OutputHold(Output* output) : held_output(output) {
    while (output->busy.test_and_set(std::memory_order_acquire))
        std::this_thread::yield();
}

OutputHold::~OutputHold() {
    held_output->busy.clear(std::memory_order_release);
}

void output_keep_shown(Output* output, const char* bytes, std::size_t length) {
    if (output->shown == nullptr)
        output->shown.reset(new OutputShown);
    output->shown->bytes.append(bytes, length);
}

void console_bytes(Output* output, const char* bytes, std::size_t length) {
    if (output == nullptr) {
        console_write_now(bytes, length);
        return;
    }
    OutputHold hold(output);
    if (output->repeating) {
        OutputShown& shown = *output->shown;
        std::size_t same = 0;
        while (same < length && shown.passed < shown.bytes.size() &&
               bytes[same] == shown.bytes[shown.passed]) {
            ++same;
            ++shown.passed;
        }
        bytes += same;
        length -= same;
        // Once it goes another way, everything it writes is new.
        if (length > 0)
            output->repeating = false;
    }
    if (length == 0)
        return;
    if (output->live) {
        console_write_now(bytes, length);
        if (output->keep_shown)
            output_keep_shown(output, bytes, length);
    } else {
        output->held.append(bytes, length);
    }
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

void console_bytes(Output* output, const char* bytes) {
    console_bytes(output, bytes, std::strlen(bytes));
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
