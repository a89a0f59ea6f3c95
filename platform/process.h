// The process: its start and end, its command line, a request to stop it,
// the worker threads and the working space of their stacks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/argument.h"

// Called first thing in main: opens the missing standard streams (below),
// records where the stack starts, sets up the console and the signals a
// copy tool must not die of.
void platform_init();
// Standard input, output or error that the process was started without
// (closed, as a cron job or a service may start it; on Win32 a handle
// missing or no longer valid) would be taken by the first file opened,
// and the console would write its lines into a copy: each is opened on the
// null device. platform_init does it before anything else is opened.
void open_missing_standard_streams();

// The command line as the program's logic sees it.
struct ProgramCommandLine {
    // Argument 0 is the full path of the program's file. On Win32 every
    // other argument is ARG_WORDS, as the runtime split it; on POSIX each is
    // presented in the program's conventions (present_arguments in
    // posix_conventions.h).
    std::vector<ProgramArgument> arguments;
    // POSIX: the last "--jobs=N" word before any "--", taken out of the
    // arguments since the parser has no such word; empty otherwise.
    std::string jobs_word;
};
ProgramCommandLine program_arguments(int argc, char** argv);

// Flushes the console and ends the process: only main and the help screen
// end it.
[[noreturn]] void process_exit(int status);

// The processors online now; at least 1.
int online_processors();

// How many more files the process may open before the system refuses
// (POSIX: the open-file limit less the descriptors open now); a large
// number where there is no such limit.
int open_file_room();

// The words by which the user asked for a number of workers, for the
// driver to read and, when wrong, to name: the command line's jobs_word,
// else "MIRVEL_JOBS=N" from the environment; empty when neither is given.
std::string jobs_request(const ProgramCommandLine& command_line);

// --- worker threads --------------------------------------------------------

// A worker thread runs `body(argument)` on a stack of its own, of the size
// the chunk loop measures on the main thread (work_space_free), so that a
// copy takes the same chunks on any thread.
struct WorkerThread {
    void* state;
};
[[nodiscard]] bool worker_start(void (*body)(void*), void* argument, WorkerThread* thread);
// Waits for the thread's end and releases it.
void worker_join(WorkerThread* thread);
// Tells the processor that the thread waits in a loop for another one (a
// lock held for a moment), without giving up its turn.
void worker_pause();

// --- interruption ------------------------------------------------------------
// A request to stop the run (POSIX: SIGINT, SIGHUP or SIGTERM, unless the
// process was started with that signal ignored; Win32: Ctrl-C, Ctrl-Break,
// the console being closed, the system shutting down) is only recorded when
// it comes, by the handler platform_init installs. The logic asks at the
// points where it can stop without leaving a file half written and ends the
// run; main then ends the process with process_end_interrupted.
bool stop_requested();
// Once a stop is requested, a thread that waits for the others calls this
// now and then: a thread held in a write to the console that takes nothing
// is made to see the stop (POSIX: the signal is sent on to it, in case it
// came just before the write began; Win32: nothing to do, every write to
// the console waits together with the stop already).
void stop_reach_writers();
// Said between two chunks of a file, where a copy may stop, just before the
// copy asks stop_requested. Nothing happens there on either host: it is the
// point where a test program holds a copy in its middle.
void between_chunks();
// Flushes the console and ends the process as the request would have: on
// POSIX the signal's default action is restored and the signal raised again,
// so that the shell sees a command killed by it (status 130 for Ctrl-C); on
// Win32 the status is 2.
[[noreturn]] void process_end_interrupted();

// --- working space -------------------------------------------------------------

// The free working space for the chunk buffers: on Win32 the free part of the
// thread's 1 MiB stack; on POSIX, where the stack is larger, a budget of
// 1 MiB, never more than the stack really has left, in whole 16 KiB steps.
std::uint32_t work_space_free();
// A worker thread's stack is not the walk's: the walk measures this figure
// where it hands a file out, and the file's transfer takes its chunks from
// that figure on whatever thread does it.
