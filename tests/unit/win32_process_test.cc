// The Win32 process: the working space each thread's stack leaves, and
// the status of a run a stop request ends.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/process.h"
#include "test_support.h"

namespace {

// --- working space -----------------------------------------------------------

constexpr std::uint32_t MIB = 1024 * 1024;

// Takes half the working space as the chunk loop does, touches both ends of
// it, and measures again below it.
__attribute__((noinline)) std::uint32_t measure_below_half_of(std::uint32_t work) {
    volatile char* buffer = static_cast<volatile char*>(__builtin_alloca(work / 2));
    buffer[0] = 1;
    buffer[work / 2 - 1] = 1;
    return work_space_free() + static_cast<std::uint32_t>(buffer[0] + buffer[work / 2 - 1] - 2);
}

TEST(WorkSpace, FreePartOfTheOneMibStack) {
    const std::uint32_t work = work_space_free();
    EXPECT_LT(work, MIB);
    EXPECT_GT(work, MIB - 128 * 1024);
    const std::uint32_t below = measure_below_half_of(work);
    EXPECT_LE(below, work - work / 2);
    EXPECT_GT(below, work - work / 2 - 16 * 1024);
}

DWORD WINAPI measure_on_thread(void* result) {
    *static_cast<std::uint32_t*>(result) = work_space_free();
    return 0;
}

// Each thread measures its own stack (Wine gives no thread less than 1 MiB).
TEST(WorkSpace, EachThreadMeasuresItsOwnStack) {
    std::uint32_t result = 0;
    HANDLE thread = CreateThread(nullptr, 4 * MIB, measure_on_thread, &result,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    ASSERT_NE(thread, nullptr);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    EXPECT_LT(result, 4 * MIB);
    EXPECT_GT(result, 3 * MIB);
}

// --- a stop request -------------------------------------------------------------

// A batch file sees ERRORLEVEL 2, as for a run with problems.
TEST(StopRequestDeathTest, TheRunEndsWithStatusTwo) {
    EXPECT_EXIT(
        {
            simulate_stop_request();
            process_end_interrupted();
        },
        testing::ExitedWithCode(2), "");
    forget_stop_request();
}

}  // namespace
