// What tests reach below the platform's interface: calls made to fail, the
// probes they pin, a stop request and the console's output captured. The
// program's logic never includes this header; the platform's
// implementations ask it at each operation.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

// --- probes ----------------------------------------------------------------------
// Each host's answer goes through a probe that tests replace to pin it.

// Whether the host's own copy is worth asking for (file_copy_chunk).
extern bool (*kernel_copy_probe)(FileHandle destination);
// What volume_facts answers.
extern VolumeFacts (*volume_facts_probe)(const char* directory);
// The figure work_space_free starts from.
extern std::uint32_t (*work_space_probe)();

// --- stop requests and the console -----------------------------------------------

// A request delivered through the very handler the system calls (POSIX:
// SIGINT raised; Win32: the handler called with Ctrl-C), and the recorded
// request forgotten again.
void simulate_stop_request();
void forget_stop_request();

// While set, console output is appended here (after the host's
// conversions) instead of being written.
extern std::string* console_capture;

// --- fault injection -------------------------------------------------------------
// Tests make a chosen call fail: every platform operation asks injected_fault
// first and, when it answers an error, fails with it without touching the
// system. Shared by both hosts (fault.cc).

enum PlatformCall {
    CALL_OPEN_READ,
    CALL_OPEN_WRITE,
    CALL_READ,
    CALL_WRITE,
    CALL_CLOSE,
    CALL_GET_TIME,
    CALL_SET_TIME,
    CALL_SET_ATTRIBUTES,
    CALL_SEARCH,
    CALL_MKDIR,
    CALL_FLUSH,
    CALL_READ_BACK,    // the way past the cache is refused: the open goes on, buffered
    CALL_KERNEL_COPY,  // POSIX: the kernel's copy of a range; failing, it falls back
    CALL_COUNT
};

// Not an error: a CALL_WRITE given this writes its bytes with the first one
// changed and reports success, as a medium that garbles data would.
constexpr int FAULT_CORRUPT_DATA = -1;
// Not an error either: the call is made as usual, but a stop is requested
// (simulate_stop_request) as it begins, as if the user pressed Ctrl-C then.
constexpr int FAULT_STOP_REQUEST = -2;
// Nor this: a CALL_SET_TIME given it reports success and changes nothing,
// as drivers do that drop a time they cannot keep.
constexpr int FAULT_NO_EFFECT = -3;

// The RT_* error this call must fail with, or 0 to go on.
int injected_fault(PlatformCall call);
// What a write given FAULT_CORRUPT_DATA writes instead of `size` bytes.
std::string garbled_copy(const void* buffer, std::uint32_t size);
// The `nth` such call from now on (1 = the next one) fails with `error`,
// and so do the `times` - 1 calls right after it.
void inject_fault(PlatformCall call, int nth, int error, int times = 1);
// From now on every read the system is asked for gives at most `most`
// bytes, as network and FUSE file systems may; 0 lifts the limit.
void inject_short_reads(std::uint32_t most);
// `size`, cut to the injected limit.
std::uint32_t injected_read_size(std::uint32_t size);
// Called with the path just before a file is created for writing, and with
// a copy's final name just before the copy takes it: a test makes a file
// appear there at the worst moment. Null when unused.
extern void (*before_create_hook)(const char* path);
// Lifts every fault, the read limit and the hook.
void clear_faults();
