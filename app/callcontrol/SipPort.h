#pragma once
#include <cstdint>
#include <functional>

class CLobby;

// This run's SIP port: even, from 30000 to 31000, drawn afresh at every
// start so that two copies of the program on one machine can call each
// other, and reported to the lobby with the sign-in.
namespace sipport {

constexpr int kLowest = 30000;
constexpr int kHighest = 31000;

// The port drawn from seed (the tick count at start). When isFree says it
// is taken (another program holds it), the next even ports of the range are
// tried in turn; when every one is taken, the drawn port.
int Choose(uint32_t seed, const std::function<bool(int port)>& isFree = {});
// True when UDP port is free on every local address.
bool UdpPortFree(int port);
// Chooses the port, stores it as the program's "SIP_R" setting and gives
// it to the lobby for the next sign-in (with the voice port, "VOICE_R").
int ChooseAndReport(CLobby& lobby, uint32_t seed);

}  // namespace sipport
