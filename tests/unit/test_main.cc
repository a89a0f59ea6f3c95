#include <gtest/gtest.h>

#ifndef _WIN32
#include <csignal>
#endif

#include "platform/fault.h"
#include "platform/process.h"

int main(int argc, char** argv) {
#ifndef _WIN32
    // The tests run as if started from a terminal, whatever this run was
    // started with: the signals that stop a copy have their default action,
    // for platform_init to catch.
    for (const int number : {SIGINT, SIGHUP, SIGTERM})
        std::signal(number, SIG_DFL);
#endif
    platform_init();
    install_fault_layer();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
