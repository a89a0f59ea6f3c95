// The working space, measured by each host's probe, shared by both hosts.
#include "platform/fault.h"
#include "platform/platform.h"

std::uint32_t work_space_free() {
    return work_space_probe();
}
