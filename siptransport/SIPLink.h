#pragma once
#include <string>

// What the SIP state machine needs of its socket. The transport implements
// it over UDP or TCP; tests put a recording link in its place.
class CSIPLink {
public:
    virtual ~CSIPLink() = default;
    virtual void SetDestination(const std::string& host, int port) = 0;
    // Bytes sent, 0 when the socket was not writable, -1 on error.
    virtual int Send(const char* text, int length) = 0;
    virtual int SendTo(const char* text, int length, const std::string& host, int port) = 0;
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
    virtual std::string LocalAddress() = 0;
    virtual int LocalPort() const = 0;
    virtual std::string PublicAddress() const = 0;
    virtual int PublicPort() const = 0;
};
