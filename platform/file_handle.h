// An open file, as every platform call that reads or writes one takes it.
#pragma once

#include <cstdint>

// Functions returning int return 0 on success or an RT_* error number.

typedef std::intptr_t FileHandle;
constexpr FileHandle NO_FILE = -1;
