// Console output shared by both hosts: at once on an interactive console, in
// whole blocks when redirected, so that a file receives few large writes.
#include <algorithm>
#include <cstring>

#include "platform/console_device.h"
#include "platform/platform.h"

std::string* console_capture = nullptr;

namespace {

constexpr std::size_t CONSOLE_BLOCK = 4096;

char console_block[CONSOLE_BLOCK];
std::size_t console_used = 0;

void flush_block() {
    host_console_write(console_block, console_used);
    console_used = 0;
}

}  // namespace

void console_bytes(const char* bytes, std::size_t length) {
    if (console_capture != nullptr) {
        console_capture->append(bytes, length);
        return;
    }
    if (host_console_interactive()) {
        host_console_write(bytes, length);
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

void console_flush() {
    if (console_used > 0)
        flush_block();
}
