// Test entry point: every test process gets a network namespace of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/profile/ProfileStore.h"
#include "testkit/PrivateNetwork.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!::testing::GTEST_FLAG(list_tests)) {
        std::string reason;
        if (!testnet::EnterPrivateNetwork(reason)) {
            std::fprintf(stderr, "%s\n", reason.c_str());
            return 2;
        }
        // Test processes run side by side and share the test home: each
        // keeps its program settings under a key of its own.
        app_profile::SetProgramKey("ulmo_test_" + std::to_string(getpid()));
    }
    return RUN_ALL_TESTS();
}
