#include "engine/nat/RelayClient.h"

#include <cstdlib>
#include <cstring>

#include "engine/lookup/LookupResult.h"
#include "platform/Tick.h"

std::string CRelayClient::NatCode(int natType) {
    if (natType >= 0 && natType <= 6) return "00" + std::to_string(natType + 1);
    return natType == 7 ? "008" : "009";
}

void CRelayClient::SetOwnNatType(int natType) {
    m_ownNatType = natType;
    m_ownNatCode = NatCode(natType);
}

std::string CRelayClient::BuildRegister(const std::string& uid, const std::string& exa, int exp) {
    // Sixteen letters; seeded from the tick like every transaction id.
    std::srand(GetTickCount());
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::string id;
    for (int i = 0; i < 16; ++i) id += kLetters[std::rand() % 52];
    const int port = exp >= 1 && exp <= 65535 ? exp : -1;
    return "QMTSIP 1.0: REGISTER\nTRANSACTIONID: " + id + "\nUID: " + uid + "\nEXA: " + exa +
           "\nEXP: " + std::to_string(port) + "\n";
}

bool CRelayClient::SendToRelay(CSIPLink& link, const CLookupResult* lookup, const std::string& text) {
    if (!lookup || lookup->relayServer.empty()) return false;
    const size_t colon = lookup->relayServer.find(':');
    const std::string host = lookup->relayServer.substr(0, colon);
    const int port = colon == std::string::npos ? 0 : std::atoi(lookup->relayServer.c_str() + colon + 1);
    return link.SendTo(text.c_str(), static_cast<int>(text.size()), host, port) > 0;
}

void CRelayClient::OnDatagram(const char* text) {
    if (std::strncmp(text, "QMTSIP 1.0: 200 REGISTERED", 26) == 0) m_registered = true;
}

int CRelayClient::ChoosePath(CSIPCall&, const COwnAddresses&) { return 0; }

void CRelayClient::OnInviteRetransmit(CSIPLink&, const CLookupResult*) {}
