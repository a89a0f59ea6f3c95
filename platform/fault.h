// What tests reach below the platform's interface: calls made to fail and
// a stop request. The program's logic never
// includes this header. Faults come from a layer that the tests put in
// front of the host's table of system calls (system_calls.h); the host's
// own code knows nothing of it. The host's answers about its surroundings
// (the kernel's copy, the volume, the working space) are pinned, and a copy
// is held between two of its chunks, by setting the table's entries
// themselves.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/system_calls.h"

// --- stop requests ------------------------------------------------------------------

// A request delivered through the very handler the system calls (POSIX:
// SIGINT raised; Win32: the handler called with Ctrl-C), and the recorded
// request forgotten again.
void simulate_stop_request();
void forget_stop_request();

// --- fault injection -------------------------------------------------------------

// Puts the fault layer in front of the host's calls, before any test runs.
// With no fault armed, every call passes straight through.
void install_fault_layer();

enum PlatformCall {
    CALL_OPEN_READ,   // a file opened for reading, also to be read back
    CALL_OPEN_WRITE,  // a copy made, to be written aside
    CALL_READ,
    CALL_WRITE,     // also the length given at the end of a copy with holes
    CALL_CLOSE,     // also the close of a complete copy as it is named
    CALL_GET_TIME,  // the time an open learns: failing, it is not known
    CALL_SET_TIME,
    CALL_SET_ATTRIBUTES,
    CALL_SEARCH,
    CALL_MKDIR,
    CALL_FLUSH,
    CALL_READ_BACK,    // the way past the cache is refused: the open goes on, buffered
    CALL_KERNEL_COPY,  // POSIX: the kernel's copy of a range; failing, it falls back
    CALL_NAME,         // a name taken (rename, link), about the name it takes
    CALL_UNLINK,
    CALL_LIST,       // one entry of a listing (readdir, FindNextFileW), about its search
    CALL_CLONE,      // POSIX: the source's blocks shared whole (FICLONE)
    CALL_SEEK_DATA,  // POSIX: where data and holes lie (SEEK_DATA, SEEK_HOLE)
    CALL_ADVISE,     // a hint about reading (posix_fadvise)
    CALL_FLUSH_DIRECTORY,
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

// The `nth` such call from now on (1 = the next one) fails with `error`,
// and so do the `times` - 1 calls right after it. One rule a kind of call:
// a new one replaces the last.
void inject_fault(PlatformCall call, int nth, int error, int times = 1);
// The same, counting only the calls about one file: the one whose path, in
// the program's form, ends in `path` ("SRC\B.TXT", "DST\SUB"). A call on
// an open file is about the path it was opened by (for a copy written
// aside, its final name), so that a count names one file whichever worker
// copies it. A search is about its directory and pattern ("SRC\*.*").
void inject_fault_at(const char* path, PlatformCall call, int nth, int error, int times = 1);
// Takes one step of the call's count, as a call would, and answers what
// that call would meet: a test asks whether a rule was reached.
int injected_fault(PlatformCall call);
// From now on every read the system is asked for gives at most `most`
// bytes, as network and FUSE file systems may; 0 lifts the limit.
void inject_short_reads(std::uint32_t most);
// Called with a copy's final name just before the copy takes it: a test
// makes a file appear there at the worst moment. Null when unused.
extern void (*before_create_hook)(const char* path);
// From now on the calls that flush and name copies are written down in
// order, each as "flush PATH", "name PATH" or "flush directory PATH" (paths
// in the program's form); taking the log ends it.
void start_call_log();
std::vector<std::string> take_call_log();
// Lifts every fault, the read limit and the hook.
void clear_faults();
