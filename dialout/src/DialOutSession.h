#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "dialout/src/DialOutCall.h"
#include "dialout/src/DialOutEvent.h"
#include "platform/BoundedQueue.h"
#include "platform/MessageTarget.h"
#include "platform/Tick.h"
#include "platform/TimerQueue.h"
#include "platform/WorkerThread.h"
#include "siptransport/SIPTransport.h"

class CRTPSession;
class CNatAccess;

// What every session the dial pad starts uses for NAT discovery: gUlmo
// where null. Tests put fixed answers in place.
struct CDialOutEnvironment {
    CNatAccess* sipNat = nullptr;
    CNatAccess* mediaNat = nullptr;
};
CDialOutEnvironment& DialOutEnvironment();

// The dial-out SIP thread: one caller-only call to the gateway. Start-up
// names the service's STUN server to NAT discovery, waits for the NAT type
// (types 0 to 3 only) and opens the socket bound to any address on
// "FarlineLocalPort" (5068) over "FarlineTransport" (UDP, else TCP). Then
// each 20 ms pass runs the user step (one queued request), the network
// step (one received message) and the timer step, repeated while any acts.
// The owner window gets SIP_CONN_* and SIP_EXIT_*.
class CDialOutSession : public CWorkerThread {
public:
    enum CallState { Idle = 0, Calling = 1, Connected = 3, Failed = 7 };
    enum Timer { kInviteTimer = 0, kGiveUpTimer = 1 };
    static constexpr int kRequests = 16;
    static constexpr int kReceiveBuffer = 1500;
    static constexpr uint32_t kInviteRepeatMs = 500;
    static constexpr uint32_t kGiveUpMs = 32000;

    // nat and mediaNat: NAT discovery for the SIP and the media socket
    // (gUlmo when null); clock: the timers' (the system tick by default).
    explicit CDialOutSession(HWND owner, CNatAccess* nat = nullptr, CNatAccess* mediaNat = nullptr,
                             const CTickSource& clock = SystemTickSource());
    ~CDialOutSession() override;

    // Before Start; "" takes "OPTION\FarlineSTUNServer" or the built-in one.
    void SetStunServer(const std::string& host) { m_stunHost = host; }
    // The request pool and queue: take a free record, fill it, queue it.
    CDialOutEvent* Get() { return m_free.Get(); }
    // -1 when the queue is full (the record goes back to the pool).
    int Put(CDialOutEvent* request);
    // While a media session exists: nonzero sends no packet.
    void SetMute(int mute);

    int State() const { return m_state.load(); }
    // The media session's ports, for tests (0 without one).
    int MediaLocalPort();

protected:
    void Run() override;

private:
    bool StartUp();
    int UserStep();
    int NetworkStep();
    int TimerStep();
    void StartCall(const CDialOutEvent& request);
    void TakeOk(const char* text);
    void Send(const std::string& text);
    void EndMedia();
    void Post(unsigned message);

    HWND m_owner;
    CNatAccess& m_nat;
    CNatAccess& m_mediaNat;
    const CTickSource& m_clock;
    std::string m_stunHost;
    int m_natType = 7;
    std::string m_publicAddress;
    CSIPTransport m_transport;
    CTimerQueue m_timers;
    std::unique_ptr<CDialOutEvent[]> m_records;
    CBoundedQueue<CDialOutEvent> m_free{kRequests};
    CBoundedQueue<CDialOutEvent> m_queue{kRequests};
    std::atomic<int> m_state{Idle};
    CDialOutCall m_call;
    bool m_readFailed = false;
    std::mutex m_mediaLock;  // SetMute from the owner's thread
    std::unique_ptr<CRTPSession> m_media;
    char m_buffer[kReceiveBuffer];
};
