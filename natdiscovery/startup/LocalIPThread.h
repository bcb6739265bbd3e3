#pragma once
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/WorkerThread.h"

// Chooses the local IP address every library uses: the first of the host's
// addresses (tried from the last to the first) from which the lookup server
// can be reached over TCP. Ends once an address is chosen.
class CLocalIPThread : public CWorkerThread {
public:
    enum { STATUS_CHOSEN = 0, STATUS_NOT_STARTED = 1, STATUS_SEARCHING = 2, STATUS_RETRYING = 3 };

    // addresses lists the host's IPv4 addresses as dotted text; lookupUrl
    // gives the lookup server's URL.
    CLocalIPThread(std::function<std::vector<std::string>()> addresses,
                   std::function<std::string()> lookupUrl);
    ~CLocalIPThread() override;

    // 0 and the address, or the status with ip emptied.
    int GetMyLocalIP(std::string& ip) const;

    // One attempt (also for tests).
    bool TryOnce();
    // The test an address must pass.
    bool AddressPasses(const std::string& address) const;

    // host and port of a lookup URL: the text between the first "//" and the
    // next "/", a port after a colon, else 80.
    static bool SplitLookupHost(const std::string& url, std::string& host, std::string& port);
    // The host's addresses as the system lists them.
    static std::vector<std::string> SystemAddresses();

    static constexpr uint32_t kConnectTimeoutMs = 2000;

protected:
    void Run() override;

private:
    std::function<std::vector<std::string>()> m_addresses;
    std::function<std::string()> m_lookupUrl;
    mutable std::mutex m_lock;
    std::string m_ip;
    std::atomic<int> m_status{STATUS_NOT_STARTED};
};
