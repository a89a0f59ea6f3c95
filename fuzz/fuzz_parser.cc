// Any command line: the parse never reads or writes outside its buffers and
// leaves every slot NUL-terminated within its size.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "front/parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string line(reinterpret_cast<const char*>(data), size);
    // Heap slots of the exact size, so that AddressSanitizer sees any overrun.
    char* source = static_cast<char*>(std::malloc(SLOT_SIZE));
    char* dest = static_cast<char*>(std::malloc(SLOT_SIZE));
    char* value = static_cast<char*>(std::malloc(SLOT_SIZE));
    std::memset(source, 'x', SLOT_SIZE);
    std::memset(dest, 'x', SLOT_SIZE);
    std::memset(value, 'x', SLOT_SIZE);
    char* const option_slots[] = {nullptr, value,   nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr};
    char* const positional[] = {source, dest, nullptr};
    std::string overlong;
    const StatusCode status = parse_command_line(line.c_str(), OPTION_LETTERS, option_slots,
                                                 positional, &overlong);
    if (!std::memchr(source, '\0', SLOT_SIZE) || !std::memchr(dest, '\0', SLOT_SIZE) ||
        !std::memchr(value, '\0', SLOT_SIZE))
        std::abort();
    if ((status == ST_OK) != overlong.empty())
        std::abort();
    if (status != ST_OK && overlong.size() < SLOT_SIZE)
        std::abort();
    std::free(source);
    std::free(dest);
    std::free(value);
    return 0;
}
