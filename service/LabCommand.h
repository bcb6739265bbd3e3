#pragma once
#include <string>

namespace service {

class ServiceContext;

// "tovira-service lab": every server of the service over the demo data,
// Debian's stund on the two STUN addresses and kamailio as the SIP proxy,
// until SIGINT or SIGTERM; then everything stops and no process is left.
// Prints where each listens, the lookup URL first. A port that cannot be
// bound is named, with what to do. Returns the process exit code.
int RunLab(ServiceContext& ctx, const std::string& dbPath);

}  // namespace service
