// The console on POSIX hosts: standard output, written so that a stop
// request always ends a wait for it, and the texts the program shows there
// in UTF-8.
#include "platform/console.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <string>

#include "platform/host-posix.h"
#include "platform/posix_conventions.h"
#include "platform/process.h"
#include "platform/system_calls.h"

namespace {

bool console_is_terminal = false;
bool console_known = false;
// Standard output is a pipe or a socket, where a write waits for its reader
// to make room.
bool console_is_pipe = false;
// Output dropped after a stop: nothing more is written.
bool console_dropped = false;
// How long output may wait for room once a stop is requested.
constexpr int STOP_OUTPUT_WAIT_MS = 100;
// The thread in a write to a terminal, for a stop to reach it: the signal
// comes to any one thread, and a terminal that takes nothing (Ctrl-S, a pty
// nobody reads) holds the write until a signal interrupts it. Lock-free, so
// that the signal handler may read it.
std::atomic<pthread_t> terminal_writer{pthread_t()};
std::atomic<bool> terminal_writing{false};
static_assert(std::atomic<pthread_t>::is_always_lock_free, "a handler reads it");
static_assert(std::atomic<bool>::is_always_lock_free, "a handler reads it");

void look_at_console() {
    if (console_known)
        return;
    console_is_terminal = isatty(STDOUT_FILENO) != 0;
    struct stat status;
    console_is_pipe = fstat(STDOUT_FILENO, &status) == 0 &&
                      (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode));
    console_known = true;
}

// Waits until standard output has room, looking for a stop request every
// STOP_OUTPUT_WAIT_MS (the signal may come to another thread): once one
// came, the output gets that long more, then it is dropped for good. True
// when a write may go.
bool console_has_room() {
    if (console_dropped)
        return false;
    pollfd wait = {STDOUT_FILENO, POLLOUT, 0};
    for (;;) {
        const bool stopping = stop_requested();
        const int ready = poll(&wait, 1, STOP_OUTPUT_WAIT_MS);
        if (ready < 0 && errno == EINTR)
            continue;
        // Room, or an error that the write itself will meet.
        if (ready != 0)
            return true;
        if (stopping) {
            console_dropped = true;
            return false;
        }
    }
}

}  // namespace

void console_resume_output() {
    console_dropped = false;
}

// Called by the stop handler, on whatever thread the signal came to, and
// again by a thread that waits for the run to end: the signal goes on to
// the thread held in a terminal write, whose write then ends (no
// SA_RESTART).
void console_reach_writer(int signal_number) {
    if (!terminal_writing.load())
        return;
    const pthread_t writer = terminal_writer.load();
    if (!pthread_equal(writer, pthread_self()))
        pthread_kill(writer, signal_number);
}

bool host::console_interactive() {
    look_at_console();
    return console_is_terminal;
}

// A console that fails is not worth dying for: errors other than an
// interruption end the write silently. Into a pipe a write waits here for
// room instead, for as much as fits at once (a pipe takes PIPE_BUF bytes
// whole), so that a stop request always ends the wait. A terminal is
// written at once (a wait there for every line would cost a fifth of the
// time of a run of small files): one that is held (Ctrl-S) keeps the write
// until the stop signal reaches the writing thread (console_reach_writer),
// and its output then goes.
void host::console_write(const char* bytes, std::size_t length) {
    look_at_console();
    while (length > 0) {
        // Once a stop is asked, a terminal too gets its write only when it
        // has room: the stop has already passed the writer by.
        const bool waits = console_is_pipe || (console_is_terminal && stop_requested());
        if (console_dropped || (waits && !console_has_room()))
            return;
        const std::size_t piece = console_is_pipe ? std::min<std::size_t>(length, PIPE_BUF)
                                                  : length;
        if (console_is_terminal) {
            terminal_writer.store(pthread_self());
            terminal_writing.store(true);
        }
        const ssize_t done = ::write(STDOUT_FILENO, bytes, piece);
        terminal_writing.store(false);
        if (done < 0 && errno == EINTR && stop_requested()) {
            console_dropped = true;
            return;
        }
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return;
        bytes += done;
        length -= static_cast<std::size_t>(done);
    }
}

void console_text(Output* output, const char* dos_text) {
    const std::string utf8 = utf8_from_dos(dos_text);
    console_bytes(output, utf8.data(), utf8.size());
}

// The POSIX forms, one line each, so that a form is added as one line.
// DOS code page: \202 e acute, \205 a grave.
static const char HOST_HELP_FRENCH[] =
    "\n"
    "Sous Linux:\n"
    "-s -c -z -r -v -d -t -e -h: les options /S /C /Z /R /V /D /T /E /H, \205 grouper (-sv)\n"
    "--help: affiche cet \202cran d'aide\n"
    "--version: affiche la version du programme\n"
    "--jobs=N: N fichiers \205 la fois, de 1 \205 64 (ou MIRVEL_JOBS=N)\n"
    "--: les arguments suivants sont des chemins\n";
static const char HOST_HELP_ENGLISH[] =
    "\n"
    "On Linux:\n"
    "-s -c -z -r -v -d -t -e -h: the options /S /C /Z /R /V /D /T /E /H, grouped at will (-sv)\n"
    "--help: print this help screen\n"
    "--version: print the program's version\n"
    "--jobs=N: N files at a time, 1 to 64 (or MIRVEL_JOBS=N)\n"
    "--: the arguments after it are paths\n";

const char* host_help_text(bool english) {
    return english ? HOST_HELP_ENGLISH : HOST_HELP_FRENCH;
}

void console_path(Output* output, const char* path) {
    const std::string shown = host_path(path);
    console_bytes(output, shown.data(), shown.size());
}
