/*
 * Runs one outgoing SIP call on its own thread and reports its progress to the owner window by
 * posted messages. Run calls StartUp once, then repeats UserStep, NetworkStep and TimerStep, which
 * move one call state between Idle, Calling, Connected and Failed. Requests come from the owner's
 * thread in pooled records: Get takes one, Put queues it, and UserStep clears it and gives it
 * back. The media session is shared with the owner's thread, so m_mediaLock guards its pointer;
 * the SIP thread alone uses the call data and the timers.
 */
#include "dialout/src/DialOutSession.h"

#include <Farline.h>
#include <Ulmo.h>
#include <poll.h>

#include <algorithm>
#include <cstring>

#include "dialout/src/DialOutReader.h"
#include "media/RTPSession.h"
#include "natdiscovery/access/UlmoNatAccess.h"
#include "platform/DebugOutput.h"
#include "platform/DeploymentSettings.h"
#include "platform/Thread.h"
#include "platform/profile/ProfileStore.h"
#include "siptext/SIPEvents.h"
#include "siptext/SIPMessage.h"
#include "siptext/SIPReader.h"

namespace {
constexpr uint32_t kPassMs = 20;
// Fifty tries with 100 ms between them allow about 4.9 s of pauses, plus the time the queries
// take.
constexpr int kNatTypeTries = 50;
constexpr uint32_t kNatTypeGapMs = 100;
constexpr int kDefaultLocalPort = 5068;

bool Starts(const char* text, const char* word) {
    return std::strncmp(text, word, std::strlen(word)) == 0;
}

unsigned long ThreadIdText() { return static_cast<unsigned long>(GetCurrentThreadId()); }
}  // namespace

CDialOutEnvironment& DialOutEnvironment() {
    static CDialOutEnvironment environment;
    return environment;
}

// The session keeps references to the NAT objects and the clock, so those passed in must outlive
// it. m_nat is bound before m_transport, which is built from it.
CDialOutSession::CDialOutSession(HWND owner, CNatAccess* nat, CNatAccess* mediaNat,
                                 const CTickSource& clock)
    : m_owner(owner),
      m_nat(nat ? *nat : UlmoNatAccess()),
      m_mediaNat(mediaNat ? *mediaNat : UlmoNatAccess()),
      m_clock(clock),
      m_transport(m_nat),
      m_timers(clock),
      m_records(std::make_unique<CDialOutEvent[]>(kRequests)) {
    for (int i = 0; i < kRequests; ++i) m_free.Put(&m_records[i]);
    m_transport.SetBindAny(true);
    m_transport.SetTraceText(false);  // the PIN travels in From and Contact
    timeBeginPeriod(1);
    OutputDebugString("SIP Thread Object Creation\n");
}

CDialOutSession::~CDialOutSession() {
    // The thread uses the members, so it has to end before they are destroyed.
    Stop(CManualResetEvent::kInfinite);
    EndMedia();
    timeEndPeriod(1);
    OutputDebugString("SIP Thread Object Deletion\n");
}

// The caller gives the record up either way: on success the SIP thread may already have recycled
// it, on failure it is back in the pool.
int CDialOutSession::Put(CDialOutEvent* request) {
    if (m_queue.Put(request) == 0) return 0;
    request->Clear();
    m_free.Put(request);
    return -1;
}

// The lock keeps the SIP thread from taking the media session away between the test and the call.
void CDialOutSession::SetMute(int mute) {
    std::lock_guard lock(m_mediaLock);
    if (m_media) m_media->SetMute(mute);
}

int CDialOutSession::MediaLocalPort() {
    std::lock_guard lock(m_mediaLock);
    return m_media ? m_media->GetLocalPort() : 0;
}

// PostMessage does not wait for the window, so the SIP thread goes on even while the owner is busy
// or waiting for it to stop.
void CDialOutSession::Post(unsigned message) { PostMessage(m_owner, message, 0, 0); }

