/*
 * Lets the SIP state machine drive an RTP session through the CMediaLink interface: the factory
 * creates the session, and a thin wrapper owns it and forwards each call.
 */
#include "engine/sip/RTPMediaLink.h"

#include "media/RTPSession.h"

namespace {
class CRTPMediaLink : public CMediaLink {
public:
    explicit CRTPMediaLink(std::unique_ptr<CRTPSession> session) : m_session(std::move(session)) {}
    // Destroying the link is what ends the session, so whoever owns the link ends the media by
    // resetting its pointer.
    ~CRTPMediaLink() override { CRTPSession::EndCall(m_session); }
    void SetPeerAddress(const std::string& address) override { m_session->SetPeerAddress(address); }
    void SetPeerPort(int port) override { m_session->SetPeerPort(port); }
    void SetSignalAddress(const std::string& address) override {
        m_session->SetSignalAddress(address);
    }
    void StartCapture() override { m_session->StartCapture(); }
    void SetMode(int mode) override { m_session->SetMode(mode); }
    int SendTones(const std::string& digits) override { return m_session->SendTones(digits); }
    std::string LocalAddress() const override { return m_session->GetLocalAddress(); }
    int LocalPort() const override { return m_session->GetLocalPort(); }
    std::string PublicAddress() const override { return m_session->GetPublicAddress(); }
    int PublicPort() const override { return m_session->GetPublicPort(); }
    uint64_t BytesReceived() const override { return m_session->GetBytesReceived(); }

private:
    std::unique_ptr<CRTPSession> m_session;
};
}  // namespace

CRTPMediaFactory::CRTPMediaFactory(CNatAccess& nat) : m_nat(nat) {}
CRTPMediaFactory::~CRTPMediaFactory() = default;

// The local port is ignored here, so callers must ask LocalPort() for the real one and not rely on
// what they passed in.
std::unique_ptr<CMediaLink> CRTPMediaFactory::Create(const std::string& localAddress, int,
                                                     const std::string& peerAddress, int peerPort) {
    // The value is required by the call but dropped; the state machine notes its own creation time
    // for the rate.
    uint32_t rateBase = 0;
    auto session =
        CRTPSession::CreateForCall(localAddress, peerAddress, peerPort, &m_nat, &rateBase);
    // Without a session no wrapper is made, because its methods use m_session unchecked.
    if (!session) return nullptr;
    return std::make_unique<CRTPMediaLink>(std::move(session));
}
