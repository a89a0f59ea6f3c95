// Arbitrary paths through the walker's splitting and the job's mapping:
// the results stay inside their strings and keep their promised shape.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "front/parser.h"
#include "job/destination_path.h"
#include "job/job.h"
#include "walk/walker.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Source pattern, destination and path, separated by NULs.
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t first = input.find('\0');
    const std::size_t second = first == std::string::npos ? first : input.find('\0', first + 1);
    if (second == std::string::npos)
        return 0;
    const std::string spec = input.substr(0, first);
    const std::string dest = input.substr(first + 1, second - first - 1);
    const std::string path = input.substr(second + 1);
    if (spec.size() >= SLOT_SIZE || dest.size() >= SLOT_SIZE ||
        path.find('\0') != std::string::npos)
        return 0;

    const char* cut = after_last(path.c_str(), '\\');
    if (cut < path.c_str() || cut > path.c_str() + path.size())
        std::abort();
    if (cut != path.c_str() && cut[-1] != '\\')
        std::abort();
    if (std::strchr(cut, '\\'))
        std::abort();

    const RunState run = new_run(spec, dest, JobOptions{});
    const std::string target = destination_for(run, path.c_str());
    const char* last = std::strrchr(spec.c_str(), '\\');
    const std::size_t prefix = last ? static_cast<std::size_t>(last - spec.c_str() + 1) : 0;
    std::string expected;
    if (path.size() < prefix)
        expected = dest;
    else if (dest.empty())
        expected = path.substr(prefix);
    else if (dest.back() == '\\')  // a root keeps its one separator
        expected = dest + path.substr(prefix);
    else
        expected = dest + "\\" + path.substr(prefix);
    if (target != expected)
        std::abort();
    return 0;
}
