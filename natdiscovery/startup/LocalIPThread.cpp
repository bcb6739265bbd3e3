/*
 * Searches on a worker thread for the local address from which a TCP connection to the lookup
 * server succeeds. Run repeats TryOnce until an address passes or a stop is asked for, and TryOnce
 * hands each candidate to AddressPasses, which makes a real connection. The result reaches callers
 * through m_ip, guarded by m_lock, and the atomic m_status, which says whether m_ip may be read
 * yet.
 */
#include "natdiscovery/startup/LocalIPThread.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>

#include "platform/Socket.h"

namespace {
bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Polls every 20 ms, so 2000 ms means at most 100 polls; 0 means the time ran out, anything else
// is IsWritable's own result.
int WaitWritable(int fd, uint32_t ms) {
    const uint32_t step = 20;
    for (uint32_t waited = 0; waited < ms; waited += step) {
        const int ready = IsWritable(fd);
        if (ready != 0) return ready;
        Sleep(step);
    }
    return 0;
}
}  // namespace

CLocalIPThread::CLocalIPThread(std::function<std::vector<std::string>()> addresses,
                               std::function<std::string()> lookupUrl)
    : m_addresses(std::move(addresses)), m_lookupUrl(std::move(lookupUrl)) {}

// Run uses members that are destroyed right after this body, so the stop has to come here and not
// in the base class.
CLocalIPThread::~CLocalIPThread() { Stop(35000); }

int CLocalIPThread::GetMyLocalIP(std::string& ip) const {
    const int status = m_status;
    if (status != STATUS_CHOSEN) {
        ip.clear();
        return status;
    }
    std::lock_guard g(m_lock);
    ip = m_ip;
    return STATUS_CHOSEN;
}

bool CLocalIPThread::SplitLookupHost(const std::string& url, std::string& host, std::string& port) {
    host.clear();
    port = "80";
    const size_t slashes = url.find("//");
    if (slashes == std::string::npos) return false;
    const size_t start = slashes + 2;
    const size_t end = url.find('/', start);
    if (end == std::string::npos) return false;  // no slash after the host: empty host
    host = url.substr(start, end - start);
    // A host part of "lookup:8080" gives "lookup" and "8080".
    if (const size_t colon = host.find(':'); colon != std::string::npos) {
        port = host.substr(colon + 1);
        host.resize(colon);
    }
    return !host.empty();
}

bool CLocalIPThread::AddressPasses(const std::string& address) const {
    if (address == "127.0.0.1" || StartsWith(address, "169.254") ||
        StartsWith(address, "192.168.55"))
        return false;
    std::string host, portText;
    if (!SplitLookupHost(m_lookupUrl ? m_lookupUrl() : std::string(), host, portText)) return false;
    in_addr server{};
    // A leading digit is taken as a dotted address, which needs no name lookup; SplitLookupHost
    // has already ruled out an empty host.
    if (host[0] >= '0' && host[0] <= '9') {
        if (inet_aton(host.c_str(), &server) == 0) return false;
    } else if (!ResolveIPv4(host, &server)) {
        return false;
    }
    const long port = std::strtol(portText.c_str(), nullptr, 10);
    // Checked before the cast to 16 bits, which would turn 65536 into 0.
    if (port <= 0 || port > 65535) return false;

    const int fd = CreateTcpSocket();
    if (fd == INVALID_SOCKET) return false;
    bool passed = false;
    // Binding to the candidate makes the connection start from it; port 0 lets the system pick a
    // port.
    if (BindSocket(fd, address, 0)) {
        const sockaddr_in to = MakeAddress(server, static_cast<uint16_t>(port));
        const int rc = connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        if (rc == 0) {
            passed = true;
        } else if (errno == EINPROGRESS && WaitWritable(fd, kConnectTimeoutMs) == 1) {
            // A socket also turns writable when its connect failed, so SO_ERROR decides.
            int error = 0;
            socklen_t len = sizeof error;
            passed = getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
        }
    }
    CloseSocket(fd);
    return passed;
}

std::vector<std::string> CLocalIPThread::SystemAddresses() {
    // The addresses of the host's interfaces that are up, in the system's
    // order (what the host name's address list gives on other systems).
    std::vector<std::string> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !(a->ifa_flags & IFF_UP)) continue;
        out.push_back(AddressText(reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr));
    }
    freeifaddrs(list);
    return out;
}

bool CLocalIPThread::TryOnce() {
    {
        std::string previous;
        {
            std::lock_guard g(m_lock);
            // Copied so that m_lock is not held during the test, which can wait seconds for the
            // network.
            previous = m_ip;
        }
        if (!previous.empty() && AddressPasses(previous)) return true;
    }
    std::vector<std::string> addresses = m_addresses ? m_addresses() : std::vector<std::string>{};
    // Of ten addresses only the first eight are kept, and the eighth is tried first.
    if (addresses.size() > 8) addresses.resize(8);
    for (auto it = addresses.rbegin(); it != addresses.rend(); ++it) {
        if (ShouldStop() != 0) return false;
        if (AddressPasses(*it)) {
            std::lock_guard g(m_lock);
            m_ip = *it;
            return true;
        }
    }
    return false;
}

void CLocalIPThread::Run() {
    m_status = STATUS_SEARCHING;
    while (ShouldStop() == 0) {
        if (TryOnce()) {
            m_status = STATUS_CHOSEN;  // only after the text is complete
            return;
        }
        m_status = STATUS_RETRYING;
        // Waiting on the stop event lets a stop cut the pause short.
        StopEvent().Wait(300);
    }
}
