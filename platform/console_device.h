// What each host gives the shared console buffering of console.cc.
#pragma once

#include <cstddef>

// True when standard output is an interactive console now. A host whose
// standard output can change under it flushes (console_flush) before it
// answers for the new one.
bool host_console_interactive();

// Writes the bytes to standard output; a failing console just ends the write.
void host_console_write(const char* bytes, std::size_t length);
