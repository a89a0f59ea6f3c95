// The fault layer: a table of system calls that checks the rules tests arm
// and passes each call on to the host's own.
#include "platform/fault.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "platform/errors.h"

// A stop is simulated through each host's own handler.
#ifdef _WIN32
#include <windows.h>

#include "platform/host-win32.h"
#else
#include <signal.h>

#include "platform/host-posix.h"
#endif

namespace {

// Workers call the platform side by side: each matching call takes one step
// of the countdown atomically, so that exactly one call, the nth, fails.
struct FaultRule {
    std::atomic<int> countdown;  // calls left before the failing one; 0 = no rule
    std::atomic<int> error;
    std::atomic<int> again;  // calls right after it that fail too
    // The file the rule is aimed at, "" for any. Set only while the countdown
    // is 0, before the calls that read it.
    std::string aim;
};

// One rule for each kind of call, so arming a call again replaces its earlier rule.
FaultRule fault_rules[CALL_COUNT];
std::atomic<std::uint32_t> read_limit{0};

// The path each open file was opened by, and each copy written aside its
// final name, for rules aimed at a file. A copy is read back while it is
// still open, so its open file names it until it takes its name.
std::mutex names_lock;
// A host may give a closed file's handle value to the next open, so an entry must go when its file
// closes.
std::map<FileHandle, std::string> handle_names;

void name_handle(FileHandle file, const std::string& path) {
    std::lock_guard<std::mutex> hold(names_lock);
    handle_names[file] = path;
}

// Returns a copy, so no caller reads the map unlocked. An unknown handle gives "", which only a
// rule without an aim concerns.
std::string handle_name(FileHandle file) {
    std::lock_guard<std::mutex> hold(names_lock);
    const auto found = handle_names.find(file);
    return found != handle_names.end() ? found->second : std::string();
}

void forget_handle(FileHandle file) {
    std::lock_guard<std::mutex> hold(names_lock);
    handle_names.erase(file);
}

bool is_separator(char ch) {
    return ch == '\\' || ch == '/';
}

// True when `path` ends in `aim` at a name's start, either separator
// standing for the other.
bool ends_in(const std::string& path, const std::string& aim) {
    if (aim.size() > path.size())
        return false;
    const std::size_t start = path.size() - aim.size();
    // Aim "b.txt" fits "dir/b.txt" (start 4, a separator before it) but not "ab.txt" (start 1, an
    // "a" before it).
    if (start > 0 && !is_separator(path[start - 1]))
        return false;
    for (std::size_t i = 0; i < aim.size(); ++i) {
        const char a = path[start + i];
        const char b = aim[i];
        if (a != b && !(is_separator(a) && is_separator(b)))
            return false;
    }
    return true;
}

bool is_armed(PlatformCall call) {
    return fault_rules[call].countdown.load(std::memory_order_acquire) > 0;
}

bool rule_concerns(PlatformCall call, const std::string& path) {
    const FaultRule& rule = fault_rules[call];
    return rule.aim.empty() || ends_in(path, rule.aim);
}

// The error a call about `path` meets, or 0; a stop request is made here.
int fault_for(PlatformCall call, const std::string& path) {
    FaultRule& rule = fault_rules[call];
    int left = rule.countdown.load(std::memory_order_acquire);
    // A call about another file returns before the loop, so it uses up no step of the count.
    if (left <= 0 || !rule_concerns(call, path))
        return 0;
    while (left > 0) {
        // A failed exchange reloads `left`, so the loop tries again with the current count and
        // ends once other workers have brought it to 0.
        if (!rule.countdown.compare_exchange_weak(left, left - 1, std::memory_order_acq_rel))
            continue;
        // With a countdown of 3, the calls that take it to 2 and 1 pass; the one that takes it to
        // 0 fails.
        if (left > 1)
            return 0;
        // Puts the countdown back to 1 so that the next matching call fails too. With nth 2 and
        // times 3, `again` starts at 2: call 1 passes, calls 2, 3 and 4 fail, call 5 passes.
        if (rule.again.load(std::memory_order_relaxed) > 0 &&
            rule.again.fetch_sub(1, std::memory_order_acq_rel) > 0)
            rule.countdown.fetch_add(1, std::memory_order_acq_rel);
        const int error = rule.error.load(std::memory_order_relaxed);
        if (error == FAULT_STOP_REQUEST) {
            // The call that makes the stop request does not fail: 0 sends it on to the host.
            simulate_stop_request();
            return 0;
        }
        return error;
    }
    return 0;
}

std::uint32_t limited(std::uint32_t size) {
    const std::uint32_t most = read_limit.load(std::memory_order_relaxed);
    // A limit of 0 means none; with 4096, a request for 65536 bytes becomes 4096 and one for 100
    // stays 100.
    return most != 0 && size > most ? most : size;
}

// Works on a copy, so the caller's data stays as it was. XOR with a nonzero value changes the
// first byte whatever it holds (0x41 becomes 0x14); the length stays the same.
std::string garbled_copy(const void* buffer, std::uint32_t size) {
    std::string garbled(static_cast<const char*>(buffer), size);
    if (!garbled.empty())
        garbled[0] = static_cast<char>(garbled[0] ^ 0x55);
    return garbled;
}

// The host's own table, not system_calls: once the layer is installed, system_calls leads back
// here and a call would never end.
const SystemCalls& host() {
    return host_system_calls();
}

std::mutex log_lock;
bool logging = false;
std::vector<std::string> call_log;

void log_call(const char* what, const std::string& path) {
    std::lock_guard<std::mutex> hold(log_lock);
    if (logging)
        call_log.push_back(std::string(what) + " " + path);
}

// --- the layer's calls -------------------------------------------------------------

int open_read(const char* path, bool past_cache, FileHandle* file, FileFacts* facts) {
    if (const int fault = fault_for(CALL_OPEN_READ, path))
        return fault;
    // This rule is no error: the open goes on without past_cache. Only opens that asked for it
    // take a step of the count.
    if (past_cache && fault_for(CALL_READ_BACK, path) != 0)
        past_cache = false;
    if (const int error = host().open_read(path, past_cache, file, facts))
        return error;
    // The file opens all the same, but its time is reported as unknown. Without `facts` no step is
    // taken.
    if (facts != nullptr && fault_for(CALL_GET_TIME, path) != 0) {
        facts->time_known = false;
        facts->time = FatTime{0, 0};
    }
    name_handle(*file, path);
    return 0;
}

int read(FileHandle file, void* buffer, std::uint32_t size, std::uint32_t* got) {
    if (const int fault = fault_for(CALL_READ, handle_name(file)))
        return fault;
    return host().read(file, buffer, limited(size), got);
}

int write(FileHandle file, const void* buffer, std::uint32_t size, std::uint32_t* written) {
    const int fault = fault_for(CALL_WRITE, handle_name(file));
    // Answers with the host's own result, so the caller sees an ordinary write and only the data
    // tells.
    if (fault == FAULT_CORRUPT_DATA)
        return host().write(file, garbled_copy(buffer, size).data(), size, written);
    if (fault != 0)
        return fault;
    return host().write(file, buffer, size, written);
}

int flush(FileHandle file) {
    const std::string name = handle_name(file);
    if (const int fault = fault_for(CALL_FLUSH, name))
        return fault;
    // Logged before the host is called, so a flush that the host fails is in the log; an injected
    // failure is not.
    log_call("flush", name);
    return host().flush(file);
}

// A failed close still releases the file, so an injected one does too.
int close(FileHandle file) {
    // The name is read before it is forgotten, and forgotten before the close: afterwards another
    // worker's open could get the same handle value, and its new name would be erased.
    const int fault = fault_for(CALL_CLOSE, handle_name(file));
    forget_handle(file);
    const int error = host().close(file);
    return fault != 0 ? fault : error;
}

int create_pending(const char* destination, const FileFacts* model, PendingFile* pending,
                   FileFacts* opened) {
    if (const int fault = fault_for(CALL_OPEN_WRITE, destination))
        return fault;
    if (const int error = host().create_pending(destination, model, pending, opened))
        return error;
    // Named by the destination, so that rules aimed at the final name meet the writes, flushes and
    // close of the copy.
    name_handle(pending->file, destination);
    return 0;
}

int open_pending(const PendingFile& pending, bool past_cache, FileHandle* file) {
    const std::string destination = handle_name(pending.file);
    if (const int fault = fault_for(CALL_OPEN_READ, destination))
        return fault;
    if (past_cache && fault_for(CALL_READ_BACK, destination) != 0)
        past_cache = false;
    if (const int error = host().open_pending(pending, past_cache, file))
        return error;
    name_handle(*file, destination);
    return 0;
}

int place_pending(PendingFile* pending, const char* destination, PlaceMode mode) {
    // Runs just before the copy is to take its name, so a test can change the destination at that
    // moment.
    if (before_create_hook != nullptr)
        before_create_hook(destination);
    return host().place_pending(pending, destination, mode);
}

void drop_pending(PendingFile* pending) {
    forget_handle(pending->file);
    host().drop_pending(pending);
}

int rename_call(const char* from, const char* to, unsigned how, DirectoryHandle directory) {
    if (const int fault = fault_for(CALL_NAME, to))
        return fault;
    const int error = host().rename(from, to, how, directory);
    // Logged only once the host has succeeded, unlike a flush.
    if (error == 0)
        log_call("name", to);
    return error;
}

int link_call(FileHandle file, const char* from, const char* to, DirectoryHandle directory) {
    // Shares CALL_NAME with rename_call, so one countdown runs across both ways of naming a file.
    if (const int fault = fault_for(CALL_NAME, to))
        return fault;
    const int error = host().link(file, from, to, directory);
    if (error == 0)
        log_call("name", to);
    return error;
}

int unlink_call(const char* path, DirectoryHandle directory) {
    if (const int fault = fault_for(CALL_UNLINK, path))
        return fault;
    return host().unlink(path, directory);
}

int flush_directory(const char* directory) {
    if (const int fault = fault_for(CALL_FLUSH_DIRECTORY, directory))
        return fault;
    log_call("flush directory", directory);
    return host().flush_directory(directory);
}

bool set_time(FileHandle file, FatTime time) {
    // FAULT_NO_EFFECT answers true though the time was not set; any other fault answers false.
    if (const int fault = fault_for(CALL_SET_TIME, handle_name(file)))
        return fault == FAULT_NO_EFFECT;
    return host().set_time(file, time);
}

bool set_path_time(const char* path, FatTime time) {
    if (const int fault = fault_for(CALL_SET_TIME, path))
        return fault == FAULT_NO_EFFECT;
    return host().set_path_time(path, time);
}

bool set_attributes(const char* path, std::uint32_t attributes) {
    if (fault_for(CALL_SET_ATTRIBUTES, path) != 0)
        return false;
    return host().set_attributes(path, attributes);
}

int make_directory(const char* path) {
    if (const int fault = fault_for(CALL_MKDIR, path))
        return fault;
    return host().make_directory(path);
}

bool search_directory(const char* spec, std::uint32_t mask, DirSearch* search, DirEntry* entry,
                      int* error) {
    // The path compared is the whole spec, pattern included: aim "*.htm" fits "docs\*.htm", aim
    // "docs" does not.
    if (const int fault = fault_for(CALL_SEARCH, spec)) {
        if (error != nullptr)
            *error = fault;
        return false;
    }
    return host().search_first(spec, mask, search, entry, error);
}

int list_next(const char* spec, void* listing, void* found, bool* more) {
    // Can cut a listing short partway. The listing itself stays open, and closing it is still the
    // caller's task, as read_directory does.
    if (const int fault = fault_for(CALL_LIST, spec)) {
        *more = false;
        return fault;
    }
    return host().list_next(spec, listing, found, more);
}

int clone_file(FileHandle source, FileHandle destination) {
    if (const int fault = fault_for(CALL_CLONE, handle_name(destination)))
        return fault;
    return host().clone_file(source, destination);
}

int seek_data(FileHandle file, std::int64_t from, bool hole, std::int64_t* at) {
    if (const int fault = fault_for(CALL_SEEK_DATA, handle_name(file)))
        return fault;
    return host().seek_data(file, from, hole, at);
}

int advise(FileHandle file, FileAdvice advice) {
    if (const int fault = fault_for(CALL_ADVISE, handle_name(file)))
        return fault;
    return host().advise(file, advice);
}

// A pair that a read or write rule may concern goes through read and write,
// where the rule is met: the kernel's copy is refused for it, as a file
// system may refuse it, without a step of the count.
int copy_range(FileHandle source, std::int64_t* source_offset, FileHandle destination,
               std::int64_t* destination_offset, std::size_t length, std::size_t* moved) {
    const std::string destination_name = handle_name(destination);
    // Only looks, so a rule for the third read still has its full count when read meets it. A rule
    // without an aim concerns every pair.
    if ((is_armed(CALL_READ) && rule_concerns(CALL_READ, handle_name(source))) ||
        (is_armed(CALL_WRITE) && rule_concerns(CALL_WRITE, destination_name)))
        return RT_OTHER;
    if (const int fault = fault_for(CALL_KERNEL_COPY, destination_name))
        return fault;
    // The length is capped before the cast to 32 bits: 0x100000000 would otherwise become 0.
    return host().copy_range(
        source, source_offset, destination, destination_offset,
        limited(static_cast<std::uint32_t>(std::min<std::size_t>(length, 0xFFFFFFFFu))), moved);
}

int set_length(FileHandle file, std::int64_t length) {
    const int fault = fault_for(CALL_WRITE, handle_name(file));
    // Shares the countdown of write. There are no bytes to corrupt here, so that fault lets the
    // call go on, though it has taken a step.
    if (fault != 0 && fault != FAULT_CORRUPT_DATA)
        return fault;
    return host().set_length(file, length);
}

}  // namespace

