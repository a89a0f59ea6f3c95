// The Win32 volume that holds a directory, known by the name of its file
// system.
#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

#include "platform/host-win32.h"
#include "platform/volume.h"

namespace host {

// One that cannot be asked (a mount whose device cannot be read) is not
// known.
VolumeFacts volume_facts(const char* directory) {
    VolumeFacts facts = {false, -1};
    std::wstring full;
    if (!system_path(directory[0] == '\0' ? "." : directory, &full))
        return facts;
    std::vector<wchar_t> root(full.size() + 2);
    wchar_t file_system[MAX_PATH + 1];
    if (!GetVolumePathNameW(full.c_str(), root.data(), static_cast<DWORD>(root.size())) ||
        !GetVolumeInformationW(root.data(), nullptr, 0, nullptr, nullptr, nullptr, file_system,
                               MAX_PATH + 1))
        return facts;
    facts.local = std::wcscmp(file_system, L"NTFS") == 0;
    if (std::wcsncmp(file_system, L"FAT", 3) == 0)
        facts.max_file_size = FAT_MAX_FILE_SIZE;
    return facts;
}

}  // namespace host

// Win32 holds no directory: see VolumeFacts::directory.
void volume_release(VolumeFacts* facts) {
    facts->directory = NO_DIRECTORY;
}

bool names_may_be_refused(const VolumeFacts& /*volume*/) {
    return true;
}

std::int64_t volume_free_bytes(const char* directory) {
    std::wstring full;
    ULARGE_INTEGER available;
    if (!host::system_path(directory[0] == '\0' ? "." : directory, &full) ||
        !GetDiskFreeSpaceExW(full.c_str(), &available, nullptr, nullptr))
        return -1;
    return static_cast<std::int64_t>(available.QuadPart);
}
