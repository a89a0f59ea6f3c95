// The Linux process: the working space each thread's stack leaves, and the
// stop signals, caught and recorded, and the status of a run they end.
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "platform/process.h"
#include "test_support.h"

namespace {

// --- working space -----------------------------------------------------------

constexpr std::uint32_t MIB = 1024 * 1024;

// Keeps a large frame alive while measuring below it.
std::uint32_t measure_below_frame_of(std::size_t bytes) {
    volatile char frame[128 * 1024];
    frame[0] = 1;
    frame[bytes - 1] = 1;
    return work_space_free() + static_cast<std::uint32_t>(frame[0] - 1);
}

// With a stack of the usual size the whole budget is there, in whole
// 16 KiB steps, however deep the caller is.
TEST(WorkSpace, TheWholeBudgetOnAnAmpleStack) {
    rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_STACK, &limit), 0);
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < rlim_t{4} * MIB)
        GTEST_SKIP() << "stack limit below 4 MiB";
    EXPECT_EQ(work_space_free(), MIB);
    EXPECT_EQ(measure_below_frame_of(std::size_t{128} * 1024), MIB);
}

struct ThreadMeasures {
    std::uint32_t at_top;
    std::uint32_t below_frame;
};

void* measure_on_thread(void* result) {
    ThreadMeasures* measures = static_cast<ThreadMeasures*>(result);
    measures->at_top = work_space_free();
    measures->below_frame = measure_below_frame_of(std::size_t{128} * 1024);
    return nullptr;
}

// A thread whose stack is smaller than the budget gets no more than it has
// left, so a deeper caller gets less.
TEST(WorkSpace, NeverMoreThanTheStackHas) {
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "ThreadSanitizer keeps its thread state at the top of a thread's stack: "
                    "256 KiB leave no room for the frame measured below";
#endif
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, std::size_t{256} * 1024), 0);
    ThreadMeasures measured = {MIB, MIB};
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attributes, measure_on_thread, &measured), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    EXPECT_LT(measured.at_top, 256u * 1024);
    EXPECT_GT(measured.at_top, 128u * 1024);
    EXPECT_LE(measured.below_frame, measured.at_top - 128 * 1024);
}

// --- stop signals --------------------------------------------------------------

const int STOP_SIGNALS[] = {SIGINT, SIGHUP, SIGTERM};

// Each stays caught for the next one too, and a write it interrupts is not
// made again: a console that nobody reads must not hold the stop.
TEST(StopSignals, EachIsCaughtAndOnlyRecorded) {
    for (const int number : STOP_SIGNALS) {
        SCOPED_TRACE(number);
        struct sigaction action;
        ASSERT_EQ(sigaction(number, nullptr, &action), 0);
        EXPECT_NE(action.sa_handler, SIG_DFL);
        EXPECT_NE(action.sa_handler, SIG_IGN);
        EXPECT_EQ(action.sa_flags & SA_RESTART, 0);
        EXPECT_EQ(action.sa_flags & static_cast<int>(SA_RESETHAND), 0);
        forget_stop_request();
        ConsoleCapture capture;
        raise(number);
        raise(number);
        EXPECT_TRUE(stop_requested());
        EXPECT_EQ(capture.text, "");
        forget_stop_request();
    }
}

// nohup, or a background job of a script: the signal was meant not to
// stop the program, and it does not.
TEST(StopSignals, OneIgnoredAtStartStaysIgnored) {
    struct sigaction saved;
    ASSERT_EQ(sigaction(SIGHUP, nullptr, &saved), 0);
    signal(SIGHUP, SIG_IGN);
    platform_init();
    struct sigaction now;
    ASSERT_EQ(sigaction(SIGHUP, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    forget_stop_request();
    raise(SIGHUP);
    EXPECT_FALSE(stop_requested());
    sigaction(SIGHUP, &saved, nullptr);
}

// The shell sees the command killed by the very signal: 130 for Ctrl-C.
TEST(StopSignalsDeathTest, TheRunEndsByTheSignalThatStoppedIt) {
    for (const int number : STOP_SIGNALS) {
        SCOPED_TRACE(number);
        EXPECT_EXIT(
            {
                raise(number);
                process_end_interrupted();
            },
            testing::KilledBySignal(number), "");
    }
    forget_stop_request();
}

}  // namespace
