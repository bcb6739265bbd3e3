#pragma once
#include <Brisca.h>

#include <memory>
#include <mutex>
#include <string>

#include "engine/nat/RelayClient.h"
#include "engine/sip/MediaLink.h"
#include "engine/sip/RequestQueue.h"
#include "platform/MessageTarget.h"
#include "platform/Tick.h"
#include "platform/TimerQueue.h"
#include "siptext/ReceivedMessage.h"
#include "siptext/SIPBuilder.h"
#include "siptext/SIPCall.h"
#include "siptext/SIPEvents.h"
#include "siptext/SIPMessage.h"
#include "siptransport/SIPLink.h"

// The values a session takes from the facade's SetUserData.
struct CSessionUser {
    std::string userId;
    std::string nickname;
    std::string localIp;
    int voicePort = 0;
    int sipPort = -1;
};

// The SIP state machine of one dialog. Three step functions, each handling
// at most one input: a user request, a received message, an expired timer.
// All I/O goes through the link, the media factory and the owner window,
// so the same code runs under the SIP thread and under a test's hand.
class CSIPStateMachine {
public:
    // The largest UDP datagram and a NUL; TCP messages are cut to it too.
    static constexpr int kReceiveCapacity = 65536;
    // A BYE or CANCEL is resent every kRetransmitMs until answered; the BYE
    // gives up after kByeLimitMs, the CANCEL after kCancelLimitMs.
    static constexpr uint32_t kRetransmitMs = 500;
    static constexpr uint32_t kByeLimitMs = 4000;
    static constexpr uint32_t kCancelLimitMs = 1000;
    // How long a confirmed CANCEL waits for the INVITE's final (487).
    static constexpr uint32_t kFinalAfterCancelMs = 500;

    CSIPStateMachine(CSIPLink& link, CRequestQueue& requests, CMediaFactory* media,
                     const CTickSource& clock, HWND owner, CRelayClient& relay);
    ~CSIPStateMachine();
    CSIPStateMachine(const CSIPStateMachine&) = delete;
    CSIPStateMachine& operator=(const CSIPStateMachine&) = delete;

    void SetUser(const CSessionUser& user) { m_user = user; }

    // 1 when the step acted, 0 when there was nothing, -1 on a read error.
    int UserStep();
    int NetworkStep();
    int TimerStep();

    int State() const { return m_state; }
    bool ReadFailed() const { return m_readFailed; }
    const CSIPCall& Call() const { return m_call; }
    CTimerQueue& Timers() { return m_timers; }
    // Milliseconds until the next timer falls due, -1 when none is armed.
    int NextTimerDueMs() { return m_timers.NextDueInMs(); }

    // Read by the facade from its own thread.
    std::string RemoteUser() const;
    std::string RemoteDisplay() const;
    std::string ChatMessage() const;
    bool GetRate(double* kbps) const;
    bool SetMediaMode(int mode);
    bool HasMedia() const;
    // Ends the media session (session end).
    void EndMedia();

private:
    void HandleUser(CUserEvent& request);
    void HandleNet(int event);
    void HandleNonInvite(int event);
    bool AnswerWithoutCallId(int event);
    void StartCall(const CUserEvent& request);
    void Connect();
    void TakeAnswer();
    void HangUp();
    void SendCancel();
    void SendFailureAck();
    void ReplyToRequest(const std::string& text);
    bool ResponseTo(const char* method) const;
    void EndCall(unsigned message, intptr_t lParam = 0);
    void AcceptInvite();
    void ChooseCallerAddresses(int callType, const std::string& destinationHost);
    void CreateMedia(const std::string& peerAddress, int peerPort);
    // The last message came straight from the peer: its address may send
    // media too.
    void PlayFromSignalAddress();
    COwnAddresses OwnAddresses();
    void SendText(const std::string& text);
    void Post(unsigned message, intptr_t lParam = 0);
    void SetState(int state) { m_state = state; }

    CSIPLink& m_link;
    CRequestQueue& m_requests;
    CMediaFactory* m_mediaFactory;
    const CTickSource& m_clock;
    HWND m_owner;
    CRelayClient& m_relay;
    CTimerQueue m_timers;
    CSessionUser m_user;
    int m_state = SIP_STATE_IDLE;
    CSIPCall m_call;
    CSIPMessage m_message;        // the last received message of this call
    CReceivedMessage m_received;  // every received text is read here first
    int m_peerMediaPort = 0;
    bool m_readFailed = false;
    // The request a SIP_STATE_DIALOG_NICT waits on, and its text for resends.
    enum Pending { PENDING_NONE, PENDING_CANCEL_DEFERRED, PENDING_CANCEL, PENDING_BYE };
    Pending m_pending = PENDING_NONE;
    std::string m_pendingText;
    bool m_cancelConfirmed = false;
    bool m_provisional = false;  // a 1xx to our INVITE came
    bool m_direct = true;        // our INVITE went straight to the peer
    std::string m_ackText;       // resent for each retransmitted 2xx
    std::string m_failureAck;    // resent for each retransmitted 3xx-6xx
    char m_buffer[kReceiveCapacity];

    mutable std::mutex m_mediaLock;  // the facade reads the media session
    std::unique_ptr<CMediaLink> m_media;
    uint32_t m_mediaCreated = 0;
    int m_plannedMediaPort = 0;

    mutable std::mutex m_remoteLock;
    std::string m_remoteUser;
    std::string m_remoteDisplay;
    mutable std::mutex m_chatLock;
    std::string m_chat;
};
