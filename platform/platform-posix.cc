// The platform layer for POSIX hosts (Linux). Paths arrive with "\" and
// leave for the system with "/", and a "\" inside a name travels in the
// program's paths as "/" (posix_conventions.h); host errors are mapped onto the C runtime
// numbers by meaning; attributes and FAT times are emulated from stat.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <malloc.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include "platform/console_device.h"
#include "platform/fault.h"
#include "platform/platform.h"
#include "platform/posix_conventions.h"
#include "platform/temporary_name.h"
#include "platform/wildcard.h"

// Host error to runtime error number. Not static: the unit tests check the
// whole table, including errors they cannot provoke for real.
int rt_error_from_errno(int host_error) {
    switch (host_error) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
    case ESTALE:
        return RT_NOT_FOUND;
    case ENAMETOOLONG:
        return RT_PATH_TOO_LONG;
    // Refusals: a running program, a busy device, a lease another process
    // holds.
    case EACCES:
    case EPERM:
    case EISDIR:
    case ENXIO:
    case ETXTBSY:
    case EBUSY:
    case EWOULDBLOCK:
    case ENOTEMPTY:
        return RT_ACCESS;
    case ENODEV:
    case ENOMEDIUM:
    case EOPNOTSUPP:
        return RT_INVALID_DRIVE;
    case EIO:
        return RT_IO_ERROR;
    case EROFS:
        return RT_READ_ONLY_FS;
    case ENOSPC:
    case EDQUOT:
        return RT_NO_SPACE;
    case EFBIG:
        return RT_FILE_TOO_LARGE;
    case EMFILE:
        return RT_TOO_MANY_OPEN;
    case ENFILE:
        return RT_TABLE_FULL;
    case EEXIST:
        return RT_EXISTS;
    // Only a name gives it: bytes the file system cannot store as one (not
    // UTF-8 onto exFAT or FAT).
    case EILSEQ:
        return RT_NAME_REFUSED;
    default:
        return RT_OTHER;
    }
}

namespace {

int last_error() {
    return rt_error_from_errno(errno);
}

// --- process state -----------------------------------------------------------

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

// The real measure: the whole budget, bounded by what the stack itself has
// left below us. What the walk and the job use above the chunk buffers is
// small and is not taken off, so a copy gets chunks of exactly 512 KiB.
std::uint32_t measure_work_space() {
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

// --- volumes -------------------------------------------------------------------

// statfs magic numbers of the file systems known to keep every time set and
// to number their files for good.
constexpr long EXT_MAGIC = 0xEF53;  // ext2, ext3 and ext4
constexpr long XFS_MAGIC = 0x58465342;
constexpr long BTRFS_MAGIC = 0x9123683E;
constexpr long TMPFS_MAGIC = 0x01021994;
constexpr long MSDOS_MAGIC = 0x4D44;  // the kernel's FAT driver
constexpr std::int64_t FAT_MAX_FILE_SIZE = 0xFFFFFFFFLL;

// Measured on ext4 with a file of 1 GiB: the kernel's copy, one call a
// chunk, took 1.13 times what read and write took with the same chunks.
bool kernel_copy_pays(FileHandle destination) {
    struct statfs status;
    if (fstatfs(static_cast<int>(destination), &status) != 0)
        return true;
    const long type = static_cast<long>(status.f_type);
    return type != EXT_MAGIC && type != TMPFS_MAGIC;
}

VolumeFacts look_up_volume(const char* directory) {
    VolumeFacts facts = {false, -1};
    struct statfs status;
    const std::string host = directory[0] == '\0' ? "." : host_path(directory);
    if (statfs(host.c_str(), &status) != 0)
        return facts;
    const long type = static_cast<long>(status.f_type);
    facts.local = type == EXT_MAGIC || type == XFS_MAGIC || type == BTRFS_MAGIC ||
                  type == TMPFS_MAGIC;
    if (type == MSDOS_MAGIC)
        facts.max_file_size = FAT_MAX_FILE_SIZE;
    return facts;
}

// --- interruption ------------------------------------------------------------

const int STOP_SIGNALS[] = {SIGINT, SIGHUP, SIGTERM};

// The last stop signal received, 0 for none. Atomic, and free of locks so
// that the handler may store it, for the workers that read it.
std::atomic<int> stop_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "a handler may store it");

// All a handler may safely do: the run stops at its next safe point.
void record_stop_signal(int signal_number) {
    stop_signal.store(signal_number, std::memory_order_relaxed);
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

// --- console ---------------------------------------------------------------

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

bool console_is_terminal = false;
bool console_known = false;
// Standard output is a pipe or a socket, where a write waits for its reader
// to make room.
bool console_is_pipe = false;
// Output dropped after a stop: nothing more is written.
bool console_dropped = false;
// How long output may wait for room once a stop is requested.
constexpr int STOP_OUTPUT_WAIT_MS = 100;

void flush_at_exit() {
    console_flush();
}

// --- files -------------------------------------------------------------------

int descriptor(FileHandle file) {
    return static_cast<int>(file);
}

// Below this a file is read in one or two calls and the hint costs more
// than it gives.
constexpr off_t SEQUENTIAL_HINT_SIZE = off_t{1} << 20;

// The new file's permission bits: the model's, and always writable by its
// owner so that the next run can replace it.
mode_t new_file_mode(const FileFacts* model) {
    if (model == nullptr)
        return 0666;
    return static_cast<mode_t>(model->permissions & 0777) | S_IWUSR;
}

bool is_same_identity(const FileFacts& facts, const struct stat& status) {
    return facts.volume == static_cast<std::uint64_t>(status.st_dev) &&
           facts.index == static_cast<std::uint64_t>(status.st_ino);
}

// Our opens set no other status flag, so clearing them all clears just this.
bool clear_nonblocking(int fd) {
    return fcntl(fd, F_SETFL, 0) == 0;
}

bool is_symbolic_link(const char* path) {
    struct stat status;
    return lstat(path, &status) == 0 && S_ISLNK(status.st_mode);
}

PathKind host_kind(const char* host) {
    struct stat status;
    if (lstat(host, &status) != 0)
        return PATH_MISSING;
    if (S_ISREG(status.st_mode))
        return PATH_REGULAR;
    if (S_ISDIR(status.st_mode))
        return PATH_DIRECTORY;
    return S_ISLNK(status.st_mode) ? PATH_LINK : PATH_SPECIAL;
}

bool same_letters(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        const char x = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a - 'A' + 'a') : *a;
        const char y = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b - 'A' + 'a') : *b;
        if (x != y)
            return false;
    }
    return *a == *b;
}

// A file system with short names (the kernel's vfat) finds a file by its
// short name too, which it never lists: a name that may be one holds its
// own file when the directory lists it, in any case of its letters. A
// directory that cannot be read says nothing against it.
bool host_holds_name(const char* host) {
    const char* slash = std::strrchr(host, '/');
    const char* name = slash != nullptr ? slash + 1 : host;
    if (!may_be_short_name(name))
        return true;
    const std::string directory = slash == nullptr ? "."
                                  : slash == host  ? "/"
                                                   : std::string(host, slash);
    DIR* listing = opendir(directory.c_str());
    if (listing == nullptr)
        return true;
    bool listed = false;
    while (const dirent* found = readdir(listing)) {
        if (same_letters(found->d_name, name)) {
            listed = true;
            break;
        }
    }
    closedir(listing);
    return listed;
}