void CDialOutSession::Run() {
    DebugPrintf("SIP Thread 0x%lx Started\n", ThreadIdText());
    bool ok = StartUp();
    if (ok) {
        while (ShouldStop() == 0) {
            const uint32_t passStart = m_clock.Now();
            // A step that did something returns 1 and earns another round, so a burst is handled
            // without sleeping. A failed receive returns -1 and counts as idle, which keeps a
            // broken socket from spinning here.
            for (;;) {
                const int user = UserStep();
                const int net = NetworkStep();
                const int timer = TimerStep();
                if ((user <= 0 && net <= 0 && timer <= 0) || ShouldStop() != 0) break;
            }
            // The rest of the 20 ms, ended early by a datagram (or a stop).
            const uint32_t spent = TickElapsed(passStart, m_clock.Now());
            uint32_t wait = spent >= kPassMs ? 0 : kPassMs - spent;
            // A timer due sooner shortens the wait: after a 7 ms pass 13 ms remain, and a timer
            // due in 5 ms cuts that to 5. A negative value leaves the wait as it is.
            const int due = m_timers.NextDueInMs();
            if (due >= 0 && static_cast<uint32_t>(due) < wait) wait = static_cast<uint32_t>(due);
            int fds[8];
            const int count = m_transport.WaitHandles(fds, 8);
            pollfd p[8];
            for (int i = 0; i < count; ++i) p[i] = pollfd{fds[i], POLLIN, 0};
            if (wait > 0) poll(p, static_cast<nfds_t>(count), static_cast<int>(wait));
        }
    }
    m_transport.Close();
    EndMedia();
    // A start-up cut short by a stop request also counts as an exit without error. The dial pad
    // deletes the session on either message, so the socket and the media are closed first.
    if (ShouldStop() != 0) {
        Post(SIP_EXIT_NOERROR);
        DebugPrintf("SIP Thread 0x%lx exit with no error\n", ThreadIdText());
    } else {
        Post(SIP_EXIT_WITHERROR);
        DebugPrintf("SIP Thread 0x%lx exit with error\n", ThreadIdText());
    }
}

bool CDialOutSession::StartUp() {
    std::string stun = m_stunHost;
    if (stun.empty())
        stun = app_profile::GetText("OPTION", "FarlineSTUNServer",
                                    deployment::Get(deployment::kDialOutStunServer));
    if (!m_nat.SetSTUNServer(stun)) return false;
    bool known = false;
    for (int i = 0; i < kNatTypeTries && !known; ++i) {
        // Waiting on the stop event instead of sleeping lets a stop end start-up during a pause.
        if (i > 0 && StopEvent().Wait(kNatTypeGapMs)) return false;
        int type = 7;
        std::string mapped;
        if (m_nat.QueryNATType(type, mapped, 0)) {
            known = true;
            m_natType = type;
            m_publicAddress = mapped;
        }
    }
    if (!known || m_natType < 0 || m_natType > 3) return false;
    m_transport.SetPublicAddress(m_publicAddress);
    // The comparison is exact: any text other than "UDP" selects mode 1, which StartCall treats as
    // TCP.
    const int mode = app_profile::GetText("OPTION", "FarlineTransport", "UDP") == "UDP" ? 0 : 1;
    const int port = app_profile::GetInt("OPTION", "FarlineLocalPort", kDefaultLocalPort);
    return m_transport.Open(mode, port, [this] { return ShouldStop() != 0; }) == 0;
}

void CDialOutSession::Send(const std::string& text) {
    if (m_transport.Send(text.data(), static_cast<int>(text.size())) < 0)
        DebugPrintf("dial-out: a %d-byte message could not be sent\n",
                    static_cast<int>(text.size()));
}

