#pragma once
#include <atomic>
#include <memory>
#include <string>

#include "engine/nat/RelayClient.h"
#include "engine/sip/RequestQueue.h"
#include "engine/sip/SIPStateMachine.h"
#include "nataccess/NatAccess.h"
#include "platform/MessageTarget.h"
#include "platform/WorkerThread.h"
#include "siptransport/SIPTransport.h"

struct CLookupResult;

// One SIP thread serving one call attempt: start-up (NAT type, socket, NAT
// information to the lobby), then the loop of the three steps, which sleeps
// between passes until input arrives or a timer falls due.
class CSIPSession : public CWorkerThread {
public:
    static constexpr uint32_t kRelayRegisterMs = 30000;
    // The longest sleep of an idle loop; input, requests and stops wake it.
    static constexpr uint32_t kIdleWaitMs = 1000;
    static constexpr uint32_t kNoLimit = 0xFFFFFFFFu;

    CSIPSession(HWND owner, const CLookupResult* lookup, CNatAccess& nat, CMediaFactory* media);
    ~CSIPSession() override;

    void SetUser(const CSessionUser& user);
    // Tests shorten the relay registration's refresh; set before Start.
    void SetRelayRefreshMs(uint32_t ms) { m_relayRefreshMs = ms; }
    // Asks the thread to stop and wakes it.
    void RequestStop();

    CRequestQueue& Requests() { return m_requests; }
    CSIPStateMachine& Machine() { return m_machine; }
    CSIPTransport& Transport() { return m_transport; }
    int NatType() const { return m_natType; }

protected:
    void Run() override;

private:
    bool StartUp();
    void Loop();
    void WaitForInput(uint32_t ms);
    void Wake();

    HWND m_owner;
    CNatAccess& m_nat;
    int m_natType = 7;
    std::string m_publicAddressText;
    // The public SIP address and port the lobby and the relay are told.
    std::string m_exa;
    int m_exp = 11111;
    uint32_t m_relayRefreshMs = kRelayRegisterMs;
    CSessionUser m_user;
    CSIPTransport m_transport;
    CRequestQueue m_requests;
    CRelayClient m_relay;
    CSIPStateMachine m_machine;
    int m_wakeFd = -1;
};
