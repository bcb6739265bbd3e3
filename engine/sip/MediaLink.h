#pragma once
#include <cstdint>
#include <memory>
#include <string>

// The media session of one call as the SIP state machine drives it.
class CMediaLink {
public:
    virtual ~CMediaLink() = default;
    virtual void SetPeerAddress(const std::string& address) = 0;
    virtual void SetPeerPort(int port) = 0;
    // Where the peer's SIP comes from (a literal address); its media is
    // played from there too.
    virtual void SetSignalAddress(const std::string& address) = 0;
    virtual void StartCapture() = 0;
    virtual void SetMode(int mode) = 0;
    virtual int SendTones(const std::string& digits) = 0;
    virtual std::string LocalAddress() const = 0;
    virtual int LocalPort() const = 0;
    virtual std::string PublicAddress() const = 0;
    virtual int PublicPort() const = 0;
    virtual uint64_t BytesReceived() const = 0;
};

// Creates and starts a call's media session; the session stops it by
// deleting it.
class CMediaFactory {
public:
    virtual ~CMediaFactory() = default;
    virtual std::unique_ptr<CMediaLink> Create(const std::string& localAddress, int localPort,
                                               const std::string& peerAddress, int peerPort) = 0;
};