// The pointer is moved out under the lock and the session ended outside it, so SetMute never waits
// for the shutdown. Run and the destructor call this even when a BYE has already ended the media.
void CDialOutSession::EndMedia() {
    std::unique_ptr<CRTPSession> media;
    {
        std::lock_guard lock(m_mediaLock);
        media = std::move(m_media);
    }
    CRTPSession::EndCall(media);
}

void CDialOutSession::StartCall(const CDialOutEvent& request) {
    m_call.gatewayUser = request.gatewayUser;
    m_call.gatewayHost = request.gatewayHost;
    m_call.gatewayPort = request.gatewayPort ? request.gatewayPort : 5060;
    m_transport.SetDestination(m_call.gatewayHost, m_call.gatewayPort);
    m_call.pin = request.pin;
    m_call.tcp = m_transport.Mode() == 1;
    // Own address: over TCP, or behind a NAT, the public one.
    if (m_call.tcp) {
        m_call.ownAddress = m_publicAddress;
        // Via and own port are the same in each branch. Over UDP with NAT type 2, local port 5068
        // and public port 40012, both become 40012; with type 0 or no known public port, both stay
        // 5068.
        m_call.ownPort = m_call.viaPort = m_transport.LocalPort();
    } else if (m_natType == 0 || m_transport.PublicPort() <= 0) {
        m_call.ownAddress = m_transport.LocalAddress();
        m_call.ownPort = m_call.viaPort = m_transport.LocalPort();
    } else {
        m_call.ownAddress = m_transport.PublicAddress();
        m_call.ownPort = m_call.viaPort = m_transport.PublicPort();
    }
    m_call.Begin();

    bool noMedia;
    {
        // The lock covers only the test and the later store. Setting up the session can take a
        // while, and the owner's thread should not be held up by it.
        std::lock_guard lock(m_mediaLock);
        noMedia = !m_media;
    }
    if (noMedia) {
        auto media = std::make_unique<CRTPSession>();
        media->SetNat(&m_mediaNat);
        media->SetBindAny(true);
        media->SetRequireMapping(true);
        // The gateway's media port is unknown until its 200 OK arrives, so it starts as 0 and
        // TakeOk fills it in.
        if (media->Init(m_call.ownAddress, 0, m_call.gatewayHost, 0) == 0 && media->Start() == 0) {
            media->WaitStarted(CRTPSession::kStartedWaitMs);
        }
        std::lock_guard lock(m_mediaLock);
        m_media = std::move(media);
    }
    {
        std::lock_guard lock(m_mediaLock);
        // The INVITE offers this address and port, so the media session has to be set up before
        // Invite builds the text.
        m_call.sdpAddress = m_media ? m_media->GetPublicAddress() : std::string();
        m_call.sdpPort = m_media ? m_media->GetPublicPort() : 0;
    }
    Send(m_call.Invite());
    m_timers.Arm(kInviteRepeatMs, kInviteTimer);
    m_timers.Arm(kGiveUpMs, kGiveUpTimer);
    m_state = Calling;
}

// A request that does not fit the state, such as a BYE while still calling, is dropped, but its
// record still returns to the pool.
int CDialOutSession::UserStep() {
    CDialOutEvent* request = m_queue.Get();
    if (!request) return 0;
    const int state = m_state;
    if (state == Idle && Starts(request->name, "INVITE")) {
        StartCall(*request);
    } else if (state == Connected && Starts(request->name, "BYE")) {
        Send(m_call.Bye());
        EndMedia();
        // The reply to the BYE is not awaited: in Idle, NetworkStep reads messages and ignores
        // them.
        m_state = Idle;
        Post(SIP_CONN_CLOSED);
    } else if (state == Connected && (Starts(request->name, "SendDTMFString") ||
                                      Starts(request->name, "SendDTMFDigit"))) {
        std::lock_guard lock(m_mediaLock);
        if (m_media) m_media->SendTones(request->digits);
    }
    request->Clear();
    m_free.Put(request);
    return 1;
}

