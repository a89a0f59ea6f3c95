#include "transfer/in_flight.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "messages/messages.h"

namespace {

// One path a file in flight, "" for a free slot. Files copied one at a time
// all use the first slot; files copied side by side each take one, under
// the lock.
std::vector<std::string> in_flight;
std::mutex in_flight_lock;

}  // namespace

std::size_t in_flight_begin(const char* path) {
    std::lock_guard<std::mutex> hold(in_flight_lock);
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
    std::lock_guard<std::mutex> hold(in_flight_lock);
    in_flight[slot].clear();
}

void report_cut_short() {
    // Several workers take their slots in no set order: the lines follow the
    // paths' order.
    std::vector<std::string> paths = in_flight_take();
    std::sort(paths.begin(), paths.end());
    for (const std::string& path : paths)
        report_status(ST_INTERRUPTED, path.c_str());
}

std::vector<std::string> in_flight_take() {
    std::lock_guard<std::mutex> hold(in_flight_lock);
    std::vector<std::string> paths;
    for (std::string& path : in_flight) {
        if (!path.empty())
            paths.push_back(std::move(path));
        path.clear();
    }
    return paths;
}
