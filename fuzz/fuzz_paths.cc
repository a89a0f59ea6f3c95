// Arbitrary paths through the walker's splitting and the job's mapping:
// the results stay inside their strings, and every file the walk finds lands
// in the destination under the path it has below the source directory.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "front/parser.h"
#include "job/destination_path.h"
#include "job/job.h"
#include "walk/walker.h"

namespace {

void check_split(const std::string& path) {
    const char* cut = after_last(path.c_str(), '\\');
    if (cut < path.c_str() || cut > path.c_str() + path.size())
        std::abort();
    if (cut != path.c_str() && cut[-1] != '\\')
        std::abort();
    if (std::strchr(cut, '\\'))
        std::abort();
}

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// What the walk finds below the source directory: a file name, or a
// subdirectory and a file name (one level), neither part empty.
bool is_walked_part(const std::string& part) {
    if (part.empty() || part.front() == '\\' || part.back() == '\\')
        return false;
    const std::size_t separator = part.find('\\');
    return separator == std::string::npos || part.find('\\', separator + 1) == std::string::npos;
}

// The copy lands straight in the destination: the destination itself before
// the walked part, with one separator between (a root has its own), or
// nothing for the current directory.
void check_lands_in_destination(const std::string& dest, const std::string& head) {
    if (dest.empty()) {
        if (!head.empty())
            std::abort();
        return;
    }
    if (head.empty() || head.back() != '\\')
        std::abort();
    const std::string directory = dest.back() == '\\' ? head : head.substr(0, head.size() - 1);
    if (directory != dest)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Source pattern, destination and the part of a walked path below the
    // source directory, separated by NULs.
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t first = input.find('\0');
    const std::size_t second = first == std::string::npos ? first : input.find('\0', first + 1);
    if (second == std::string::npos)
        return 0;
    const std::string spec = input.substr(0, first);
    const std::string dest = input.substr(first + 1, second - first - 1);
    const std::string part = input.substr(second + 1);
    if (spec.size() >= SLOT_SIZE || dest.size() >= SLOT_SIZE ||
        part.find('\0') != std::string::npos)
        return 0;
    check_split(part);
    check_split(spec);
    if (!is_walked_part(part))
        return 0;

    // Every path the walk delivers begins with the pattern's directory, up to
    // its last separator.
    const RunState run = new_run(spec, dest, JobOptions{});
    const std::size_t last = run.source_spec.rfind('\\');
    const std::string directory = last == std::string::npos ? ""
                                                            : run.source_spec.substr(0, last + 1);
    const std::string target = destination_for(run, (directory + part).c_str());

    // The walked part is kept whole, the file's name last.
    if (!ends_with(target, part))
        std::abort();
    if (std::strcmp(after_last(target.c_str(), '\\'), after_last(part.c_str(), '\\')) != 0)
        std::abort();
    const std::string head = target.substr(0, target.size() - part.size());
    check_lands_in_destination(dest, head);

    // A subdirectory's files land in that subdirectory's destination.
    const std::size_t separator = part.find('\\');
    if (separator != std::string::npos) {
        const std::string sub = destination_for(run,
                                                (directory + part.substr(0, separator)).c_str());
        if (sub + "\\" + part.substr(separator + 1) != target)
            std::abort();
    }
    // The source directory itself (named without its separator) is the
    // destination itself.
    if (directory.size() > 1 && destination_for(run, directory.substr(0, last).c_str()) != dest)
        std::abort();
    return 0;
}
