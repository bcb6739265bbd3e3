/*
 * Builds the parts of gUlmo, connects them by references and callbacks, and stops their threads
 * before the parts are destroyed.
 */
#include "natdiscovery/startup/UlmoParts.h"

#include "httptext/LookupUrl.h"
#include "platform/DeploymentSettings.h"
#include "platform/profile/ProfileStore.h"

namespace {
NatEngineConfig EngineConfig(CUlmoParts* parts) {
    NatEngineConfig config;
    // Only the pointer is captured: localIp is constructed after engine, so this must not be
    // called before then.
    config.localIp = [parts](std::string& ip) { return parts->localIp.GetMyLocalIP(ip); };
    return config;
}
}  // namespace

std::string CUlmoParts::LookupUrl() { return httptext::LookupServerUrl(); }

CUlmoParts::CUlmoParts()
    : engine(EngineConfig(this)),
      lookup(&CUlmoParts::LookupUrl),
      monitor(engine, lookup, localIp),
      localIp(&CLocalIPThread::SystemAddresses, &CUlmoParts::LookupUrl) {}

CUlmoParts::~CUlmoParts() {
    monitor.Stop(60000);
    engine.StopDetection(5000);
    engine.StopMapping(5000);
    lookup.Stop(35000);
    localIp.Stop(35000);
}
