/*
 * Works on path strings alone, without asking the file system: cuts the source pattern after its
 * last backslash and puts what follows that prefix in a walked path behind the destination.
 */
#include "job/destination_path.h"

#include <cstring>

#include "platform/paths.h"

std::size_t source_prefix_length(const std::string& source_spec) {
    const std::size_t last = source_spec.rfind('\\');
    return last == std::string::npos ? 0 : last + 1;
}

bool is_drive_alone(const std::string& directory) {
    return directory.size() == 2 && path_has_drive_prefix(directory.c_str());
}

std::string source_directory(const std::string& source_spec) {
    const std::size_t prefix = source_prefix_length(source_spec);
    // Leaves out the separator: "C:\a\*.*" gives "C:\a", but "C:\*.*" gives "C:", which needs its
    // backslash back to mean the root.
    std::string directory(source_spec, 0, prefix > 0 ? prefix - 1 : 0);
    if (directory.empty() || is_drive_alone(directory))
        directory += '\\';
    return directory;
}

std::string parent_directory(const std::string& path) {
    const bool drive = path_has_drive_prefix(path.c_str());
    const std::size_t cut = path.rfind('\\');
    if (cut == std::string::npos)
        return drive ? path.substr(0, 2) + "." : ".";
    // A root keeps its backslash: "C:\a" gives "C:\", while "C:\a\b" gives "C:\a".
    if (cut == 0 || (drive && cut == 2))
        return path.substr(0, cut + 1);
    return path.substr(0, cut);
}

std::string destination_shown(const RunState& run) {
    return run.dest_dir.empty() ? "." : run.dest_dir;
}

std::string destination_for(const RunState& run, const char* path) {
    const std::size_t prefix = source_prefix_length(run.source_spec);
    // For "C:\src\*.*" the prefix is 7 but the top directory "C:\src" has 6 characters: path +
    // prefix would point past its terminator.
    if (std::strlen(path) < prefix)
        return run.dest_dir;
    // An empty destination is the current directory: the relative path alone.
    if (run.dest_dir.empty())
        return path + prefix;
    std::string target = run.dest_dir;
    // A root ("\\", "X:\\") has its separator already.
    if (target.back() != '\\')
        target += '\\';
    target += path + prefix;
    return target;
}
