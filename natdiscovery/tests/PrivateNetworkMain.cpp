// Test entry point: every test process gets a network namespace of its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "PrivateNetwork.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!::testing::GTEST_FLAG(list_tests)) {
        std::string reason;
        if (!testnet::EnterPrivateNetwork(reason)) {
            std::fprintf(stderr, "%s\n", reason.c_str());
            return 2;
        }
    }
    return RUN_ALL_TESTS();
}
