#include <atomic>

#include "platform/fault.h"
#include "platform/platform.h"

namespace {

// Workers call the platform side by side: each call takes one step of the
// countdown atomically, so that exactly one call, the nth, fails.
struct FaultRule {
    std::atomic<int> countdown;  // calls left before the failing one; 0 = no rule
    std::atomic<int> error;
    std::atomic<int> again;  // calls right after it that fail too
};

FaultRule fault_rules[CALL_COUNT];
std::uint32_t read_limit = 0;

}  // namespace

int injected_fault(PlatformCall call) {
    FaultRule& rule = fault_rules[call];
    int left = rule.countdown.load(std::memory_order_acquire);
    while (left > 0) {
        if (!rule.countdown.compare_exchange_weak(left, left - 1, std::memory_order_acq_rel))
            continue;
        if (left > 1)
            return 0;
        if (rule.again.load(std::memory_order_relaxed) > 0 &&
            rule.again.fetch_sub(1, std::memory_order_acq_rel) > 0)
            rule.countdown.fetch_add(1, std::memory_order_acq_rel);
        const int error = rule.error.load(std::memory_order_relaxed);
        if (error == FAULT_STOP_REQUEST) {
            simulate_stop_request();
            return 0;
        }
        return error;
    }
    return 0;
}

void inject_fault(PlatformCall call, int nth, int error, int times) {
    fault_rules[call].error.store(error, std::memory_order_relaxed);
    fault_rules[call].again.store(times - 1, std::memory_order_relaxed);
    fault_rules[call].countdown.store(nth, std::memory_order_release);
}

void inject_short_reads(std::uint32_t most) {
    read_limit = most;
}

std::uint32_t injected_read_size(std::uint32_t size) {
    return read_limit != 0 && size > read_limit ? read_limit : size;
}

void (*before_create_hook)(const char* path) = nullptr;

void clear_faults() {
    for (FaultRule& rule : fault_rules) {
        rule.countdown.store(0, std::memory_order_release);
        rule.error.store(0, std::memory_order_relaxed);
        rule.again.store(0, std::memory_order_relaxed);
    }
    read_limit = 0;
    before_create_hook = nullptr;
}

std::string garbled_copy(const void* buffer, std::uint32_t size) {
    std::string garbled(static_cast<const char*>(buffer), size);
    if (!garbled.empty())
        garbled[0] = static_cast<char>(garbled[0] ^ 0x55);
    return garbled;
}
