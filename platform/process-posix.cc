// The process on POSIX hosts: its start and end, the command line, the
// stop signals, the worker threads and the measure of the stack that the
// chunk buffers take (the work_space entry of the table of system calls).
#include "platform/process.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "platform/console.h"
#include "platform/host-posix.h"
#include "platform/posix_conventions.h"

namespace {

// --- the stack -----------------------------------------------------------

constexpr std::uintptr_t WORK_SPACE_BUDGET = std::uintptr_t{1024} * 1024;
constexpr std::uintptr_t WORK_SPACE_STEP = 16 * 1024 - 1;

std::uintptr_t stack_top = 0;      // platform_init's frame, where the main stack was measured
std::uintptr_t stack_floor = 0;    // lowest address the main stack may reach
std::uintptr_t stack_ceiling = 0;  // highest address of the main stack

struct StackBounds {
    std::uintptr_t floor;
    std::uintptr_t ceiling;
};

// The calling thread's stack; false when the system does not say.
bool thread_stack_bounds(StackBounds* bounds) {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0)
        return false;
    void* address = nullptr;
    std::size_t size = 0;
    const int failed = pthread_attr_getstack(&attributes, &address, &size);
    pthread_attr_destroy(&attributes);
    if (failed)
        return false;
    bounds->floor = reinterpret_cast<std::uintptr_t>(address);
    bounds->ceiling = bounds->floor + size;
    return true;
}

// Without thread attributes the stack limit, counted from our recorded top,
// is the best estimate; the chunk loop's reserve covers what lies above.
StackBounds rlimit_stack_bounds(std::uintptr_t top) {
    rlimit limit;
    std::uintptr_t depth = WORK_SPACE_BUDGET;
    if (getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        depth = static_cast<std::uintptr_t>(limit.rlim_cur);
    return StackBounds{top > depth ? top - depth : 0, UINTPTR_MAX};
}

void record_main_stack(std::uintptr_t top) {
    StackBounds bounds;
    if (!thread_stack_bounds(&bounds) || top <= bounds.floor || top > bounds.ceiling)
        bounds = rlimit_stack_bounds(top);
    stack_top = top;
    stack_floor = bounds.floor;
    stack_ceiling = bounds.ceiling;
}

// --- interruption ------------------------------------------------------------

const int STOP_SIGNALS[] = {SIGINT, SIGHUP, SIGTERM};

// The last stop signal received, 0 for none. Atomic, and free of locks so
// that the handler may store it, for the workers that read it.
std::atomic<int> stop_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "a handler may store it");

// All a handler may safely do: the run stops at its next safe point.
// The thread held in a terminal write, if any, is sent the signal too.
void record_stop_signal(int signal_number) {
    const int saved_errno = errno;
    stop_signal.store(signal_number, std::memory_order_relaxed);
    console_reach_writer(signal_number);
    errno = saved_errno;
}

// A signal that the process was started with ignored (nohup, a background
// job of a script) stays ignored. A write the signal interrupts is not made
// again (no SA_RESTART): a stop must end the run whatever the output does.
void catch_stop_signals() {
    for (const int signal_number : STOP_SIGNALS) {
        struct sigaction current;
        if (sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN)
            continue;
        struct sigaction action = {};
        action.sa_handler = record_stop_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        sigaction(signal_number, &action, nullptr);
    }
}

// --- the worker count asked for ---------------------------------------------

bool is_jobs_argument(const char* argument) {
    return std::strncmp(argument, "--jobs=", 7) == 0;
}

// True when an argument before `argv[index]` is "--": the rest are paths.
bool ends_options_before(char** argv, int index) {
    for (int i = 1; i < index; ++i) {
        if (std::strcmp(argv[i], "--") == 0)
            return true;
    }
    return false;
}

// --- worker threads ------------------------------------------------------------

// The budget and room above it for the frames of the job and the transfer,
// and for the thread-local storage that the C library keeps at the top of a
// thread's stack (large under the sanitizers). Only the pages used count.
constexpr std::size_t WORKER_STACK = 4 * WORK_SPACE_BUDGET;

struct WorkerState {
    pthread_t thread;
    void (*body)(void*);
    void* argument;
};

void* run_worker(void* state) {
    WorkerState* worker = static_cast<WorkerState*>(state);
    worker->body(worker->argument);
    return nullptr;
}

void flush_at_exit() {
    console_flush();
}

}  // namespace

void open_missing_standard_streams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        const int null_device = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        // The lowest free descriptor is the closed one; anything else (no
        // /dev/null at all) is closed again, and the stream stays closed.
        if (null_device >= 0 && null_device != fd)
            (void)::close(null_device);
    }
}

