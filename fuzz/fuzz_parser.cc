// Any argument vector: the parse never reads or writes outside its buffers,
// leaves every slot NUL-terminated within its size, and names an argument
// exactly when it refuses one. The first byte chooses the host's form (odd:
// the POSIX presentation, even: words as the Win32 runtime hands them over);
// the rest is the arguments, separated by NULs, argument 0 first.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "front/parser.h"
#include "platform/posix_conventions.h"

namespace {

std::vector<std::string> split_at_nuls(const std::string& input) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = input.find('\0', start);
        pieces.push_back(input.substr(start, end - start));
        if (end == std::string::npos)
            return pieces;
        start = end + 1;
    }
}

std::vector<ProgramArgument> arguments_of(const std::vector<std::string>& pieces, bool posix) {
    std::vector<ProgramArgument> arguments = {ProgramArgument{ARG_WORDS, pieces[0], pieces[0]}};
    const std::vector<std::string> rest(pieces.begin() + 1, pieces.end());
    if (posix) {
        const std::vector<ProgramArgument> presented = present_arguments(rest);
        arguments.insert(arguments.end(), presented.begin(), presented.end());
        return arguments;
    }
    for (const std::string& piece : rest)
        arguments.push_back(ProgramArgument{ARG_WORDS, piece, piece});
    return arguments;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const bool posix = (data[0] & 1) != 0;
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::vector<ProgramArgument> arguments = arguments_of(split_at_nuls(input), posix);
    // Heap slots of the exact size, so that AddressSanitizer sees any overrun.
    char* source = static_cast<char*>(std::malloc(SLOT_SIZE));
    char* dest = static_cast<char*>(std::malloc(SLOT_SIZE));
    char* value = static_cast<char*>(std::malloc(SLOT_SIZE));
    std::memset(source, 'x', SLOT_SIZE);
    std::memset(dest, 'x', SLOT_SIZE);
    std::memset(value, 'x', SLOT_SIZE);
    // One slot for each option letter, E S ? H C Z R V D T.
    char* const option_slots[] = {nullptr, value,   nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, nullptr};
    char* const positional[] = {source, dest, nullptr};
    const ParseResult result = parse_command_line(arguments, OPTION_LETTERS, option_slots,
                                                  positional);
    if (!std::memchr(source, '\0', SLOT_SIZE) || !std::memchr(dest, '\0', SLOT_SIZE) ||
        !std::memchr(value, '\0', SLOT_SIZE))
        std::abort();
    if ((result.status == ST_OK) != result.refused.empty())
        std::abort();
    if (result.status == ST_PATH_TOO_LONG && result.refused.size() < SLOT_SIZE)
        std::abort();
    // Only the POSIX form refuses options and extra paths.
    if (!posix && (result.status == ST_UNKNOWN_OPTION || result.status == ST_TOO_MANY_PATHS))
        std::abort();
    std::free(source);
    std::free(dest);
    std::free(value);
    return 0;
}