// Completes the call on the gateway's 200. The Call-ID check comes first, so a late reply to
// another call changes nothing.
void CDialOutSession::TakeOk(const char* text) {
    CSIPMessage ok;
    dialoutread::Read(text, ok);
    if (!sipread::SameDialog("Call-ID: " + m_call.callId, ok.CallId())) return;  // another call's
    const int mediaPort = sipread::SdpPort(ok);
    const std::string ack = m_call.AckOk(ok);
    {
        std::lock_guard lock(m_mediaLock);
        if (m_media) {
            // The peer port is set before capture starts, so that the first audio has somewhere to
            // go.
            m_media->SetPeerPort(mediaPort);
            m_media->StartCapture();
        }
    }
    Send(ack);
    m_state = Connected;
    m_timers.Cancel(kInviteTimer);
    m_timers.Cancel(kGiveUpTimer);
    Post(SIP_CONN_SUCCESS);
}

// Returns 1 for a message read, even an ignored one, 0 when none is waiting and -1 when the
// receive fails.
int CDialOutSession::NetworkStep() {
    const int n = m_transport.Receive(m_buffer, kReceiveBuffer);
    if (n < 0) {
        if (!m_readFailed) Post(SIP_CONN_CLOSED);  // once: the owner stops the thread
        m_readFailed = true;
        return -1;
    }
    if (n == 0) return 0;
    const int event = ReceivedEvent(m_buffer);
    const int state = m_state;
    if (state == Calling) {
        if (event == RCV_STATUS_1XX) {
            // A provisional reply ends the INVITE repeats but not the give-up timer, so a call
            // that only rings still fails 32 s after it began.
            m_timers.Cancel(kInviteTimer);
        } else if (Starts(m_buffer, "SIP/2.0 200 OK")) {
            TakeOk(m_buffer);
        } else if (event == RCV_STATUS_3456XX) {
            CSIPMessage refusal;
            dialoutread::Read(m_buffer, refusal);
            if (sipread::SameDialog("Call-ID: " + m_call.callId, refusal.CallId())) {
                // A refusal is acknowledged too, or the gateway would keep repeating it.
                Send(m_call.AckRefusal(refusal));
                m_timers.Cancel(kInviteTimer);
                m_timers.Cancel(kGiveUpTimer);
                m_state = Failed;
                Post(SIP_CONN_FAILED);
            }
        }
    } else if (state == Connected &&
               (event == RCV_REQBYE || event == RCV_REQOPTIONS || event == RCV_STATUS_2XX)) {
        CSIPMessage message;
        dialoutread::Read(m_buffer, message);
        if (!sipread::SameDialog("Call-ID: " + m_call.callId, message.CallId())) return 1;
        if (event == RCV_STATUS_2XX) {
            Send(m_call.AckOk(message));  // our ACK was lost: the gateway repeats its 200
        } else {
            // OPTIONS gets just this answer and the call goes on; a BYE is answered first and then
            // ends the media and the call.
            Send(CDialOutCall::Ok(message));
            if (event == RCV_REQBYE) {
                EndMedia();
                m_state = Idle;
                Post(SIP_CONN_CLOSED);
            }
        }
    }
    return 1;
}

// Poll hands back one key at a time, and returning 1 makes Run ask again. With no reply at all,
// the INVITE goes out at 0, 500, 1000 ms and so on until the give-up timer fires at 32000 ms.
int CDialOutSession::TimerStep() {
    if (m_state != Calling) return 0;
    const int key = m_timers.Poll();
    if (key == kGiveUpTimer) {
        m_state = Failed;
        m_timers.Cancel(kInviteTimer);
        Post(SIP_CONN_FAILED);
        return 1;
    }
    if (key == kInviteTimer) {
        Send(m_call.Invite());
        // The timer is armed anew after each repeat; without this the INVITE would be repeated
        // just once.
        m_timers.Arm(kInviteRepeatMs, kInviteTimer);
        return 1;
    }
    return 0;
}
