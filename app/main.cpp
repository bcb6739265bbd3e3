// The Tovira program. The main window arrives with the user-interface work;
// until then the program runs its session without a window: it signs in,
// keeps the user's presence and shows the buddy list on standard output.
//
//   TOVIRA_USER=T-number TOVIRA_PASSWORD=password tovira
//
// The password comes from the environment, never the command line, where
// every user of the machine could read it.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "HeadlessSession.h"

namespace {
std::atomic<bool> g_stop{false};
void OnSignal(int) { g_stop = true; }
}  // namespace

int main() {
    const char* uid = std::getenv("TOVIRA_USER");
    const char* password = std::getenv("TOVIRA_PASSWORD");
    if (!uid || !*uid || !password) {
        std::fprintf(stderr,
                     "tovira: the main window is not part of this build yet.\n"
                     "Run a session without it: TOVIRA_USER=T-number TOVIRA_PASSWORD=password tovira\n");
        return 64;
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    CHeadlessSession session;
    return session.Run(uid, password, g_stop);
}