// From here on, calls made through system_calls, such as the list_next in read_directory, meet the
// armed rules first.
void install_fault_layer() {
    system_calls.open_read = open_read;
    system_calls.read = read;
    system_calls.write = write;
    system_calls.flush = flush;
    system_calls.close = close;
    system_calls.create_pending = create_pending;
    system_calls.open_pending = open_pending;
    system_calls.place_pending = place_pending;
    system_calls.drop_pending = drop_pending;
    system_calls.rename = rename_call;
    system_calls.link = link_call;
    system_calls.unlink = unlink_call;
    system_calls.flush_directory = flush_directory;
    system_calls.list_next = list_next;
    system_calls.clone_file = clone_file;
    system_calls.seek_data = seek_data;
    system_calls.advise = advise;
    system_calls.set_time = set_time;
    system_calls.set_path_time = set_path_time;
    system_calls.set_attributes = set_attributes;
    system_calls.make_directory = make_directory;
    system_calls.search_first = search_directory;
    system_calls.copy_range = copy_range;
    system_calls.set_length = set_length;
}

int injected_fault(PlatformCall call) {
    // There is no path to compare, so only a rule without an aim answers. Asking takes a step of
    // the count.
    return fault_for(call, std::string());
}

void inject_fault(PlatformCall call, int nth, int error, int times) {
    inject_fault_at("", call, nth, error, times);
}

