#pragma once
#include <functional>
#include <string>

#include "siptransport/NatAccess.h"
#include "siptransport/SIPLink.h"

// The SIP socket: UDP (normal) or TCP. Every call is non-blocking except
// where a limit is given (the STUN mapping at open, a TCP connect).
class CSIPTransport : public CSIPLink {
public:
    static constexpr int kTcpBufferSize = 2048;
    // How long a closing TCP connection waits for the peer's end.
    static constexpr int kCloseDrainMs = 300;

    explicit CSIPTransport(CNatAccess& nat = UlmoNatAccess());
    ~CSIPTransport() override;
    CSIPTransport(const CSIPTransport&) = delete;
    CSIPTransport& operator=(const CSIPTransport&) = delete;

    // mode 0 UDP, 1 TCP. 0, or -1 when the socket cannot be created or
    // bound. shouldStop ends the wait for a local address early.
    int Open(int mode, int port, std::function<bool()> shouldStop = {});
    void Close();
    int Mode() const { return m_mode; }

    void SetDestination(const std::string& host, int port) override;
    int Send(const char* text, int length) override;
    int SendTo(const char* text, int length, const std::string& host, int port) override;
    int Receive(char* buffer, int capacity) override;
    bool LastSource(std::string& host, int& port) const override;
    std::string LocalAddress() override;
    int LocalPort() const override;
    std::string PublicAddress() const override { return m_publicAddress; }
    int PublicPort() const override { return m_publicPort; }
    void SetPublicAddress(const std::string& address) { m_publicAddress = address; }

    // The socket to wait on for input (-1 when closed).
    int WaitHandle() const;

private:
    int OpenUdp(int port, const std::function<bool()>& shouldStop);
    int OpenTcp(int port);
    int SendUdp(const char* text, int length, const std::string& host, int port);
    int SendTcp(const char* text, int length);
    bool ConnectTcp();
    void CloseTcpGracefully();
    int ReceiveUdp(char* buffer, int capacity);
    int ReceiveTcp(char* buffer, int capacity);
    // One complete message out of the TCP buffer (see Receive).
    int CutTcpMessage(char* buffer, int capacity);

    CNatAccess& m_nat;
    int m_mode = -1;
    int m_udp = -1;
    int m_natSlot = -1;
    std::string m_localAddress;
    int m_localPort = 0;
    std::string m_publicAddress;
    int m_publicPort = -1;
    std::string m_destHost;
    int m_destPort = 5060;
    int m_listener = -1;
    int m_tcp = -1;
    bool m_connected = false;
    int m_tcpLocalPort = 0;
    char m_tcpBuffer[kTcpBufferSize];
    int m_tcpFill = 0;
    std::string m_lastSourceHost;
    int m_lastSourcePort = 0;
};
