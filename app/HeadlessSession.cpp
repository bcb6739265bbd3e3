/*
 * Signs a user in to the lobby from a console and stays in a loop until the stop flag is set, with
 * results on stdout and errors on stderr. Run starts NAT discovery before the sign-in and stops it
 * after the sign-out. Its loop drains the messages that arrived at a recording target and uses two
 * tick marks to decide when to send a keep-alive and when to reread the buddy list.
 * PrintBuddyChanges compares that list with a map owned by Run, so a buddy is printed again only
 * after a status change.
 */
#include "HeadlessSession.h"

#include <Lobby.h>
#include <Ulmo.h>

#include <cstdio>
#include <map>

#include "platform/RecordingTarget.h"
#include "platform/Thread.h"
#include "platform/Tick.h"

namespace {

// The software ID the lobby expects with every sign-in; the dialogs library
// composes the localized one once it is part of the build.
constexpr const char* kSoftwareId = "181TVNS01";
constexpr uint32_t kKeepAliveMs = 30000;
constexpr uint32_t kBuddyRefreshMs = 5000;

const char* StatusText(int status) {
    switch (status) {
        case USER_ONLINE: return "online";
        case USER_BUSY: return "busy";
        case USER_AWAY: return "away";
        case USER_OFFLINE: return "offline";
        default: return "unknown";
    }
}

// Prints the buddies whose status changed since the last call.
void PrintBuddyChanges(CLobby& lobby, std::map<std::string, int>& known) {
    // When no list comes back, known stays as it is, so the next round still compares with the
    // last statuses seen.
    if (!lobby.GetAddressList()) return;
    for (int i = 0; i < lobby.GetAddressCnt(); ++i) {
        const ADDRESSBOOK_DATA* b = lobby.GetAddressData(i);
        if (!b) continue;
        auto it = known.find(b->szUID);
        if (it != known.end() && it->second == b->nStatus) continue;
        known[b->szUID] = b->nStatus;
        std::printf("  buddy %s  %-16s %-10s group %s\n", b->szUID, b->szNIC, StatusText(b->nStatus), b->szGNM);
    }
    // Redirected output is usually block buffered; without the flush the lines would show up late.
    std::fflush(stdout);
}

}  // namespace

// Returns 0 after a session that signed in and out, 1 when NAT discovery did not start and 2 when
// the sign-in failed.
int CHeadlessSession::Run(const std::string& uid, const std::string& password, const std::atomic<bool>& stop) {
    if (!gUlmo.Start(nullptr)) {
        std::fprintf(stderr, "tovira: NAT discovery did not start\n");
        return 1;
    }
    int code = 0;
    {
        CUserData user;
        user.m_strSection = "Default";
        CLobby lobby;
        CRecordingTarget window;  // the lobby's threads report here
        lobby.SetUserData(&user);
        lobby.SetSoftwareID(kSoftwareId);
        lobby.SetCallbackWnd(&window);

        std::printf("tovira: signing in as %s ...\n", uid.c_str());
        std::fflush(stdout);
        if (!lobby.Login(uid.c_str(), password.c_str())) {
            std::fprintf(stderr, "tovira: sign-in failed, error %d\n", lobby.GetLastErrorNo());
            code = 2;
        } else {
            std::printf("tovira: signed in to %s as %s (%s)\n", lobby.GetCurrentServer(), user.m_strNIC.c_str(),
                        uid.c_str());
            if (!lobby.GetNotice().empty()) std::printf("notice: %s\n", lobby.GetNotice().c_str());
            lobby.SetNetworkStatus(USER_ONLINE, nullptr, 0, 0, 0, 0);
            lobby.SendStatus();
            std::map<std::string, int> known;
            PrintBuddyChanges(lobby, known);
            uint32_t lastAlive = GetTickCount();
            uint32_t lastBuddies = lastAlive;
            while (!stop) {
                Sleep(100);
                while (auto m = window.Next(0)) {
                    if (m->message == WM_ALIVE_RESULT && m->lParam != 0) {
                        std::fprintf(stderr, "tovira: keep-alive failed, error %ld\n", static_cast<long>(m->lParam));
                    }
                }
                const uint32_t now = GetTickCount();
                // The mark moves to now, not by a fixed step, so a delayed round sends one
                // keep-alive and no burst.
                if (TickElapsed(lastAlive, now) >= kKeepAliveMs) {
                    lastAlive = now;
                    lobby.SendAliveMsg();
                }
                if (TickElapsed(lastBuddies, now) >= kBuddyRefreshMs) {
                    lastBuddies = now;
                    PrintBuddyChanges(lobby, known);
                }
            }
            std::printf("tovira: signing out\n");
            lobby.Logout();
            window.WaitFor(WM_STATUS_RESULT, 10000);
        }
        // window is declared after lobby and so destroyed before it; the lobby must let go of the
        // pointer first.
        lobby.SetCallbackWnd(nullptr);
    }
    gUlmo.Stop(5000);
    return code;
}
