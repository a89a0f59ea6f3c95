// The platform's operations that go through the table of system calls,
// written once for both hosts.
#include "platform/system_calls.h"

#include "platform/dir_search.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/pending_file.h"
#include "platform/process.h"
#include "platform/times.h"
#include "platform/volume.h"

// A point the host has nothing to do at.
void host::between_chunks() {}

namespace {

// Addresses of functions only: the table is set before any code runs, so
// no constructor of another file can find it empty.
constexpr SystemCalls HOST_CALLS = {
    host::open_read,
    host::read,
    host::write,
    host::flush,
    host::close,
    host::create_pending,
    host::open_pending,
    host::place_pending,
    host::drop_pending,
    host::rename,
    host::link,
    host::unlink,
    host::flush_directory,
    host::set_time,
    host::set_path_time,
    host::set_attributes,
    host::make_directory,
    host::search_first,
    host::list_next,
    host::copy_range,
    host::clone_file,
    host::seek_data,
    host::advise,
    host::set_length,
    host::kernel_copy_pays,
    host::volume_facts,
    host::work_space,
    host::between_chunks,
    host::console_interactive,
    host::console_write,
};

}  // namespace

// Hands out the constant table, not `system_calls`: a layer placed in front can still reach the
// host's own calls here, and assigning this result to `system_calls` takes the layer away again.
const SystemCalls& host_system_calls() {
    return HOST_CALLS;
}

// A writable copy of the constant: replacing an entry here leaves HOST_CALLS as it was. The
// functions below look their entry up at each call, so a replacement holds from the next call on.
SystemCalls system_calls = HOST_CALLS;

int file_open_read(const char* path, FileHandle* file, FileFacts* facts) {
    return system_calls.open_read(path, false, file, facts);
}

int file_open_read_back(const char* path, FileHandle* file, FileFacts* facts) {
    // The `true` is `past_cache`, the one difference from file_open_read, which passes `false` to
    // the same entry.
    return system_calls.open_read(path, true, file, facts);
}

// The count is cleared before the call, so a read that fails without storing one leaves 0 and not
// the figure of an earlier read. `got` must not be null.
int file_read(FileHandle file, void* buffer, std::uint32_t size, std::uint32_t* got) {
    *got = 0;
    return system_calls.read(file, buffer, size, got);
}

int file_write(FileHandle file, const void* buffer, std::uint32_t size, std::uint32_t* written) {
    *written = 0;
    return system_calls.write(file, buffer, size, written);
}

int file_flush(FileHandle file) {
    return system_calls.flush(file);
}

int file_close(FileHandle file) {
    return system_calls.close(file);
}

int pending_create(const char* destination, const FileFacts* model, PendingFile* pending,
                   FileFacts* opened) {
    // The directory is the one field that outlives the reset: the caller sets it before the call,
    // and the host's call finds it in `pending`. Whatever else the struct held is overwritten
    // without being dropped, so a copy still pending in it must be placed or dropped first.
    const DirectoryHandle directory = pending->directory;
    *pending = PendingFile{};
    pending->directory = directory;
    return system_calls.create_pending(destination, model, pending, opened);
}

// Asks for `past_cache`, as file_open_read_back does for a file opened by its path.
int pending_open_read_back(const PendingFile& pending, FileHandle* file) {
    return system_calls.open_pending(pending, true, file);
}

int pending_place(PendingFile* pending, const char* destination, PlaceMode mode) {
    return system_calls.place_pending(pending, destination, mode);
}

void pending_drop(PendingFile* pending) {
    system_calls.drop_pending(pending);
}

bool file_set_time(FileHandle file, FatTime time) {
    return system_calls.set_time(file, time);
}

bool path_set_time(const char* path, FatTime time) {
    return system_calls.set_path_time(path, time);
}

bool path_set_attributes(const char* path, std::uint32_t attributes) {
    return system_calls.set_attributes(path, attributes);
}

int dir_create(const char* path) {
    return system_calls.make_directory(path);
}

int dir_flush(const char* path) {
    return system_calls.flush_directory(path);
}

bool search_first(const char* spec, std::uint32_t mask, DirSearch* search, DirEntry* entry,
                  int* error) {
    // Cleared first, so that a search that fails before it stores a state leaves null there and
    // not an old pointer. A state still in use must not be passed in, since its pointer would be
    // lost.
    search->state = nullptr;
    // `error` may be null when the caller wants no reason. The null is passed on as it is, so an
    // entry put into the table must allow for it too.
    if (error != nullptr)
        *error = 0;
    return system_calls.search_first(spec, mask, search, entry, error);
}

VolumeFacts volume_facts(const char* directory) {
    return system_calls.volume_facts(directory);
}

std::uint32_t work_space_free() {
    return system_calls.work_space();
}

void between_chunks() {
    system_calls.between_chunks();
}
