/*
 * Draws an even port from the seed, steps past ports whose trial bind fails, then stores the
 * result and hands it to the lobby.
 */
#include "app/callcontrol/SipPort.h"

#include <Lobby.h>

#include <random>

#include "platform/Socket.h"
#include "platform/profile/ProfileStore.h"

namespace sipport {

int Choose(uint32_t seed, const std::function<bool(int port)>& isFree) {
    std::minstd_rand draw(seed ? seed : 1);
    int drawn = static_cast<int>(draw() % 1000) + kLowest;
    if (drawn & 1) ++drawn;
    if (!isFree) return drawn;
    constexpr int kEvenPorts = (kHighest - kLowest) / 2 + 1;
    for (int i = 0; i < kEvenPorts; ++i) {
        // Works on the index among the 501 even ports, so the modulo wraps without leaving the
        // range: for drawn 30998 the indexes are 499, 500, 0, giving 30998, 31000, 30000.
        const int port = kLowest + ((drawn - kLowest) / 2 + i) % kEvenPorts * 2;
        if (isFree(port)) return port;
    }
    return drawn;
}

bool UdpPortFree(int port) {
    const int fd = CreateUdpSocket();
    if (fd == INVALID_SOCKET) return true;  // cannot tell: let the engine try
    const bool free = BindSocket(fd, "", static_cast<uint16_t>(port));
    CloseSocket(fd);
    return free;
}

int ChooseAndReport(CLobby& lobby, uint32_t seed) {
    const int port = Choose(seed, UdpPortFree);
    app_profile::WriteInt("OPTION", "SIP_R", port);
    lobby.SetNetworkStatus(USER_OFFLINE, nullptr, 0, 0, port,
                           app_profile::GetInt("OPTION", "VOICE_R", 6701));
    return port;
}

}  // namespace sipport
