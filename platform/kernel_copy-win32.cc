// Win32 has no copy of its own for a chunk: the caller reads each chunk
// into its buffer and writes it, with ReadFile and WriteFile.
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

namespace win32_host {

bool kernel_copy_pays(FileHandle /*destination*/) {
    return false;
}

}  // namespace win32_host