bool fat_from_time(std::time_t seconds, FatTime* fat);

void fill_facts(const struct stat& status, FileFacts* facts) {
    facts->length = static_cast<std::int64_t>(status.st_size);
    facts->time_known = fat_from_time(status.st_mtim.tv_sec, &facts->time);
    if (!facts->time_known)
        facts->time = FatTime{0, 0};
    facts->volume = static_cast<std::uint64_t>(status.st_dev);
    facts->index = static_cast<std::uint64_t>(status.st_ino);
    facts->permissions = static_cast<std::uint32_t>(status.st_mode & 07777);
    facts->identity_known = true;
    facts->file = NO_FILE;
}

// The facts of a file just opened, when asked for.
void fill_opened(int fd, FileFacts* opened) {
    struct stat status;
    if (opened == nullptr)
        return;
    if (fstat(fd, &status) == 0)
        fill_facts(status, opened);
    else
        *opened = FileFacts{};
}

// What a write open is given besides the path: the guard of an existing
// file, and where the facts of the file opened go, when asked for.
struct WriteOpen {
    OverwriteGuard guard;
    void* guard_context;
    FileFacts* opened;
};

// The guard's answer on an existing file, whose facts it fills.
bool guard_lets(const WriteOpen& how, const struct stat& status, FileFacts* existing) {
    fill_facts(status, existing);
    return how.guard == nullptr || how.guard(*existing, how.guard_context);
}

// An existing destination: refused untouched when it is a symbolic link, the
// source itself, read-only (root included) or kept by the guard, otherwise
// emptied if it is a regular file. A link is never followed: it could lead
// anywhere.
int open_existing_for_write(const char* path, const FileFacts* model, const WriteOpen& how,
                            int* fd_out) {
    // Opening some devices acts on them already: a system file is not even
    // opened.
    if (host_kind(path) == PATH_SPECIAL)
        return RT_ACCESS;
    const int fd = open(path, O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP && is_symbolic_link(path))
            return RT_ACCESS;
        return last_error();
    }
    struct stat status;
    FileFacts existing;
    int error = 0;
    if (fstat(fd, &status) != 0)
        error = last_error();
    else if (model != nullptr && is_same_identity(*model, status))
        error = RT_SAME_FILE;
    else if ((status.st_mode & S_IWUSR) == 0 || !S_ISREG(status.st_mode))
        error = RT_ACCESS;
    else if (!host_holds_name(path))
        error = RT_EXISTS;
    else if (!guard_lets(how, status, &existing))
        error = RT_EXISTS;
    else if (ftruncate(fd, 0) != 0)
        error = last_error();
    else if (!clear_nonblocking(fd))
        error = last_error();
    if (error != 0) {
        close(fd);
        return error;
    }
    if (how.opened != nullptr) {
        *how.opened = existing;
        how.opened->length = 0;
    }
    *fd_out = fd;
    return 0;
}

// Only the name itself decides: O_EXCL never follows a link, nor creates
// anything where a name is already taken.
int create_new(const char* path, const std::string& host, const FileFacts* model, int* fd_out) {
    if (before_create_hook != nullptr)
        before_create_hook(path);
    const int fd = open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                        new_file_mode(model));
    // Our flags are valid: a create refused as invalid is refused for its name.
    if (fd < 0 && errno == EINVAL)
        return RT_NAME_REFUSED;
    if (fd < 0)
        return last_error();
    *fd_out = fd;
    return 0;
}

bool fat_from_time(std::time_t seconds, FatTime* fat) {
    std::tm local;
    if (localtime_r(&seconds, &local) == nullptr)
        return false;
    const int year = local.tm_year + 1900;
    if (year < 1980 || year > 2107)
        return false;
    const int second = std::min(local.tm_sec, 59);
    fat->date = static_cast<std::uint16_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) |
                                           local.tm_mday);
    fat->time = static_cast<std::uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) |
                                           (second / 2));
    fat->utc_offset = static_cast<std::int32_t>(local.tm_gmtoff);
    return true;
}

// True when the zone's offset at `instant` is `offset`: the local time made
// with that offset is then the zone's own for that instant.
bool zone_offset_is(std::time_t instant, std::int32_t offset) {
    std::tm local;
    return localtime_r(&instant, &local) != nullptr && local.tm_gmtoff == offset;
}

// Local wall-clock fields to seconds since the epoch. mktime would do, but it
// looks the zone file up again on every call: one more system call for each
// file copied. localtime_r reads the zone once, so the local time is found
// from the fields counted as UTC and the zone's offset at that instant,
// corrected until the offset settles (a few steps at most, near a change).
// A time made with a known offset is that offset's instant when the zone
// agrees: in the hour that repeats when the clocks go back, the settling
// would reach the second of the two instants, whatever the first one was.
bool seconds_from_local(const std::tm& fields, std::int32_t utc_offset, std::time_t* seconds) {
    std::tm as_utc = fields;
    const std::time_t wall = timegm(&as_utc);
    if (wall == static_cast<std::time_t>(-1))
        return false;
    if (utc_offset != UTC_OFFSET_UNKNOWN && zone_offset_is(wall - utc_offset, utc_offset)) {
        *seconds = wall - utc_offset;
        return true;
    }
    std::time_t guess = wall;
    for (int step = 0; step < 4; ++step) {
        std::tm local;
        if (localtime_r(&guess, &local) == nullptr)
            return false;
        const std::time_t next = wall - local.tm_gmtoff;
        if (next == guess)
            break;
        guess = next;
    }
    *seconds = guess;
    return true;
}

bool time_from_fat(FatTime fat, std::time_t* seconds) {
    std::tm local = {};
    local.tm_year = 1980 + (fat.date >> 9) - 1900;
    local.tm_mon = ((fat.date >> 5) & 0x0F) - 1;
    local.tm_mday = fat.date & 0x1F;
    local.tm_hour = fat.time >> 11;
    local.tm_min = (fat.time >> 5) & 0x3F;
    local.tm_sec = (fat.time & 0x1F) * 2;
    if (local.tm_mon < 0 || local.tm_mon > 11 || local.tm_mday == 0 || local.tm_hour > 23 ||
        local.tm_min > 59 || local.tm_sec > 59)
        return false;
    return seconds_from_local(local, fat.utc_offset, seconds);
}

// --- attributes ----------------------------------------------------------------

