#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/BoundedQueue.h"
#include "platform/Event.h"
#include "platform/WorkerThread.h"

namespace audio {
class CAudioInput;
class CAudioOutput;
}  // namespace audio
class CWaveIn;
class CWaveOut;
class CRTPSender;
class CRTPReceiver;
class CNatAccess;
struct CToneJob;

// The voice of one call: a UDP socket, a time-critical media thread, the
// capture and playback devices, an RTP sender (G.711 u-law voice, RFC 2833
// telephone events in place of voice) and a receiver that decodes arriving
// u-law straight into the playback buffers. No jitter buffer, no reordering,
// no silence suppression.
//
// Life of a call (the SIP session drives it):
//   auto media = CRTPSession::CreateForCall(ownSipAddress, peerHost,
//                                           peerMediaPort, &nat, &rateBase);
//   ... media->SetPeerAddress(sdpAddress); media->SetPeerPort(sdpPort);
//   ... media->StartCapture();              // call connected
//   ... media->SendTones("5");               // keypad
//   CRTPSession::EndCall(media);              // BYE either way, or session end
class CRTPSession : public CWorkerThread {
public:
    static constexpr unsigned kDefaultDevice = 0xFFFFFFFFu;  // the system's default device
    static constexpr int kWaveBuffers = 8;
    static constexpr int kWaveBufferBytes = 320;  // 20 ms of 16-bit mono at 8000 Hz
    static constexpr int kToneJobs = 128;
    static constexpr uint32_t kStartedWaitMs = 10000;
    static constexpr uint32_t kStopWaitMs = 5000;

    CRTPSession();
    ~CRTPSession() override;

    // Stores the addresses, stamps the creation time, opens both wave devices
    // (a device that fails to open leaves that direction silent), builds
    // sender and receiver. 0, or -1 when sender or receiver cannot be built.
    int Init(const std::string& localAddress, int localPort, const std::string& peerAddress,
             int peerPort, unsigned captureDevice = kDefaultDevice,
             unsigned playDevice = kDefaultDevice);

    // Starts the media thread at time-critical priority (CWorkerThread::Start).
    int Start();
    // True once the media thread's socket is bound and ready (the started
    // event); false when it did not come within timeoutMs.
    bool WaitStarted(uint32_t timeoutMs = kStartedWaitMs) const;

    // From the peer's SDP; safe to call while the media thread runs.
    void SetPeerAddress(const std::string& address);
    void SetPeerPort(int port);
    // The address the peer's SIP messages come from. Its datagrams are
    // played too: a peer behind NAT sends from there rather than from the
    // private address its SDP names. Any other sender stays unheard.
    void SetSignalAddress(const std::string& address);
    // Starts capture (the call is connected).
    int StartCapture();
    // 0 send and play, 1 play only (voice and tones are built but not sent).
    void SetMode(int mode);
    int GetMode() const { return m_mode.load(); }
    // One tone job per key: "0"-"9" events 0-9, "*" 10, "#" 11, others
    // skipped; 50 ms apart. -1 when the job pool ran out (the rest dropped).
    int SendTones(const std::string& digits);

    // Closes sender, receiver and both devices after the thread has stopped.
    // 0, or -1 when the thread still runs.
    int Close();

    // Read by the SIP session once the started event came.
    std::string GetLocalAddress() const;
    int GetLocalPort() const;
    std::string GetPublicAddress() const;  // empty when the mapping failed
    int GetPublicPort() const;             // 0 when the mapping failed
    std::string GetPeerAddress() const;
    int GetPeerPort() const;
    uint64_t GetBytesReceived() const { return m_bytesReceived.load(); }
    uint32_t GetCreationTime() const { return m_creationTime; }
    // Average received rate in kbit/s (1024 bits each) between sinceTick and
    // nowTick; 0.0 when no time has elapsed.
    double GetRate(uint32_t sinceTick, uint32_t nowTick) const;
    static double RateKbps(uint64_t bytes, uint32_t elapsedMs);

    // --- Creation and end by the SIP session --------------------------------
    // Local media port for a call: 20000 + tick % 1000, made even.
    static int CallMediaPort(uint32_t tick);
    // Notes the rate base in *rateBase, builds a session on the even port of
    // CallMediaPort, Init with the default devices, Start, and waits up to
    // 10000 ms for the started event (going on either way). nullptr only when
    // Init fails. The audio backends choose other backends than TOVIRA_AUDIO.
    static std::unique_ptr<CRTPSession> CreateForCall(const std::string& localAddress,
                                                      const std::string& peerAddress, int peerPort,
                                                      CNatAccess* nat, uint32_t* rateBase,
                                                      const std::string& captureBackend = "",
                                                      const std::string& playBackend = "");
    // Stops the thread (up to 5000 ms, "Cannot Stop RTP Session"), closes
    // ("Cannot Close RTP Session") and deletes the session. Null is fine.
    static void EndCall(std::unique_ptr<CRTPSession>& session);

