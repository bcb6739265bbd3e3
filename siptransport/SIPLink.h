#pragma once
#include <string>

// What the SIP state machine needs of its socket. The transport implements
// it over UDP or TCP; tests put a recording link in its place.
class CSIPLink {
public:
    virtual ~CSIPLink() = default;
    virtual void SetDestination(const std::string& host, int port) = 0;
    // Send goes from now on where the last received message came from: over
    // TCP on its connection, over UDP to host:port, with the datagram's
    // source address in place of a host that is not a literal address (no
    // name is resolved for an answer).
    virtual void UseLastSender(const std::string& host, int port) = 0;
    // Bytes sent, 0 when the socket was not writable, -1 on error.
    virtual int Send(const char* text, int length) = 0;
    virtual int SendTo(const char* text, int length, const std::string& host, int port) = 0;
    // An answer to the message just received, to its Via host and port (as
    // UseLastSender chooses them) without changing where Send goes.
    virtual int Reply(const char* text, int length, const std::string& viaHost, int viaPort) = 0;
    // One message into buffer (NUL-terminated): its length, 0 when nothing
    // complete is there, -1 on a read error or a closed connection.
    virtual int Receive(char* buffer, int capacity) = 0;
    // Where the last message that Receive returned came from; false when
    // that is not known (a link that cannot tell).
    virtual bool LastSource(std::string& host, int& port) const {
        host.clear();
        port = 0;
        return false;
    }
    // True when the transport itself delivers (TCP): no retransmissions.
    virtual bool Reliable() const = 0;
    virtual std::string LocalAddress() = 0;
    virtual int LocalPort() const = 0;
    virtual std::string PublicAddress() const = 0;
    virtual int PublicPort() const = 0;
};
