#pragma once
#include "engine/sip/MediaLink.h"
#include "nataccess/NatAccess.h"

// Media sessions of calls as RTP sessions on the default audio devices.
class CRTPMediaFactory : public CMediaFactory {
public:
    explicit CRTPMediaFactory(CNatAccess& nat);
    ~CRTPMediaFactory() override;
    std::unique_ptr<CMediaLink> Create(const std::string& localAddress, int localPort,
                                       const std::string& peerAddress, int peerPort) override;

private:
    CNatAccess& m_nat;
};
