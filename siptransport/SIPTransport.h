#pragma once
#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "nataccess/NatAccess.h"
#include "siptransport/NameResolver.h"
#include "siptransport/SIPLink.h"

// The SIP socket: UDP (normal) or TCP. Every call is non-blocking except
// where a limit is given (the STUN mapping at open, a TCP connect).
//
// TCP listens on the address UDP would bind and keeps several connections
// at once: the one a dialog uses (pinned by a connect or by UseLastSender)
// and any others peers open, each with its own buffer. Connections other
// than the pinned one close after kTcpIdleMs without traffic, and their
// end is no error.
class CSIPTransport : public CSIPLink {
public:
    // The largest message framed over TCP (the largest UDP datagram too).
    static constexpr int kTcpBufferSize = 65536;
    static constexpr int kMaxTcpConnections = 32;
    static constexpr uint32_t kTcpIdleMs = 32000;
    // How long a closing TCP connection waits for the peer's end.
    static constexpr int kCloseDrainMs = 300;

    explicit CSIPTransport(CNatAccess& nat);
    ~CSIPTransport() override;
    CSIPTransport(const CSIPTransport&) = delete;
    CSIPTransport& operator=(const CSIPTransport&) = delete;

    // mode 0 UDP, 1 TCP. 0, or -1 when the socket cannot be created or
    // bound. shouldStop ends the wait for a local address early.
    int Open(int mode, int port, std::function<bool()> shouldStop = {});
    void Close();
    int Mode() const { return m_mode; }

    void SetDestination(const std::string& host, int port) override;
    void UseLastSender(const std::string& host, int port) override;
    int Send(const char* text, int length) override;
    int SendTo(const char* text, int length, const std::string& host, int port) override;
    int Reply(const char* text, int length, const std::string& viaHost, int viaPort) override;
    int Receive(char* buffer, int capacity) override;
    bool LastSource(std::string& host, int& port) const override;
    bool Reliable() const override { return m_mode == 1; }
    std::string LocalAddress() override;
    int LocalPort() const override;
    std::string PublicAddress() const override { return m_publicAddress; }
    int PublicPort() const override { return m_publicPort; }
    void SetPublicAddress(const std::string& address) { m_publicAddress = address; }
    // Before Open. The dial-out variant binds to any local address and names
    // the first address of the machine's host name as its own; its traces
    // give byte counts only (its messages carry the PIN).
    void SetBindAny(bool any) { m_bindAny = any; }
    void SetTraceText(bool withText) { m_traceText = withText; }
    // The first IPv4 address of the machine's host name ("127.0.0.1" when
    // it has none).
    static std::string OwnHostAddress();
    // Idle connections close after ms (tests shorten it).
    void SetTcpIdleTimeout(uint32_t ms) { m_tcpIdleMs = ms; }
    int TcpConnectionCount() const { return static_cast<int>(m_connections.size()); }

    // The sockets to wait on for input, at most max of them into fds; their
    // count.
    int WaitHandles(int* fds, int max) const;

private:
    struct Connection {
        int fd = -1;
        sockaddr_in peer{};
        std::vector<char> buffer;
        int fill = 0;
        uint32_t lastActivity = 0;
        unsigned id = 0;
    };

    int OpenUdp(int port, const std::function<bool()>& shouldStop);
    int OpenTcp(int port, const std::function<bool()>& shouldStop);
    bool WaitForLocalAddress(std::string& ip, const std::function<bool()>& shouldStop);
    int SendUdp(const char* text, int length, const std::string& host, int port);
    int SendUdpTo(const char* text, int length, const in_addr& ip, int port);
    // Keeps a message for the destination while its name is being resolved.
    int Hold(const char* text, int length);
    // Sends what was held once the destination's name is resolved.
    void SendHeld();
    int SendTcp(const char* text, int length);
    int WriteTcp(Connection& c, const char* text, int length);
    Connection* ConnectTcp();
    Connection* AddConnection(int fd, const sockaddr_in& peer);
    void AcceptTcp();
    void CloseConnection(size_t index);
    void CloseIdleConnections();
    Connection* FindConnection(unsigned id);
    // The reply address: the Via host when literal, else the last source.
    std::string AnswerHost(const std::string& viaHost) const;
    int ReceiveUdp(char* buffer, int capacity);
    int ReceiveTcp(char* buffer, int capacity);
    // One complete message out of a connection's buffer: its length, 0 when
    // none is complete, -1 when the connection cannot be framed.
    int CutTcpMessage(Connection& c, char* buffer, int capacity);

    CNatAccess& m_nat;
    bool m_bindAny = false;
    bool m_traceText = true;
    int m_mode = -1;
    int m_udp = -1;
    int m_natSlot = -1;
    std::string m_localAddress;
    int m_localPort = 0;
    std::string m_publicAddress;
    int m_publicPort = -1;
    std::string m_destHost;
    int m_destPort = 5060;
    // The destination's address, resolved off this thread; messages sent
    // meanwhile wait here (at most kMaxHeld).
    CNameResolver m_resolver;
    static constexpr size_t kMaxHeld = 8;
    std::vector<std::string> m_held;
    bool m_awaitingName = false;  // an answer of the resolver is due
    std::string m_lastSource;     // address text of the last datagram's source
    int m_listener = -1;
    std::vector<Connection> m_connections;
    unsigned m_nextId = 1;
    unsigned m_pinned = 0;  // the dialog's connection (0: none)
    unsigned m_lastIn = 0;  // where the last message came from
    size_t m_nextRead = 0;  // round-robin start among connections
    uint32_t m_tcpIdleMs = kTcpIdleMs;
    int m_lastSourcePort = 0;  // and its port (UDP)
};
