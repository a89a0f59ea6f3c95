// The working space, measured by each host's probe, shared by both hosts.
#include "platform/fault.h"
#include "platform/platform.h"

namespace {

thread_local std::uint32_t work_space_excess = 0;

}  // namespace

std::uint32_t work_space_free() {
    const std::uint32_t measured = work_space_probe();
    return measured > work_space_excess ? measured - work_space_excess : 0;
}

void work_space_set_excess(std::uint32_t excess) {
    work_space_excess = excess;
}
