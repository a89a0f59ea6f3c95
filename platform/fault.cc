#include "platform/platform.h"

namespace {

struct FaultRule {
    int countdown;  // calls left before the failing one; 0 = no rule
    int error;
};

FaultRule fault_rules[CALL_COUNT];
std::uint32_t read_limit = 0;

}  // namespace

int injected_fault(PlatformCall call) {
    FaultRule& rule = fault_rules[call];
    if (rule.countdown == 0 || --rule.countdown > 0)
        return 0;
    if (rule.error == FAULT_STOP_REQUEST) {
        simulate_stop_request();
        return 0;
    }
    return rule.error;
}

void inject_fault(PlatformCall call, int nth, int error) {
    fault_rules[call] = FaultRule{nth, error};
}

void inject_short_reads(std::uint32_t most) {
    read_limit = most;
}

std::uint32_t injected_read_size(std::uint32_t size) {
    return read_limit != 0 && size > read_limit ? read_limit : size;
}

void (*before_create_hook)(const char* path) = nullptr;

void clear_faults() {
    for (FaultRule& rule : fault_rules)
        rule = FaultRule{0, 0};
    read_limit = 0;
    before_create_hook = nullptr;
}

std::string garbled_copy(const void* buffer, std::uint32_t size) {
    std::string garbled(static_cast<const char*>(buffer), size);
    if (!garbled.empty())
        garbled[0] = static_cast<char>(garbled[0] ^ 0x55);
    return garbled;
}
