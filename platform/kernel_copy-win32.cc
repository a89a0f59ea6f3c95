// Win32 has no copy of its own for a chunk: the caller reads each chunk
// into its buffer and writes it, with ReadFile and WriteFile.
#include "platform/errors.h"
#include "platform/host-win32.h"
#include "platform/kernel_copy.h"

ChunkCopy chunk_copy_start() {
    return ChunkCopy{};
}

void chunk_copy_end(ChunkCopy*) {}

bool file_copy_chunk(FileHandle, FileHandle, std::int64_t, ChunkCopy*, void*, std::uint32_t,
                     ChunkMoved*) {
    return false;
}

namespace host {

bool kernel_copy_pays(FileHandle /*destination*/) {
    return false;
}

// Never asked, as file_copy_chunk never moves a chunk itself: refused.
int copy_range(FileHandle, std::int64_t*, FileHandle, std::int64_t*, std::size_t, std::size_t*) {
    return RT_OTHER;
}

// Never asked, as the copy_range above: refused.
int clone_file(FileHandle, FileHandle) {
    return RT_OTHER;
}

int seek_data(FileHandle, std::int64_t, bool, std::int64_t*) {
    return RT_OTHER;
}

// Never asked either: a copy here gets its length from its writes alone.
int set_length(FileHandle, std::int64_t) {
    return RT_OTHER;
}

}  // namespace host
