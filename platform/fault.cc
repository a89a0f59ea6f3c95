#include "platform/platform.h"

namespace {

struct FaultRule {
    int countdown;  // calls left before the failing one; 0 = no rule
    int error;
};

FaultRule fault_rules[CALL_COUNT];

}  // namespace

int injected_fault(PlatformCall call) {
    FaultRule& rule = fault_rules[call];
    if (rule.countdown == 0 || --rule.countdown > 0)
        return 0;
    return rule.error;
}

void inject_fault(PlatformCall call, int nth, int error) {
    fault_rules[call] = FaultRule{nth, error};
}

void clear_faults() {
    for (FaultRule& rule : fault_rules)
        rule = FaultRule{0, 0};
}
