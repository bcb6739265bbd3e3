/*
 * Fetches text over HTTP and finds this machine's local address. GetHttpText turns any exception
 * into an empty string, and GetMyIPAddress returns one when no address turns up in time.
 */
#include <Lobby.h>
#include <Ulmo.h>

#include <mutex>

#include "httptext/TaggedText.h"
#include "lobby/client/LocalAddressSource.h"
#include "platform/Thread.h"
#include "platform/Tick.h"

namespace {
std::mutex g_sourceLock;
// The static is built on first use, so it is ready whenever the setter runs. Callers hold
// g_sourceLock around it.
std::function<std::string()>& Source() {
    static std::function<std::string()> source;
    return source;
}
}  // namespace

namespace lobby_internal {
void SetLocalAddressSourceForTesting(std::function<std::string()> source) {
    std::lock_guard<std::mutex> lock(g_sourceLock);
    Source() = std::move(source);
}
}  // namespace lobby_internal

std::string GetHttpText(const char* url, int useProxy, const char* /*proxyHost*/,
                        unsigned /*proxyPort*/, const char* proxyUser, const char* proxyPassword) {
    if (url == nullptr || *url == '\0') return {};
    try {
        return httptext::FetchHttpText(url, useProxy, proxyUser ? proxyUser : "",
                                       proxyPassword ? proxyPassword : "");
    } catch (...) {
        return {};
    }
}

std::string GetMyIPAddress() {
    {
        std::lock_guard<std::mutex> lock(g_sourceLock);
        // The source is called with the lock held, so it must not call back into this function or
        // the setter.
        if (Source()) return Source()();
    }
    // NAT discovery may still be choosing: ask every 100 ms for up to 1 s.
    const uint32_t start = GetTickCount();
    for (;;) {
        std::string ip;
        const int state = gUlmo.GetMyLocalIP(ip);
        // State 0 with an empty address is not an answer yet and is asked again, while state 3
        // ends the wait at once.
        if (state == 0 && !ip.empty()) return ip;
        if (state == 3) return {};
        if (TickElapsed(start, GetTickCount()) >= 1000) return {};
        Sleep(100);
    }
}