    // --- Settings made before Start -----------------------------------------
    // NAT access (local address, STUN mapping, STUN-server test). Without
    // one the socket binds to the local address given to Init and no mapping
    // is asked for. Not owned; must outlive the thread.
    void SetNat(CNatAccess* nat) { m_nat = nat; }
    // Audio backends for this session instead of TOVIRA_AUDIO (same syntax as
    // audio::CreateInput/CreateOutput); call before Init.
    void SetAudioBackends(const std::string& captureBackend, const std::string& playBackend);
    // Or the devices themselves (either may be null: the named backend).
    void SetAudioDevices(std::unique_ptr<audio::CAudioInput> capture,
                         std::unique_ptr<audio::CAudioOutput> play);
    // Dial-out variant: bind to any local address; report ready only with a
    // STUN mapping (without one the thread ends); a mute flag instead of the mode.
    void SetBindAny(bool any) { m_bindAny = any; }
    void SetRequireMapping(bool require) { m_requireMapping = require; }
    void SetMute(int mute) { m_mute.store(mute); }
    // Datagrams are played only when they come from the peer's address (any
    // port, so NAT mappings work). A gateway whose media comes from other
    // hosts turns the check off.
    void SetAcceptAnySender(bool any) { m_acceptAnySender = any; }

    // For tests: the SSRC and the sequence number of the next voice packet.
    uint32_t GetSSRC() const;
    CWaveIn* WaveIn() { return m_waveIn.get(); }
    CWaveOut* WaveOut() { return m_waveOut.get(); }
    CRTPReceiver* Receiver() { return m_receiver.get(); }
    CRTPSender* Sender() { return m_sender.get(); }

protected:
    void Run() override;

private:
    bool OpenSocket();
    bool BindLocal(const std::string& address);
    void CloseSocketAndNat();
    int ReceiveStep(bool* received);
    void CaptureStep();
    void ToneStep();
    void SendStep();
    void RefreshPeer();
    void WaitForWork(uint32_t ms);

    int m_socket = -1;
    mutable std::mutex m_addressLock;  // guards the address texts below
    std::string m_localAddress;
    int m_localPort = 0;
    std::string m_peerAddress;
    std::atomic<int> m_peerPort{0};
    std::string m_publicAddress;
    int m_publicPort = 0;
    int m_natSlot = -1;
    // The peer as the media thread resolved it (refreshed when it changes).
    std::string m_signalAddress;
    std::atomic<uint32_t> m_peerGeneration{0};
    uint32_t m_peerResolvedGeneration = 0xFFFFFFFFu;
    bool m_peerKnown = false;
    uint32_t m_peerIp = 0;  // network byte order
    bool m_signalKnown = false;
    uint32_t m_signalIp = 0;
    bool m_acceptAnySender = false;
    int m_wakeFd = -1;            // written by the capture callback
    bool m_wokeOnSocket = false;  // last wait ended because the socket was readable
    bool m_ignoreSocket = false;  // ... and nothing came: do not spin on it

    std::atomic<int> m_mode{0};
    std::atomic<int> m_mute{0};
    std::atomic<uint64_t> m_bytesReceived{0};
    uint32_t m_creationTime = 0;
    uint32_t m_nextSendTime = 0;
    static constexpr uint32_t kSendGapMs = 5;
    CManualResetEvent m_started{false};

    CNatAccess* m_nat = nullptr;
    bool m_bindAny = false;
    bool m_requireMapping = false;
    std::string m_captureBackend;
    std::string m_playBackend;
    std::unique_ptr<audio::CAudioInput> m_captureDevice;
    std::unique_ptr<audio::CAudioOutput> m_playDevice;

    std::unique_ptr<CWaveIn> m_waveIn;
    std::unique_ptr<CWaveOut> m_waveOut;
    std::unique_ptr<CToneJob[]> m_toneJobRecords;
    CBoundedQueue<CToneJob> m_toneJobPool{kToneJobs};
    CBoundedQueue<CToneJob> m_toneJobQueue{kToneJobs};
    uint32_t m_lastToneStart = 0;
    bool m_anyToneJob = false;
    std::mutex m_toneLock;  // SendTones from the SIP thread keeps start times in order
    std::unique_ptr<CRTPSender> m_sender;
    std::unique_ptr<CRTPReceiver> m_receiver;
};