bool is_dot_name(const char* name) {
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

bool is_hidden_name(const char* name) {
    return name[0] == '.' && !is_dot_name(name);
}

const char* last_component(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

std::uint32_t attributes_from_stat(const struct stat& status, const char* name) {
    std::uint32_t attributes;
    if (S_ISDIR(status.st_mode))
        attributes = ATTR_DIRECTORY;
    else if (S_ISREG(status.st_mode))
        attributes = ATTR_ARCHIVE;
    else
        attributes = ATTR_SYSTEM;
    if ((status.st_mode & S_IWUSR) == 0)
        attributes |= ATTR_READONLY;
    if (is_hidden_name(name))
        attributes |= ATTR_HIDDEN;
    return attributes;
}

// --- directory search -------------------------------------------------------------

// One directory's matching names, sorted, delivered one by one, each with
// the type the listing gave it. An entry whose type the listing does not
// tell is looked at (stat) only as it is delivered.
struct SearchState {
    DIR* directory;
    std::uint32_t mask;
    std::string names;                  // NUL-separated, each after its d_type byte
    std::vector<std::uint32_t> starts;  // offsets of the names, in delivery order
    std::size_t next;
};

// Splits "dir\pattern" into the host directory and the pattern.
void split_spec(const char* spec, std::string* directory, std::string* pattern) {
    const char* backslash = std::strrchr(spec, '\\');
    if (backslash == nullptr) {
        *directory = ".";
        *pattern = spec;
        return;
    }
    *pattern = backslash + 1;
    const std::string program_directory(spec, static_cast<std::size_t>(backslash - spec));
    *directory = program_directory.empty() ? "/" : host_path(program_directory.c_str());
}

// The pattern is in the program's form, so a name holding "\" is matched
// as the program sees it; names are kept as the host spells them.
bool name_matches(const std::string& pattern, const char* name) {
    if (std::strchr(name, '\\') == nullptr)
        return wildcard_match(pattern.c_str(), name);
    return wildcard_match(pattern.c_str(), from_host_path(name).c_str());
}

void read_matching_names(DIR* directory, const std::string& pattern, SearchState* state) {
    while (const dirent* found = readdir(directory)) {
        if (!name_matches(pattern, found->d_name))
            continue;
        state->names.push_back(static_cast<char>(found->d_type));
        state->starts.push_back(static_cast<std::uint32_t>(state->names.size()));
        state->names.append(found->d_name);
        state->names.push_back('\0');
    }
    const char* names = state->names.data();
    std::sort(state->starts.begin(), state->starts.end(),
              [names](std::uint32_t a, std::uint32_t b) {
                  return delivered_before(names + a, names + b);
              });
}

// The attributes the listing's type gives, or false for a link or an
// unknown type, which only a status call can tell.
bool attributes_from_type(unsigned char type, const char* name, std::uint32_t* attributes) {
    switch (type) {
    case DT_REG:
        *attributes = ATTR_ARCHIVE;
        break;
    case DT_DIR:
        *attributes = ATTR_DIRECTORY;
        break;
    case DT_FIFO:
    case DT_SOCK:
    case DT_CHR:
    case DT_BLK:
        *attributes = ATTR_SYSTEM;
        break;
    default:
        return false;
    }
    if (is_hidden_name(name))
        *attributes |= ATTR_HIDDEN;
    return true;
}

// The attributes of a link or an entry of unknown type, from its status;
// false when it vanished meanwhile. A link whose target is missing, and a
// name whose status cannot be read (in a directory that may be listed but
// not searched), are still files here, so that opening them reports them
// instead of passing over them in silence; "." and ".." are directories
// whatever their status.
bool attributes_by_status(int directory_fd, const char* name, std::uint32_t* attributes) {
    struct stat status;
    if (fstatat(directory_fd, name, &status, 0) == 0) {
        *attributes = attributes_from_stat(status, name) & ~ATTR_READONLY;
        return true;
    }
    if (is_dot_name(name)) {
        *attributes = ATTR_DIRECTORY;
        return true;
    }
    if (fstatat(directory_fd, name, &status, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) {
        *attributes = ATTR_ARCHIVE | (is_hidden_name(name) ? ATTR_HIDDEN : 0);
        return true;
    }
    return false;
}

// Fills `entry` for one name listed with `type`; false when it had to be
// looked at and vanished meanwhile.
bool describe_entry(int directory_fd, unsigned char type, const char* name, DirEntry* entry) {
    std::uint32_t attributes;
    if (!attributes_from_type(type, name, &attributes) &&
        !attributes_by_status(directory_fd, name, &attributes))
        return false;
    entry->reserved = 0;
    entry->size = 0;
    entry->size_high = 0;
    entry->attributes = attributes;
    entry->time = 0;
    entry->date = 0;
    const std::size_t length = std::min(std::strlen(name), sizeof entry->name - 1);
    std::memcpy(entry->name, name, length);
    entry->name[length] = '\0';
    // The program's form of the name: a "\" of it reads as "/" (posix_conventions.h).
    std::replace(entry->name, entry->name + length, '\\', '/');
    return true;
}

bool deliver_next(SearchState* state, DirEntry* entry) {
    while (state->next < state->starts.size()) {
        const char* name = state->names.data() + state->starts[state->next++];
        const unsigned char type = static_cast<unsigned char>(name[-1]);
        if (describe_entry(dirfd(state->directory), type, name, entry) &&
            attributes_pass_mask(entry->attributes, state->mask))
            return true;
    }
    return false;
}

void release_search(SearchState* state) {
    closedir(state->directory);
    delete state;
}

}  // namespace

std::uint32_t (*work_space_probe)() = measure_work_space;
VolumeFacts (*volume_facts_probe)(const char* directory) = look_up_volume;
bool (*kernel_copy_probe)(FileHandle destination) = kernel_copy_pays;

// --- process ---------------------------------------------------------------

void platform_init() {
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

void simulate_stop_request() {
    raise(SIGINT);
}

void forget_stop_request() {
    stop_signal.store(0, std::memory_order_relaxed);
    console_dropped = false;
}

// --- console ---------------------------------------------------------------

namespace {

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

bool host_console_interactive() {
    look_at_console();
    return console_is_terminal;
}

// A console that fails is not worth dying for: errors other than an
// interruption end the write silently. Into a pipe a write waits here for
// room instead, for as much as fits at once (a pipe takes PIPE_BUF bytes
// whole), so that a stop request always ends the wait. A terminal is
// written at once (a wait there for every line would cost a fifth of the
// time of a run of small files): one that is held (Ctrl-S) keeps the write
// until the stop signal interrupts it, and its output then goes.
void host_console_write(const char* bytes, std::size_t length) {
    look_at_console();
    while (length > 0) {
        if (console_dropped || (console_is_pipe && !console_has_room()))
            return;
        const std::size_t piece = console_is_pipe ? std::min<std::size_t>(length, PIPE_BUF)
                                                  : length;
        const ssize_t done = write(STDOUT_FILENO, bytes, piece);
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

void console_text(const char* dos_text) {
    const std::string utf8 = utf8_from_dos(dos_text);
    console_bytes(utf8.data(), utf8.size());
}

// The POSIX forms, one line each, so that a form is added as one line.
// DOS code page: \202 e acute, \205 a grave.
static const char HOST_HELP_FRENCH[] =
    "\n"
    "Sous Linux:\n"
    "/D ou -d: ne copie que les fichiers chang\202s (longueur, date ou heure)\n"
    "-s -c -z -r -v -d -e -h: les options /S /C /Z /R /V /D /E /H, \205 grouper (-sv)\n"
    "--help: affiche cet \202cran d'aide\n"
    "--version: affiche la version du programme\n"
    "--jobs=N: N fichiers \205 la fois, de 1 \205 64 (ou MIRVEL_JOBS=N)\n"
    "--: les arguments suivants sont des chemins\n";
static const char HOST_HELP_ENGLISH[] =
    "\n"
    "On Linux:\n"
    "/D or -d: copy only the files that changed (length, date or time)\n"
    "-s -c -z -r -v -d -e -h: the options /S /C /Z /R /V /D /E /H, grouped at will (-sv)\n"
    "--help: print this help screen\n"
    "--version: print the program's version\n"
    "--jobs=N: N files at a time, 1 to 64 (or MIRVEL_JOBS=N)\n"
    "--: the arguments after it are paths\n";

const char* host_help_text(bool english) {
    return english ? HOST_HELP_ENGLISH : HOST_HELP_FRENCH;
}

void console_path(const char* path) {
    const std::string shown = host_path(path);
    console_bytes(shown.data(), shown.size());
}

// --- files -------------------------------------------------------------------

// Only regular files are sources: a fifo, socket or device would block the
// walk or never end, so it is refused before any read. O_NONBLOCK, there for
// the open of such files, does nothing to a regular file's reads, so it
// stays. What fstat says gives the length and time of the copy.
int file_open_read(const char* path, FileHandle* file, FileFacts* facts) {
    if (const int fault = injected_fault(CALL_OPEN_READ))
        return fault;
    const int fd = open(host_path(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return last_error();
    struct stat status;
    int error = 0;
    if (fstat(fd, &status) != 0)
        error = last_error();
    else if (!S_ISREG(status.st_mode))
        error = RT_ACCESS;
    if (error != 0) {
        close(fd);
        return error;
    }
    if (status.st_size >= SEQUENTIAL_HINT_SIZE)
        posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    if (facts != nullptr) {
        fill_facts(status, facts);
        if (injected_fault(CALL_GET_TIME) != 0) {
            facts->time_known = false;
            facts->time = FatTime{0, 0};
        }
        facts->file = fd;
    }
    *file = fd;
    return 0;
}

int file_create_new(const char* path, const FileFacts* model, FileHandle* file, FileFacts* opened) {
    if (const int fault = injected_fault(CALL_OPEN_WRITE))
        return fault;
    int fd = -1;
    if (const int error = create_new(path, host_path(path), model, &fd))
        return error;
    fill_opened(fd, opened);
    *file = fd;
    return 0;
}

// --- copies written aside ------------------------------------------------------

namespace {

// A leading dot hides a name from a listing.
constexpr TemporaryNameForm TEMPORARY_FORM = {".~mv", 6, "abcdefghijklmnopqrstuvwxyz0123456789"};

// A hidden name beside `destination`, in the program's form: the process,
// the moment and the copy's own record make each try's draw.
std::string temporary_beside(const char* destination, const void* record, int attempt) {
    const char* slash = std::strrchr(destination, '\\');
    timespec now = {0, 0};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::uint64_t moment = static_cast<std::uint64_t>(now.tv_sec) * 1000000000ULL +
                                 static_cast<std::uint64_t>(now.tv_nsec);
    return temporary_name(
        slash != nullptr ? std::string(destination, slash + 1) : std::string(), TEMPORARY_FORM,
        temporary_seed(moment, static_cast<std::uint64_t>(getpid()), record, attempt));
}

// The directory that holds `destination`, in the host's form.
std::string host_directory_of(const char* destination) {
    const char* slash = std::strrchr(destination, '\\');
    if (slash == nullptr)
        return ".";
    if (slash == destination)
        return "/";
    return host_path(std::string(destination, slash).c_str());
}

std::string descriptor_link(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

// An unnamed file can only be given a name through /proc: without it, every
// copy takes a temporary name from the start.
bool unnamed_files_can_be_named() {
    static const bool has_proc = access("/proc/self/fd", X_OK) == 0;
    return has_proc;
}

// The file systems that have no unnamed files answer one of these.
bool unnamed_files_refused(int error) {
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOSYS;
}

// Draws temporary names beside `destination` until `take` (true when it
// made the name, false with errno set) makes one that was free; the name
// becomes the copy's.
template <typename Take>
int take_temporary_name(const char* destination, PendingFile* pending, Take take) {
    for (int attempt = 0; attempt < TEMPORARY_TRIES; ++attempt) {
        const std::string name = temporary_beside(destination, pending, attempt);
        if (take(host_path(name.c_str()))) {
            pending->temporary = name;
            return 0;
        }
        if (errno != EEXIST)
            return last_error();
    }
    return RT_EXISTS;
}

int create_temporary(const char* destination, mode_t mode, PendingFile* pending) {
    return take_temporary_name(destination, pending, [&](const std::string& host) {
        const int fd = open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0)
            pending->file = fd;
        return fd >= 0;
    });
}

// An unnamed file that is to replace another takes a temporary name first:
// only a rename replaces in one step.
int link_temporary(PendingFile* pending, const char* destination) {
    const std::string from = descriptor_link(descriptor(pending->file));
    return take_temporary_name(destination, pending, [&](const std::string& host) {
        return linkat(AT_FDCWD, from.c_str(), AT_FDCWD, host.c_str(), AT_SYMLINK_FOLLOW) == 0;
    });
}

// A new name for a named temporary, never over another file. Where the file
// system has no such rename, a link and an unlink do it; where it has no
// links either (exFAT, FAT through FUSE), a look just before the rename is
// the nearest there is.
int rename_no_replace(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return last_error();
    if (link(from.c_str(), to.c_str()) == 0) {
        unlink(from.c_str());
        return 0;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS)
        return last_error();
    struct stat status;
    if (lstat(to.c_str(), &status) == 0)
        return RT_EXISTS;
    return rename(from.c_str(), to.c_str()) == 0 ? 0 : last_error();
}

// The unnamed file linked under its final name, then closed. A close that
// fails takes the name away again: it was new.
int link_new_name(PendingFile* pending, const std::string& host) {
    const int fd = descriptor(pending->file);
    if (linkat(AT_FDCWD, descriptor_link(fd).c_str(), AT_FDCWD, host.c_str(), AT_SYMLINK_FOLLOW) !=
        0)
        return last_error();
    const int error = file_close(pending->file);
    pending->file = NO_FILE;
    if (error != 0) {
        pending->close_failed = true;
        unlink(host.c_str());
    }
    return error;
}

}  // namespace

int pending_create(const char* destination, const FileFacts* model, PendingFile* pending,
                   FileFacts* opened) {
    *pending = PendingFile{};
    if (const int fault = injected_fault(CALL_OPEN_WRITE))
        return fault;
    const mode_t mode = new_file_mode(model);
    if (unnamed_files_can_be_named()) {
        const int fd = open(host_directory_of(destination).c_str(),
                            O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
        if (fd >= 0)
            pending->file = fd;
        else if (!unnamed_files_refused(errno))
            return last_error();
    }
    if (pending->file == NO_FILE) {
        if (const int error = create_temporary(destination, mode, pending))
            return error;
    }
    fill_opened(descriptor(pending->file), opened);
    return 0;
}

int pending_open_read_back(const PendingFile& pending, FileHandle* file) {
    if (!pending.temporary.empty())
        return file_open_read_back(pending.temporary.c_str(), file, nullptr);
    if (const int fault = injected_fault(CALL_OPEN_READ))
        return fault;
    const int fd = open(descriptor_link(descriptor(pending.file)).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return last_error();
    if (injected_fault(CALL_READ_BACK) == 0)
        posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    *file = fd;
    return 0;
}

int pending_place(PendingFile* pending, const char* destination, PlaceMode mode) {
    if (before_create_hook != nullptr)
        before_create_hook(destination);
    const std::string host = host_path(destination);
    const bool replace = mode != PLACE_NEW;
    if (pending->temporary.empty()) {
        if (!replace)
            return link_new_name(pending, host);
        if (const int error = link_temporary(pending, destination))
            return error;
    }
    if (pending->file != NO_FILE) {
        const int error = file_close(pending->file);
        pending->file = NO_FILE;
        if (error != 0) {
            pending->close_failed = true;
            return error;
        }
    }
    // A rename that fails after /R cleared the file there leaves that file
    // as it was, its mode too.
    struct stat before;
    const bool cleared = mode == PLACE_REPLACE_CLEARED && lstat(host.c_str(), &before) == 0;
    if (mode == PLACE_REPLACE_CLEARED)
        path_set_attributes(destination, 0);
    const std::string from = host_path(pending->temporary.c_str());
    const int error = replace ? (rename(from.c_str(), host.c_str()) == 0 ? 0 : last_error())
                              : rename_no_replace(from, host);
    if (error == 0)
        pending->temporary.clear();
    else if (cleared)
        chmod(host.c_str(), before.st_mode & 07777);
    return error;
}

void pending_drop(PendingFile* pending) {
    if (pending->file != NO_FILE) {
        close(descriptor(pending->file));
        pending->file = NO_FILE;
    }
    if (!pending->temporary.empty()) {
        unlink(host_path(pending->temporary.c_str()).c_str());
        pending->temporary.clear();
    }
}

// A symbolic link is looked at, never followed. What is not a plain file
// is said as such (`regular` false), for the copy to judge.
int final_name_check(const char* destination, const FileFacts* model, bool force,
                     FinalName* found) {
    found->exists = false;
    found->regular = false;
    found->facts = FileFacts{};
    const std::string host = host_path(destination);
    struct stat status;
    if (lstat(host.c_str(), &status) != 0)
        return errno == ENOENT ? 0 : last_error();
    found->exists = true;
    fill_facts(status, &found->facts);
    if (S_ISLNK(status.st_mode))
        return RT_ACCESS;
    if (model != nullptr && is_same_identity(*model, status))
        return RT_SAME_FILE;
    if (!S_ISREG(status.st_mode))
        return 0;
    found->regular = true;
    // Root passes every access test: the owner's write bit says read-only.
    if (!force && ((status.st_mode & S_IWUSR) == 0 ||
                   faccessat(AT_FDCWD, host.c_str(), W_OK, AT_EACCESS) != 0))
        return RT_ACCESS;
    return 0;
}

// The cache keeps a file's pages by file, not by descriptor: dropping them
// through a new descriptor makes its reads go to the device. Pages still
// dirty would only be queued for writing and stay, which is why the copy is
// flushed first.
int file_open_read_back(const char* path, FileHandle* file, FileFacts* facts) {
    if (const int error = file_open_read(path, file, facts))
        return error;
    if (injected_fault(CALL_READ_BACK) == 0)
        posix_fadvise(descriptor(*file), 0, 0, POSIX_FADV_DONTNEED);
    return 0;
}

// A new file is the common case and the cheapest, so it is tried first.
int file_open_write(const char* path, const FileFacts* model, FileHandle* file,
                    OverwriteGuard guard, void* guard_context, FileFacts* opened) {
    if (const int fault = injected_fault(CALL_OPEN_WRITE))
        return fault;
    const std::string host = host_path(path);
    int fd = -1;
    int error = create_new(path, host, model, &fd);
    if (error == 0) {
        fill_opened(fd, opened);
    } else if (error == RT_EXISTS) {
        const WriteOpen how = {guard, guard_context, opened};
        error = open_existing_for_write(host.c_str(), model, how, &fd);
    }
    if (error != 0)
        return error;
    *file = fd;
    return 0;
}

namespace {

// One read, of at most `size` bytes; an interruption is no end, the read is
// made again.
int read_once(int fd, void* buffer, std::uint32_t size, std::uint32_t* got) {
    for (;;) {
        const ssize_t done = read(fd, buffer, injected_read_size(size));
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0)
            return last_error();
        *got = static_cast<std::uint32_t>(done);
        return 0;
    }
}

// A write that a stop interrupts (one into a fifo that nobody reads) is not
// made again: the chunk loop ends the copy as interrupted.
int write_all(int fd, const void* buffer, std::uint32_t size, std::uint32_t* written) {
    const char* from = static_cast<const char*>(buffer);
    while (*written < size) {
        const ssize_t done = write(fd, from + *written, size - *written);
        if (done < 0 && errno == EINTR && !stop_requested())
            continue;
        if (done < 0)
            return last_error();
        if (done == 0)
            return RT_OTHER;
        *written += static_cast<std::uint32_t>(done);
    }
    return 0;
}

// --- copying a chunk -----------------------------------------------------------
// The kernel moves a copy's bytes (copy_file_range): they never come up to
// the program, and a file system that can share extents, or copy on its
// server, does that instead. Only the source's data is moved: its holes are
// skipped, so that they stay holes in the copy, which gets its length at the
// end. Where the kernel refuses, the rest of the file goes through the
// caller's buffer with read and write, holes still skipped. Whatever error
// the kernel gave, those calls then meet it themselves, on the side where it
// lies, so that it keeps the meaning it has in a plain copy.

constexpr ChunkCopy NO_CHUNK_COPY = {-1, -1, false, false, 0, 0, 0, 0, 0, 0, 0, 0};

// The smallest hole a file system keeps.
constexpr std::int64_t HOLE_WORTH = 4096;

// Fewer blocks than the length needs: the file has holes (or is compressed,
// which the look at its data then shows).
bool may_have_holes(const struct stat& status) {
    return status.st_blocks < (status.st_size + 511) / 512;
}

bool is_regular_file(int fd) {
    struct stat status;
    return fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

// From this length on a file is shared whole at its first chunk, where the
// file system can (FICLONE): one call instead of one a chunk, which adds up
// (on XFS 16 us each, a 1 GiB file 33 ms against 0.1 ms), and the chunks
// then find their bytes in place. A smaller file is copied chunk by chunk,
// its extents shared all the same by the kernel's copy, so that a copy cut
// short holds just the chunks done.
constexpr std::int64_t SHARE_WHOLE_FROM = std::int64_t{32} << 20;

void share_whole_file(ChunkCopy* copy) {
    if (ioctl(copy->destination, FICLONE, copy->source) != 0)
        return;
    struct stat status;
    if (fstat(copy->destination, &status) != 0) {
        // How much the clone gave cannot be told: read and write it all again.
        copy->by_kernel = false;
        return;
    }
    copy->shared_end = status.st_size;
    copy->written_end = status.st_size;
}

// The copy of a new pair. Below one block a file has no hole worth keeping,
// so only longer ones are looked at.
ChunkCopy started_copy(int destination, int source, std::int64_t length, std::uint32_t chunk) {
    ChunkCopy copy = NO_CHUNK_COPY;
    copy.source = source;
    copy.destination = destination;
    copy.expected_end = length;
    // A length of 0 says nothing of what a pseudo-file yields: it is read.
    // A file of one chunk goes to the kernel in one call, as cheap as a read
    // and a write, without a look at the file system.
    copy.by_kernel = length > 0;
    if (copy.by_kernel && length > static_cast<std::int64_t>(chunk))
        copy.by_kernel = kernel_copy_probe(static_cast<FileHandle>(destination));
    struct stat status;
    if (length > HOLE_WORTH && fstat(source, &status) == 0 && may_have_holes(status))
        copy.skip_holes = is_regular_file(destination);
    if (copy.by_kernel && length >= SHARE_WHOLE_FROM && length > static_cast<std::int64_t>(chunk))
        share_whole_file(&copy);
    return copy;
}

// Where the source's next data lies, from the position on; false when the
// system cannot say, and the rest is then taken for data.
bool look_up_data(ChunkCopy* copy) {
    const off_t data = lseek(copy->source, copy->position, SEEK_DATA);
    if (data < 0) {
        if (errno != ENXIO)
            return false;
        // No data from here on: a hole up to the end, or the end itself.
        const off_t end = lseek(copy->source, 0, SEEK_END);
        if (end < 0)
            return false;
        copy->source_at = end;
        copy->data_start = copy->data_end = std::max<std::int64_t>(end, copy->position);
        return true;
    }
    copy->source_at = data;
    const off_t hole = lseek(copy->source, data, SEEK_HOLE);
    if (hole < 0)
        return false;
    copy->source_at = hole;
    copy->data_start = data;
    copy->data_end = hole;
    return true;
}

enum PieceKind { PIECE_END, PIECE_SHARED, PIECE_HOLE, PIECE_DATA };

struct Piece {
    PieceKind kind;
    std::int64_t length;
};

// What lies at the position, at most `most` bytes of it.
Piece next_piece(ChunkCopy* copy, std::int64_t most) {
    if (copy->position < copy->shared_end)
        return {PIECE_SHARED, std::min(most, copy->shared_end - copy->position)};
    if (!copy->skip_holes)
        return {PIECE_DATA, most};
    if (copy->position >= copy->data_end && !look_up_data(copy)) {
        copy->skip_holes = false;
        return {PIECE_DATA, most};
    }
    if (copy->position < copy->data_start)
        return {PIECE_HOLE, std::min(most, copy->data_start - copy->position)};
    if (copy->position < copy->data_end)
        return {PIECE_DATA, std::min(most, copy->data_end - copy->position)};
    return {PIECE_END, 0};
}

// Whether the piece is known to hold bytes before any is moved: then, as
// when a read has brought some, the chunk counts as a write for fault
// injection. Past the source's known end only the kernel's answer tells.
bool holds_bytes(const ChunkCopy& copy, const Piece& piece) {
    return piece.kind != PIECE_DATA || copy.skip_holes || copy.position < copy.expected_end;
}

// Brings a descriptor's offset to the position; false when it cannot.
bool seek_to(int fd, std::int64_t* at, std::int64_t position) {
    if (*at == position)
        return true;
    if (lseek(fd, position, SEEK_SET) < 0)
        return false;
    *at = position;
    return true;
}

// Copies up to `length` bytes by the kernel, looping on short counts, and
// stops early only at the source's end. False when the kernel refused;
// *done says how far it got.
bool kernel_copy(ChunkCopy* copy, std::int64_t length, std::int64_t* done) {
    *done = 0;
    while (*done < length) {
        if (injected_fault(CALL_KERNEL_COPY))
            return false;
        const std::size_t want = injected_read_size(static_cast<std::uint32_t>(length - *done));
        ssize_t moved;
        if (copy->source_at == copy->position && copy->destination_at == copy->position) {
            moved = copy_file_range(copy->source, nullptr, copy->destination, nullptr, want, 0);
            if (moved > 0) {
                copy->source_at += moved;
                copy->destination_at += moved;
            }
        } else {
            loff_t from = copy->position;
            loff_t to = copy->position;
            moved = copy_file_range(copy->source, &from, copy->destination, &to, want, 0);
        }
        if (moved < 0 && errno == EINTR)
            continue;
        if (moved < 0)
            return false;
        // Nothing short of the length the source had: it shrank, or the file
        // system copies nothing; a read tells the two apart.
        if (moved == 0)
            return copy->position >= copy->expected_end;
        copy->position += moved;
        copy->written_end = std::max(copy->written_end, copy->position);
        *done += moved;
        // A short count that reaches the known end needs no call to confirm it.
        if (copy->position == copy->expected_end)
            break;
    }
    return true;
}

struct Moved {
    std::int64_t taken;    // from the source
    std::int64_t written;  // to the destination
    bool read_failed;      // the source failed to give the rest
    int error;             // of the destination's side
};

// Fills the buffer with `length` bytes of the source, fewer only where it
// ends: a file system that gives less than asked (network, FUSE) is asked
// again, up to the length the source had, after which the next chunk tells
// whether it grew. False when the source fails to give its data; *got holds
// what came before.
bool read_fully(const ChunkCopy& copy, char* buffer, std::uint32_t length, std::uint32_t* got) {
    *got = 0;
    while (*got < length) {
        std::uint32_t done = 0;
        if (read_once(copy.source, buffer + *got, length - *got, &done) != 0)
            return false;
        if (done == 0)
            break;
        *got += done;
        if (copy.position + *got >= copy.expected_end)
            break;
    }
    return true;
}

// Up to `length` bytes read into the buffer and written from it, garbled
// when fault injection says so. The source's end or failure leaves `taken`
// short.
Moved move_through_buffer(ChunkCopy* copy, char* buffer, std::int64_t length, bool garble) {
    Moved moved = {0, 0, false, 0};
    if (!seek_to(copy->source, &copy->source_at, copy->position)) {
        moved.read_failed = true;
        return moved;
    }
    if (!seek_to(copy->destination, &copy->destination_at, copy->position)) {
        moved.error = last_error();
        return moved;
    }
    std::uint32_t got = 0;
    moved.read_failed = !read_fully(*copy, buffer, static_cast<std::uint32_t>(length), &got);
    copy->source_at += got;
    if (got == 0)
        return moved;
    std::uint32_t written = 0;
    moved.error = garble ? write_all(copy->destination, garbled_copy(buffer, got).data(), got,
                                     &written)
                         : write_all(copy->destination, buffer, got, &written);
    copy->destination_at += written;
    copy->position += written;
    copy->written_end = std::max(copy->written_end, copy->position);
    moved.taken = got;
    moved.written = written;
    return moved;
}

Moved move_data(ChunkCopy* copy, char* buffer, std::int64_t length) {
    std::int64_t done = 0;
    if (copy->by_kernel) {
        if (kernel_copy(copy, length, &done))
            return {done, done, false, 0};
        copy->by_kernel = false;
    }
    Moved moved = move_through_buffer(copy, buffer, length - done, false);
    moved.taken += done;
    moved.written += done;
    return moved;
}

// What a piece needs moved: holes and bytes the destination shares need
// nothing. `fault` is what fault injection answered for the chunk's write.
Moved move_piece(ChunkCopy* copy, char* buffer, const Piece& piece, std::int64_t rest, int fault) {
    // The rest of the chunk goes through the buffer, to be garbled.
    if (fault == FAULT_CORRUPT_DATA)
        return move_through_buffer(copy, buffer, rest, true);
    if (fault != 0)
        return {0, 0, false, fault};
    if (piece.kind == PIECE_DATA)
        return move_data(copy, buffer, piece.length);
    copy->position += piece.length;
    return {piece.length, piece.length, false, 0};
}

// One chunk of `size` bytes, piece by piece, up to the source's end or a
// failure.
Moved move_pieces(ChunkCopy* copy, char* buffer, std::int64_t size) {
    Moved chunk = {0, 0, false, 0};
    bool write_counted = false;
    while (chunk.taken < size && chunk.error == 0 && !chunk.read_failed) {
        const Piece piece = next_piece(copy, size - chunk.taken);
        if (piece.kind == PIECE_END)
            break;
        int fault = 0;
        if (!write_counted && holds_bytes(*copy, piece)) {
            write_counted = true;
            fault = injected_fault(CALL_WRITE);
        }
        const Moved moved = move_piece(copy, buffer, piece, size - chunk.taken, fault);
        chunk.taken += moved.taken;
        chunk.written += moved.written;
        chunk.read_failed = moved.read_failed;
        chunk.error = moved.error;
        if (moved.taken < piece.length || fault != 0)
            break;
    }
    return chunk;
}

// The source has ended: the copy takes its length, which holes skipped at
// its end did not give it (for fault injection this call's write), and both
// descriptors stand at the end, as after reading and writing.
int finish_pair_copy(ChunkCopy* copy) {
    if (copy->written_end < copy->position) {
        const int fault = injected_fault(CALL_WRITE);
        if (fault != 0 && fault != FAULT_CORRUPT_DATA)
            return fault;
        if (ftruncate(copy->destination, copy->position) != 0)
            return last_error();
        copy->written_end = copy->position;
    }
    seek_to(copy->source, &copy->source_at, copy->position);
    seek_to(copy->destination, &copy->destination_at, copy->position);
    return 0;
}

}  // namespace

// Files opened for reading are regular files: a read gives all that was
// asked unless the end of the file comes first.
int file_read(FileHandle file, void* buffer, std::uint32_t size, std::uint32_t* got) {
    *got = 0;
    if (const int fault = injected_fault(CALL_READ))
        return fault;
    return read_once(descriptor(file), buffer, size, got);
}

int file_write(FileHandle file, const void* buffer, std::uint32_t size, std::uint32_t* written) {
    *written = 0;
    const int fault = injected_fault(CALL_WRITE);
    if (fault == FAULT_CORRUPT_DATA)
        return write_all(descriptor(file), garbled_copy(buffer, size).data(), size, written);
    if (fault != 0)
        return fault;
    return write_all(descriptor(file), buffer, size, written);
}

// A file that cannot be synchronized (a pipe, a special file) has nothing
// held for a device, so that is no failure.
int file_flush(FileHandle file) {
    if (const int fault = injected_fault(CALL_FLUSH))
        return fault;
    while (fsync(descriptor(file)) != 0) {
        if (errno == EINVAL)
            return 0;
        if (errno != EINTR)
            return last_error();
    }
    return 0;
}

ChunkCopy chunk_copy_start() {
    return NO_CHUNK_COPY;
}

void chunk_copy_end(ChunkCopy* copy) {
    *copy = NO_CHUNK_COPY;
}

bool file_copy_chunk(FileHandle destination, FileHandle source, std::int64_t source_length,
                     ChunkCopy* copy, void* buffer, std::uint32_t size, ChunkMoved* moved) {
    *moved = ChunkMoved{0, 0, false, 0};
    if (injected_fault(CALL_READ)) {
        moved->read_failed = true;
        return true;
    }
    if (copy->source != descriptor(source) || copy->destination != descriptor(destination))
        *copy = started_copy(descriptor(destination), descriptor(source), source_length, size);
    Moved chunk = move_pieces(copy, static_cast<char*>(buffer), size);
    if (chunk.taken == 0 && !chunk.read_failed && chunk.error == 0)
        chunk.error = finish_pair_copy(copy);
    moved->got = static_cast<std::uint32_t>(chunk.taken);
    moved->written = static_cast<std::uint32_t>(chunk.written);
    moved->read_failed = chunk.read_failed;
    moved->write_error = chunk.error;
    return true;
}

std::int64_t file_seek(FileHandle file, std::int64_t offset, int origin) {
    const int whence = origin == SEEK_FROM_END       ? SEEK_END
                       : origin == SEEK_FROM_CURRENT ? SEEK_CUR
                                                     : SEEK_SET;
    return lseek(descriptor(file), static_cast<off_t>(offset), whence);
}

int file_close(FileHandle file) {
    // A failed close still releases the descriptor, so an injected one does too.
    const int fault = injected_fault(CALL_CLOSE);
    const int error = close(descriptor(file)) == 0 ? 0 : last_error();
    return fault ? fault : error;
}

std::intptr_t file_system_handle(FileHandle file) {
    return descriptor(file);
}

// The path is looked at first: for a new copy it does not exist yet, and
// that one call settles it.
bool file_is_same(const FileFacts& file, const char* path) {
    struct stat path_status;
    return lstat(host_path(path).c_str(), &path_status) == 0 && is_same_identity(file, path_status);
}

int file_remove(const char* path) {
    return unlink(host_path(path).c_str()) == 0 ? 0 : last_error();
}

PathKind path_kind(const char* path) {
    return host_kind(host_path(path).c_str());
}

bool file_holds_name(FileHandle /*file*/, const char* path) {
    return host_holds_name(host_path(path).c_str());
}

bool path_holds_name(const char* path) {
    const std::string host = host_path(path);
    return host_kind(host.c_str()) == PATH_MISSING || host_holds_name(host.c_str());
}

// Both times, given: a driver may drop a change that omits one (FUSE's
// FAT and exFAT do) or that asks for "now" without saying when that is.
namespace {

bool times_to_set(FatTime time, timespec times[2]) {
    std::time_t seconds;
    if (!time_from_fat(time, &seconds) || clock_gettime(CLOCK_REALTIME, &times[0]) != 0)
        return false;
    times[1].tv_sec = seconds;
    times[1].tv_nsec = 0;
    return true;
}

}  // namespace

bool file_set_time(FileHandle file, FatTime time) {
    if (const int fault = injected_fault(CALL_SET_TIME))
        return fault == FAULT_NO_EFFECT;
    timespec times[2];
    return times_to_set(time, times) && futimens(descriptor(file), times) == 0;
}

bool path_set_time(const char* path, FatTime time) {
    if (const int fault = injected_fault(CALL_SET_TIME))
        return fault == FAULT_NO_EFFECT;
    timespec times[2];
    return times_to_set(time, times) &&
           utimensat(AT_FDCWD, host_path(path).c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

bool path_facts(const char* path, FileFacts* facts) {
    struct stat status;
    if (stat(host_path(path).c_str(), &status) != 0)
        return false;
    fill_facts(status, facts);
    return true;
}

bool path_stamp(const char* path, FileFacts* facts) {
    if (!path_facts(path, facts))
        return false;
    facts->volume = 0;
    facts->index = 0;
    facts->permissions = 0;
    return true;
}

namespace {

bool stamp_of_regular(const struct stat& status, FileStamp* stamp) {
    if (!S_ISREG(status.st_mode) || !fat_from_time(status.st_mtim.tv_sec, &stamp->time))
        return false;
    stamp->length = static_cast<std::int64_t>(status.st_size);
    return true;
}

}  // namespace

FileStamp listed_stamp(const DirEntry& /*entry*/) {
    return FileStamp{};
}

bool source_stamp(const char* path, const FileStamp& listed, FileStamp* stamp) {
    if (listed.length >= 0 && listed.time.date != 0) {
        *stamp = listed;
        return true;
    }
    struct stat status;
    return stat(host_path(path).c_str(), &status) == 0 && stamp_of_regular(status, stamp);
}

bool destination_stamp(const char* path, FileStamp* stamp) {
    struct stat status;
    return lstat(host_path(path).c_str(), &status) == 0 && stamp_of_regular(status, stamp);
}

bool path_listed_as_itself(const char* path) {
    std::string directory;
    std::string name;
    split_spec(path, &directory, &name);
    // The name as the host spells it: a "/" of the program's form is a "\".
    const std::string host_name = host_path(name.c_str());
    DIR* listing = opendir(directory.c_str());
    if (listing == nullptr)
        return false;
    bool listed = false;
    while (const dirent* found = readdir(listing)) {
        if (host_name == found->d_name) {
            listed = true;
            break;
        }
    }
    closedir(listing);
    return listed;
}

VolumeFacts volume_facts(const char* directory) {
    return volume_facts_probe(directory);
}

// --- paths -------------------------------------------------------------------

// No drives here: "c:n.txt" is a name.
bool path_has_drive_prefix(const char*) {
    return false;
}

// The root is "/", however many times it is written.
std::size_t path_root_length(const char* path) {
    std::size_t length = 0;
    while (path[length] == '\\')
        ++length;
    return length;
}

void typed_path_as_system_reads_it(char*, bool) {}

bool path_attributes(const char* path, std::uint32_t* attributes) {
    const std::string host = host_path(path);
    struct stat status;
    if (stat(host.c_str(), &status) != 0)
        return false;
    *attributes = attributes_from_stat(status, last_component(host.c_str()));
    return true;
}

bool path_too_long(const char* path) {
    struct stat status;
    return stat(host_path(path).c_str(), &status) != 0 && errno == ENAMETOOLONG;
}

// One status call either way.
bool existing_identity(const char* path, std::uint64_t* volume, std::uint64_t* index) {
    return path_identity(path, volume, index);
}

bool listed_identities(const char* directory, ListedIdentities* listed) {
    DIR* listing = opendir(host_path(directory[0] == '\0' ? "." : directory).c_str());
    if (listing == nullptr)
        return false;
    struct stat status;
    if (fstat(dirfd(listing), &status) != 0) {
        closedir(listing);
        return false;
    }
    listed->volume = static_cast<std::uint64_t>(status.st_dev);
    listed->index_by_name.clear();
    while (const dirent* found = readdir(listing)) {
        if (found->d_type != DT_DIR)
            listed->index_by_name.emplace(from_host_path(found->d_name),
                                          static_cast<std::uint64_t>(found->d_ino));
    }
    closedir(listing);
    return true;
}

bool path_identity(const char* path, std::uint64_t* volume, std::uint64_t* index) {
    struct stat status;
    if (stat(host_path(path).c_str(), &status) != 0)
        return false;
    *volume = static_cast<std::uint64_t>(status.st_dev);
    *index = static_cast<std::uint64_t>(status.st_ino);
    return true;
}

// Only read-only has a POSIX form: the write bits. A symbolic link is left
// alone, and so is what it points to: a link put in the place of the file
// between the look and the change makes the change fail.
bool path_set_attributes(const char* path, std::uint32_t attributes) {
    if (injected_fault(CALL_SET_ATTRIBUTES))
        return false;
    const std::string host = host_path(path);
    struct stat status;
    if (lstat(host.c_str(), &status) != 0 || S_ISLNK(status.st_mode))
        return false;
    const mode_t permissions = status.st_mode & 07777;
    const mode_t wanted = (attributes & ATTR_READONLY) != 0
                              ? permissions & ~static_cast<mode_t>(0222)
                              : permissions | S_IWUSR;
    return wanted == permissions ||
           fchmodat(AT_FDCWD, host.c_str(), wanted, AT_SYMLINK_NOFOLLOW) == 0;
}

int dir_create(const char* path) {
    if (const int fault = injected_fault(CALL_MKDIR))
        return fault;
    return mkdir(host_path(path).c_str(), 0777) == 0 ? 0 : last_error();
}

// Up from `inner` through the parents the file system itself gives (".."
// of each directory, not of its path), so that links and other names on the
// way change nothing. The root is its own parent.
bool dir_lies_within(const char* inner, const char* outer) {
    struct stat outer_status;
    if (stat(host_path(outer).c_str(), &outer_status) != 0)
        return false;
    int fd = open(host_path(inner).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat status;
    bool within = false;
    while (fd >= 0 && fstat(fd, &status) == 0) {
        if (status.st_dev == outer_status.st_dev && status.st_ino == outer_status.st_ino) {
            within = true;
            break;
        }
        const int parent = openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        struct stat parent_status;
        const bool at_root = parent >= 0 && fstat(parent, &parent_status) == 0 &&
                             parent_status.st_dev == status.st_dev &&
                             parent_status.st_ino == status.st_ino;
        close(fd);
        fd = parent;
        if (at_root)
            break;
    }
    if (fd >= 0)
        close(fd);
    return within;
}

// --- directory search --------------------------------------------------------

bool search_first(const char* spec, std::uint32_t mask, DirSearch* search, DirEntry* entry,
                  int* error) {
    search->state = nullptr;
    int failure = injected_fault(CALL_SEARCH);
    if (error != nullptr)
        *error = 0;
    std::string directory_path;
    std::string pattern;
    split_spec(spec, &directory_path, &pattern);
    DIR* directory = failure ? nullptr : opendir(directory_path.c_str());
    if (directory == nullptr) {
        // A directory that is not there (any more) simply holds nothing.
        if (failure == 0 && errno != ENOENT)
            failure = last_error();
        if (error != nullptr)
            *error = failure;
        return false;
    }
    SearchState* state = new SearchState{directory, mask, std::string(), {}, 0};
    read_matching_names(directory, pattern, state);
    if (!deliver_next(state, entry)) {
        release_search(state);
        return false;
    }
    search->state = state;
    return true;
}

bool search_next(DirSearch* search, DirEntry* entry) {
    SearchState* state = static_cast<SearchState*>(search->state);
    return state != nullptr && deliver_next(state, entry);
}

void search_close(DirSearch* search) {
    if (search->state != nullptr)
        release_search(static_cast<SearchState*>(search->state));
    search->state = nullptr;
}
