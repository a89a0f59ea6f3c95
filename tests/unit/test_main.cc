#include <gtest/gtest.h>

#ifndef _WIN32
#include <csignal>
#endif

#include <string>

#include "platform/platform.h"

namespace {

// Started as a helper by the tests of the channel: sends back every
// message, and "?" is answered with whether a stop was asked for.
int echo_for_parent() {
    std::string message;
    while (parent_receive(&message) && message != "E")
        parent_send(message == "?" ? std::string(stop_requested() ? "stop" : "go") : message);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
#ifndef _WIN32
    // The tests run as if started from a terminal, whatever this run was
    // started with: the signals that stop a copy have their default action,
    // for platform_init to catch.
    for (const int number : {SIGINT, SIGHUP, SIGTERM})
        std::signal(number, SIG_DFL);
#endif
    platform_init();
    if (helper_attach())
        return echo_for_parent();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