// The real measure: the whole budget, bounded by what the stack itself has
// left below us. What the walk and the job use above the chunk buffers is
// small and is not taken off, so a copy gets chunks of exactly 512 KiB.
std::uint32_t host::work_space() {
    volatile char here = 0;
    const std::uintptr_t position = reinterpret_cast<std::uintptr_t>(&here);
    StackBounds bounds = {stack_floor, stack_ceiling};
    if (stack_top == 0 || position <= bounds.floor || position > bounds.ceiling) {
        // Not on the stack platform_init saw (another thread): measure this
        // one, once, since asking costs a system call.
        thread_local StackBounds own = {0, 0};
        if (own.ceiling == 0 && !thread_stack_bounds(&own))
            return 0;
        bounds = own;
        if (position <= bounds.floor || position > bounds.ceiling)
            return 0;
    }
    const std::uintptr_t real = position - bounds.floor;
    // Whole 16 KiB steps, so that every chunk is a whole number of pages and
    // each read and write of a copy starts on a page boundary of the file.
    return static_cast<std::uint32_t>(std::min(WORK_SPACE_BUDGET, real) & ~WORK_SPACE_STEP);
}

// --- process ---------------------------------------------------------------

void platform_init() {
    open_missing_standard_streams();
    // The first call is the outermost frame; later ones must not move the top.
    if (stack_top == 0) {
        record_main_stack(reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)));
        std::atexit(flush_at_exit);
    }
    // A closed pipe or a file size limit must become a write error.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    catch_stop_signals();
    // The zone is read here once; the time conversions rely on it.
    tzset();
#ifdef M_ARENA_MAX
    // Workers allocate a few small blocks a file, mostly freed by another
    // thread: with a heap a thread each, the pages they spread over added a
    // mebibyte or two on large trees, and two heaps are no slower.
    mallopt(M_ARENA_MAX, 2);
#endif
}

ProgramCommandLine program_arguments(int argc, char** argv) {
    char own_file[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", own_file, sizeof own_file - 1);
    if (length > 0) {
        own_file[length] = '\0';
    } else {
        const char* fallback = argc > 0 ? argv[0] : "";
        std::strncpy(own_file, fallback, sizeof own_file - 1);
        own_file[sizeof own_file - 1] = '\0';
    }
    const std::string program = from_host_path(own_file);
    ProgramCommandLine command_line;
    command_line.arguments.push_back(ProgramArgument{ARG_WORDS, program, program});
    std::vector<std::string> given;
    for (int i = 1; i < argc; ++i) {
        // Up to the end of the options, --jobs=N is taken here.
        if (is_jobs_argument(argv[i]) && !ends_options_before(argv, i))
            command_line.jobs_word = argv[i];
        else
            given.emplace_back(argv[i]);
    }
    for (ProgramArgument& argument : present_arguments(given))
        command_line.arguments.push_back(std::move(argument));
    return command_line;
}

int online_processors() {
    const long count = sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? static_cast<int>(std::min(count, 4096L)) : 1;
}

// The descriptors open now are counted with one poll() over the lowest
// ones, which marks each closed one invalid; past the first 4096 the limit
// is far enough for any worker count.
int open_file_room() {
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur > static_cast<rlim_t>(INT_MAX))
        return INT_MAX;
    const std::size_t probed = std::min<std::size_t>(limit.rlim_cur, 4096);
    std::vector<pollfd> probes(probed);
    for (std::size_t fd = 0; fd < probed; ++fd)
        probes[fd] = pollfd{static_cast<int>(fd), 0, 0};
    int open_now = 0;
    if (poll(probes.data(), probes.size(), 0) >= 0) {
        for (const pollfd& probe : probes)
            open_now += (probe.revents & POLLNVAL) == 0 ? 1 : 0;
    }
    return std::max(0, static_cast<int>(limit.rlim_cur) - open_now);
}

std::string jobs_request(const ProgramCommandLine& command_line) {
    if (!command_line.jobs_word.empty())
        return command_line.jobs_word;
    const char* value = std::getenv("MIRVEL_JOBS");
    return value != nullptr ? std::string("MIRVEL_JOBS=") + value : std::string();
}

bool worker_start(void (*body)(void*), void* argument, WorkerThread* thread) {
    WorkerState* state = new WorkerState{pthread_t(), body, argument};
    pthread_attr_t attributes;
    bool started = pthread_attr_init(&attributes) == 0;
    if (started) {
        started = pthread_attr_setstacksize(&attributes, WORKER_STACK) == 0 &&
                  pthread_create(&state->thread, &attributes, run_worker, state) == 0;
        pthread_attr_destroy(&attributes);
    }
    if (!started) {
        delete state;
        return false;
    }
    thread->state = state;
    return true;
}

void worker_join(WorkerThread* thread) {
    WorkerState* state = static_cast<WorkerState*>(thread->state);
    pthread_join(state->thread, nullptr);
    delete state;
    thread->state = nullptr;
}

void worker_pause() {
#if defined(__i386__) || defined(__x86_64__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

void process_exit(int status) {
    console_flush();
    std::exit(status);
}

bool stop_requested() {
    return stop_signal.load(std::memory_order_relaxed) != 0;
}

void stop_reach_writers() {
    const int signal_number = stop_signal.load(std::memory_order_relaxed);
    if (signal_number != 0)
        console_reach_writer(signal_number);
}

void process_end_interrupted() {
    console_flush();
    const int signal_number = stop_signal.load(std::memory_order_relaxed);
    if (signal_number == 0)
        std::exit(2);
    signal(signal_number, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal_number);
    // Not reached: the default action of each stop signal ends the process.
    _exit(128 + signal_number);
}

void forget_stop() {
    stop_signal.store(0, std::memory_order_relaxed);
    console_resume_output();
}