void inject_fault_at(const char* path, PlatformCall call, int nth, int error, int times) {
    FaultRule& rule = fault_rules[call];
    // The rule is off while its parts change, so a call that starts now does not read a
    // half-written aim.
    rule.countdown.store(0, std::memory_order_release);
    rule.aim = path;
    rule.error.store(error, std::memory_order_relaxed);
    // The nth call is itself one of `times`, so 1 leaves no further failures.
    rule.again.store(times - 1, std::memory_order_relaxed);
    // Stored last, with release: a call that sees the count above 0 also sees the aim, error and
    // repeats. An nth of 0 leaves the rule off.
    rule.countdown.store(nth, std::memory_order_release);
}

void inject_short_reads(std::uint32_t most) {
    read_limit.store(most, std::memory_order_relaxed);
}

void (*before_create_hook)(const char* path) = nullptr;

void start_call_log() {
    std::lock_guard<std::mutex> hold(log_lock);
    call_log.clear();
    logging = true;
}

std::vector<std::string> take_call_log() {
    std::lock_guard<std::mutex> hold(log_lock);
    logging = false;
    std::vector<std::string> taken;
    taken.swap(call_log);
    return taken;
}

void clear_faults() {
    for (FaultRule& rule : fault_rules) {
        // Switched off before the aim is cleared, as in inject_fault_at. The call log and the
        // handle names are not touched.
        rule.countdown.store(0, std::memory_order_release);
        rule.error.store(0, std::memory_order_relaxed);
        rule.again.store(0, std::memory_order_relaxed);
        rule.aim.clear();
    }
    read_limit.store(0, std::memory_order_relaxed);
    before_create_hook = nullptr;
}

// --- stop requests ------------------------------------------------------------------

#ifdef _WIN32
void simulate_stop_request() {
    host::console_event(CTRL_C_EVENT);
}

void forget_stop_request() {
    host::forget_stop();
}
#else
void simulate_stop_request() {
    // The signal goes to the calling thread, and its handler has run when raise returns; with no
    // handler set, SIGINT would end the process.
    raise(SIGINT);
}

void forget_stop_request() {
    forget_stop();
}
#endif
