#include "transfer/in_flight.h"

#include <string>
#include <vector>

#include "messages/messages.h"
#include "platform/platform.h"

namespace {

// One path a file in flight, "" for a free slot. Files copied one at a time
// all use the first slot; files copied side by side would each take one.
std::vector<std::string> in_flight;

}  // namespace

std::size_t in_flight_begin(const char* path) {
    for (std::size_t slot = 0; slot < in_flight.size(); ++slot) {
        if (in_flight[slot].empty()) {
            in_flight[slot] = path;
            return slot;
        }
    }
    in_flight.emplace_back(path);
    return in_flight.size() - 1;
}

void in_flight_end(std::size_t slot) {
    in_flight[slot].clear();
}

// A file that cannot be removed is said as well, with the reason: the user
// must know that a partial file is left.
void discard_in_flight() {
    for (std::string& path : in_flight) {
        if (path.empty())
            continue;
        const int error = file_remove(path.c_str());
        report_status(ST_INTERRUPTED, path.c_str());
        if (error != 0)
            report_status(error, path.c_str());
        path.clear();
    }
}
