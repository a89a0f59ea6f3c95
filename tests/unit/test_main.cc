#include <gtest/gtest.h>

#include "platform/platform.h"

int main(int argc, char** argv) {
    platform_init();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
