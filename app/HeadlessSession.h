#pragma once
#include <atomic>
#include <string>

// The program's run without its main window: NAT discovery started, the
// user signed in to the lobby with presence and keep-alives, the buddy list
// printed as it changes, and a clean sign-out on request. What the main
// window will do at start and at exit happens here in the same order.
class CHeadlessSession {
public:
    // Runs until stop becomes true; returns the process exit code.
    int Run(const std::string& uid, const std::string& password, const std::atomic<bool>& stop);
};
