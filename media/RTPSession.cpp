/*
 * Runs the media side of one call: a worker thread owns the UDP socket and moves sound between the
 * audio devices and the peer. Each turn of its loop receives, decodes, packs captured blocks,
 * queues due tones and sends at most one packet. Other threads reach it through locked addresses,
 * a generation counter that announces address changes, and the tone job queue. The order of use is
 * Init, Start, then StartCapture; Close works only once the thread has ended.
 */
#include "media/RTPSession.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <thread>

#include "media/RTPPacket.h"
#include "media/RTPReceiver.h"
#include "media/RTPSender.h"
#include "media/WaveIn.h"
#include "media/WaveOut.h"
#include "nataccess/NatAccess.h"
#include "platform/DebugOutput.h"
#include "platform/Socket.h"
#include "platform/Thread.h"
#include "platform/Tick.h"
#include "platform/audio/AudioDevice.h"

namespace {
constexpr uint32_t kPassMs = 20;
constexpr uint32_t kLocalIpRetryMs = 300;
constexpr uint32_t kMappingWaitMs = 10000;
// When the chosen call port is taken (another copy of the program, another
// application), the next even ports of the range are tried.
constexpr int kPortTries = 50;

uint32_t RandomSsrc() {
    std::random_device device;
    return (static_cast<uint32_t>(device()) << 16) ^ static_cast<uint32_t>(device());
}
}  // namespace

CRTPSession::CRTPSession() : m_toneJobRecords(std::make_unique<CToneJob[]>(kToneJobs)) {
    for (int i = 0; i < kToneJobs; ++i) m_toneJobPool.Put(&m_toneJobRecords[i]);
    // Non-blocking, so that neither the capture notice nor the read in WaitForWork can hold up its
    // thread.
    m_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    OutputDebugString("RTP Thread Object Creation\n");
}

CRTPSession::~CRTPSession() {
    // The thread uses the sender, receiver and devices without a lock, so it must have ended
    // before Close releases them. The second wait has no limit for that reason.
    if (CWorkerThread::Stop(kStopWaitMs) != 0) {
        OutputDebugString("Cannot Stop RTP Session\n");
        CWorkerThread::Stop(
            CManualResetEvent::kInfinite);  // it checks every 20 ms, or after its mapping
    }
    Close();
    // The capture notice holds a copy of this descriptor, so it is closed only after Close has
    // shut the capture device.
    if (m_wakeFd >= 0) close(m_wakeFd);
    DebugPrintf("the received rtp package is %d\n", static_cast<int>(m_bytesReceived.load()));
    OutputDebugString("RTP Thread Object Deletion\n");
}

void CRTPSession::SetAudioBackends(const std::string& captureBackend,
                                   const std::string& playBackend) {
    m_captureBackend = captureBackend;
    m_playBackend = playBackend;
}

void CRTPSession::SetAudioDevices(std::unique_ptr<audio::CAudioInput> capture,
                                  std::unique_ptr<audio::CAudioOutput> play) {
    m_captureDevice = std::move(capture);
    m_playDevice = std::move(play);
}

// Prepares everything the thread needs but starts neither the thread nor capture. The creation
// time set here is also the sender's start time and the base from which SendStep measures due
// times, so all three agree.
int CRTPSession::Init(const std::string& localAddress, int localPort,
                      const std::string& peerAddress, int peerPort, unsigned captureDevice,
                      unsigned playDevice) {
    {
        std::lock_guard lock(m_addressLock);
        m_localAddress = localAddress;
        m_localPort = localPort;
        m_peerAddress = peerAddress;
    }
    m_peerPort = peerPort;
    m_peerGeneration.fetch_add(1);
    m_creationTime = GetTickCount();
    m_nextSendTime = m_creationTime;

    m_waveIn = std::make_unique<CWaveIn>();
    m_waveOut = std::make_unique<CWaveOut>();
    int wakeFd = m_wakeFd;
    // The notice only adds to the eventfd counter; the blocks are collected by CaptureStep on the
    // media thread. Several notices before a read merge into one wake-up, which is enough because
    // CaptureStep empties the whole filled list.
    m_waveIn->SetFilledNotice([wakeFd] {
        uint64_t one = 1;
        if (wakeFd >= 0 && write(wakeFd, &one, sizeof one) < 0) {
            // A full counter already wakes the thread.
        }
    });
    // A device that does not open leaves its direction silent.
    if (m_captureDevice) {
        m_waveIn->Open(kWaveBuffers, kWaveBufferBytes, std::move(m_captureDevice));
    } else {
        m_waveIn->Open(kWaveBuffers, kWaveBufferBytes, captureDevice, m_captureBackend);
    }
    if (m_playDevice) {
        m_waveOut->Open(kWaveBuffers, kWaveBufferBytes, std::move(m_playDevice));
    } else {
        m_waveOut->Open(kWaveBuffers, kWaveBufferBytes, playDevice, m_playBackend);
    }

    m_sender = std::make_unique<CRTPSender>(RandomSsrc(), m_creationTime);
    m_receiver = std::make_unique<CRTPReceiver>(m_waveOut.get());
    if (!m_sender || !m_receiver) return -1;
    return 0;
}

int CRTPSession::Start() {
    if (!m_sender || !m_receiver) return -1;
    return CWorkerThread::Start(THREAD_PRIORITY_TIME_CRITICAL);
}

bool CRTPSession::WaitStarted(uint32_t timeoutMs) const { return m_started.Wait(timeoutMs); }

// The address is stored before the counter is raised. In the opposite order the media thread could
// note the new generation while still reading the old address, and would then keep it.
void CRTPSession::SetPeerAddress(const std::string& address) {
    {
        std::lock_guard lock(m_addressLock);
        m_peerAddress = address;
    }
    m_peerGeneration.fetch_add(1);
}

// The port needs no generation step, since SendStep reads it afresh for each packet.
void CRTPSession::SetPeerPort(int port) { m_peerPort = port; }

void CRTPSession::SetSignalAddress(const std::string& address) {
    {
        std::lock_guard lock(m_addressLock);
        m_signalAddress = address;
    }
    m_peerGeneration.fetch_add(1);
}

int CRTPSession::StartCapture() {
    if (!m_waveIn || !m_waveIn->IsOpen()) return -1;
    return m_waveIn->Start() == 0 ? 0 : -1;
}

// SendStep transmits only in mode 0. Mode 1 keeps receiving and playing; other values leave the
// mode unchanged.
void CRTPSession::SetMode(int mode) {
    if (mode == 0 || mode == 1) m_mode = mode;
}

// Queues one job per digit, * or #, and skips other characters. The lock keeps the start times of
// concurrent callers in sequence.
int CRTPSession::SendTones(const std::string& digits) {
    std::lock_guard lock(m_toneLock);
    for (char c : digits) {
        int event;
        if (c >= '0' && c <= '9') {
            event = c - '0';
        } else if (c == '*') {
            event = 10;
        } else if (c == '#') {
            event = 11;
        } else {
            continue;
        }
        CToneJob* job = m_toneJobPool.Get();
        // Digits already queued by this call stay queued and will be sent.
        if (!job) return -1;
        uint32_t now = GetTickCount();
        // Jobs are spaced 50 ms apart: "12" sent at tick 1000 starts at 1000 and 1050. A call at
        // tick 5000 would compute 1100, which is past, and so starts at 5000.
        job->start = m_anyToneJob ? m_lastToneStart + 50 : now;
        // A job long past (an earlier key press) does not hold back a new one.
        if (static_cast<int32_t>(job->start - now) < 0) job->start = now;
        job->event = event;
        job->volume = 10;
        job->duration = 40;
        m_lastToneStart = job->start;
        m_anyToneJob = true;
        m_toneJobQueue.Put(job);
    }
    return 0;
}

int CRTPSession::Close() {
    // Refused while the thread runs, because it uses the objects released below without a lock.
    if (IsRunning()) return -1;
    if (m_waveIn) m_waveIn->Close();
    m_receiver.reset();  // holds the playback device's buffers
    if (m_waveOut) m_waveOut->Close();
    m_sender.reset();
    return 0;
}

std::string CRTPSession::GetLocalAddress() const {
    std::lock_guard lock(m_addressLock);
    return m_localAddress;
}
int CRTPSession::GetLocalPort() const {
    std::lock_guard lock(m_addressLock);
    return m_localPort;
}
std::string CRTPSession::GetPublicAddress() const {
    std::lock_guard lock(m_addressLock);
    return m_publicAddress;
}
int CRTPSession::GetPublicPort() const {
    std::lock_guard lock(m_addressLock);
    return m_publicPort;
}
std::string CRTPSession::GetPeerAddress() const {
    std::lock_guard lock(m_addressLock);
    return m_peerAddress;
}
int CRTPSession::GetPeerPort() const { return m_peerPort; }

// Gives 0 before Init and after Close, when there is no sender.
uint32_t CRTPSession::GetSSRC() const { return m_sender ? m_sender->Ssrc() : 0; }

double CRTPSession::RateKbps(uint64_t bytes, uint32_t elapsedMs) {
    if (elapsedMs == 0) return 0.0;
    // A kilobit is 1024 bits here: 20480 bytes in 2000 ms give 80.
    return static_cast<double>(bytes) * 8.0 / 1024.0 / (elapsedMs / 1000.0);
}

double CRTPSession::GetRate(uint32_t sinceTick, uint32_t nowTick) const {
    return RateKbps(m_bytesReceived.load(), TickElapsed(sinceTick, nowTick));
}

int CRTPSession::CallMediaPort(uint32_t tick) {
    // Tick 4123 gives 20123, which is rounded up to 20124, so the port is always even.
    int port = 20000 + static_cast<int>(tick % 1000);
    return (port & 1) ? port + 1 : port;
}

// Creates, initialises and starts a session. The tick that picks the port is also returned through
// rateBase, as the starting point a caller can hand to GetRate. Capture is not started here; that
// takes a call to StartCapture.
std::unique_ptr<CRTPSession> CRTPSession::CreateForCall(
    const std::string& localAddress, const std::string& peerAddress, int peerPort, CNatAccess* nat,
    uint32_t* rateBase, const std::string& captureBackend, const std::string& playBackend) {
    uint32_t tick = GetTickCount();
    if (rateBase) *rateBase = tick;
    auto session = std::make_unique<CRTPSession>();
    session->SetNat(nat);
    session->SetAudioBackends(captureBackend, playBackend);
    if (session->Init(localAddress, CallMediaPort(tick), peerAddress, peerPort) != 0) {
        return nullptr;
    }
    // The outcome of the wait is not used: the session is returned even when its socket is not
    // open yet, or the thread did not start.
    if (session->Start() == 0) session->WaitStarted(kStartedWaitMs);
    return session;
}

// Leaves the caller's pointer empty on every path. When the thread does not stop in time, it goes
// on using the session and its NAT object after this returns, so that NAT object must outlive the
// thread.
void CRTPSession::EndCall(std::unique_ptr<CRTPSession>& session) {
    if (!session) return;
    if (session->CWorkerThread::Stop(kStopWaitMs) != 0) {
        OutputDebugString("Cannot Stop RTP Session\n");
        // Deleting it now would pull the objects from under a running
        // thread (one still waiting for its STUN mapping, say): it is
        // closed and deleted once it has ended.
        std::thread([s = session.release()] {
            s->CWorkerThread::Stop(CManualResetEvent::kInfinite);
            delete s;
        }).detach();
        return;
    }
    if (session->Close() != 0) OutputDebugString("Cannot Close RTP Session\n");
    session.reset();
}

// --- Media thread ------------------------------------------------------------

bool CRTPSession::BindLocal(const std::string& address) {
    int port = GetLocalPort();
    for (int attempt = 0; attempt < (port == 0 ? 1 : kPortTries); ++attempt) {
        if (BindSocket(m_socket, address, static_cast<uint16_t>(port))) return true;
        // Only a port in use is worth another try; other errors would fail again. With port 0 the
        // system picks the port, so one attempt is enough.
        if (port == 0 || errno != EADDRINUSE) return false;
        int next = port + 2;
        if (port >= 20000 && port <= 20998 && next > 20998) next = 20000;  // stay in the range
        if (next > 65535) return false;
        port = next;
    }
    return false;
}

bool CRTPSession::OpenSocket() {
    m_socket = CreateUdpSocket();
    if (m_socket == INVALID_SOCKET) return false;
    std::string address;
    if (m_bindAny) {
        address = "";
    } else if (m_nat) {
        // Discovery may not know the local address yet, so it is asked again every 300 ms, with a
        // stop request checked before each wait.
        while (m_nat->GetMyLocalIP(address) != 0) {
            if (ShouldStop() != 0) return false;
            Sleep(kLocalIpRetryMs);
        }
    } else {
        address = GetLocalAddress();
    }
    if (!BindLocal(address)) {
        DebugPrintf("RTP bind to %s failed: %s\n", address.c_str(), strerror(errno));
        return false;
    }
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    // Reads back the real port, since BindLocal may have moved to another one or the system may
    // have chosen it. When bound to all interfaces, the address given to Init is kept instead of
    // 0.0.0.0.
    if (getsockname(m_socket, reinterpret_cast<sockaddr*>(&bound), &len) != 0) return false;
    {
        std::lock_guard lock(m_addressLock);
        if (bound.sin_addr.s_addr != htonl(INADDR_ANY))
            m_localAddress = AddressText(bound.sin_addr);
        m_localPort = ntohs(bound.sin_port);
    }
    if (m_nat) {
        int slot = -1;
        if (m_nat->Register(m_socket, slot)) {
            // Stored before the query, so that CloseSocketAndNat unregisters the slot even when no
            // mapping arrives.
            m_natSlot = slot;
            std::string ip;
            uint16_t port = 0;
            // This can take up to 10 seconds without looking at a stop request, which is why the
            // destructor and EndCall are prepared for a late end of the thread.
            if (m_nat->QueryMappedAddr(slot, ip, port, kMappingWaitMs)) {
                std::lock_guard lock(m_addressLock);
                m_publicAddress = ip;
                m_publicPort = port;
            }
        }
    }
    // A public port of 0 means that no mapping was obtained.
    if (m_requireMapping && GetPublicPort() == 0) return false;
    return true;
}

void CRTPSession::CloseSocketAndNat() {
    // The registration refers to the socket, so it is withdrawn before the descriptor is closed
    // and its number can be reused.
    if (m_nat && m_natSlot >= 0) m_nat->Unregister(m_natSlot);
    m_natSlot = -1;
    CloseSocket(m_socket);
    m_socket = -1;
}

// The outer loop makes passes of about 20 ms; the inner one repeats the steps while datagrams
// arrive or voice packets wait. On a failed OpenSocket the thread ends without setting m_started,
// so WaitStarted runs into its timeout.
void CRTPSession::Run() {
    unsigned long id = GetCurrentThreadId();
    DebugPrintf("RTP Thread 0x%lx Started\n", id);
    if (!OpenSocket()) {
        CloseSocketAndNat();
        DebugPrintf("RTP Thread 0x%lx exit with error\n", id);
        return;
    }
    m_started.Set();
    bool stopped = false;
    while (!stopped) {
        uint32_t passStart = GetTickCount();
        m_ignoreSocket = false;
        for (;;) {
            bool received = false;
            ReceiveStep(&received);
            // The poll reported the socket but nothing could be read from it. Watching it further
            // would make each wait return at once and the loop spin, so it is left out until the
            // next pass.
            if (m_wokeOnSocket && !received) m_ignoreSocket = true;
            m_wokeOnSocket = false;
            m_receiver->DecodeQueued();
            CaptureStep();
            ToneStep();
            SendStep();
            int stop = ShouldStop();
            if (stop != 0) {
                // Only the value 1 ends the thread; another nonzero value just ends this pass.
                stopped = stop == 1;
                break;
            }
            // Datagrams may still be waiting, for instance when all 16 records were in use, so the
            // steps repeat without a wait.
            if (received) continue;
            if (m_sender->VoiceWaiting()) {
                // Until the next send time, at most 5 ms.
                int32_t untilNext = static_cast<int32_t>(m_nextSendTime - GetTickCount());
                // An overdue send time would give a zero or negative wait, and a negative poll
                // timeout waits without limit. The full gap is used instead, for example while the
                // socket is not writable.
                WaitForWork(untilNext >= 1 && untilNext <= int32_t(kSendGapMs) ? untilNext
                                                                               : kSendGapMs);
                continue;
            }
            break;
        }
        if (stopped) break;
        uint32_t spent = TickElapsed(passStart, GetTickCount());
        // Sleeps for the rest of the pass only: after 5 ms of work, at most 15 ms, cut short by
        // captured sound or a datagram.
        if (spent < kPassMs) WaitForWork(kPassMs - spent);
    }
    CloseSocketAndNat();
    DebugPrintf(
        stopped ? "RTP Thread 0x%lx exit with no error\n" : "RTP Thread 0x%lx exit with error\n",
        id);
}

// Waits for a capture notice, socket activity or the timeout. The wake counter is read to reset
// it, otherwise the next poll would return at once.
void CRTPSession::WaitForWork(uint32_t ms) {
    pollfd fds[2] = {{m_wakeFd, POLLIN, 0}, {m_socket, POLLIN, 0}};
    // The socket is the second entry, so a count of 1 leaves it out.
    int count = m_ignoreSocket ? 1 : 2;
    int rc = poll(fds, count, static_cast<int>(ms));
    if (rc <= 0) return;
    if (fds[0].revents & POLLIN) {
        uint64_t value;
        if (read(m_wakeFd, &value, sizeof value) < 0) {
            // Already drained.
        }
    }
    if (count == 2 && fds[1].revents) m_wokeOnSocket = true;
}

// Reads datagrams until the socket is empty or no record is free. received is set even for those
// thrown away, because it tells Run that the socket was making progress. Each record taken is
// either queued or returned, which keeps the pool complete.
int CRTPSession::ReceiveStep(bool* received) {
    *received = false;
    RefreshPeer();
    // Readiness is asked of the non-blocking socket itself: a receive that
    // would block means nothing is there.
    while (CReceiveRecord* r = m_receiver->TakeFreeRecord()) {
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        ssize_t n = recvfrom(m_socket, r->data, CReceiveRecord::kCapacity, MSG_DONTWAIT,
                             reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n < 0) {
            int err = errno;
            m_receiver->ReturnRecord(r);
            if (err == EAGAIN || err == EWOULDBLOCK || err == ECONNREFUSED || err == EINTR) {
                return 0;  // nothing there; a port-unreachable report counts as nothing
            }
            return -1;
        }
        *received = true;
        bool keep = true;
        // The size limit lets voice pass: a full packet has 12 + 160 = 172 bytes. The sender check
        // below compares addresses only, so the peer may send from any port.
        if (n < 60 && m_nat && m_nat->IsASTUNServer(AddressText(from.sin_addr))) {
            keep = false;  // the NAT library's STUN traffic
        } else if (!m_acceptAnySender && !(m_peerKnown && from.sin_addr.s_addr == m_peerIp) &&
                   !(m_signalKnown && from.sin_addr.s_addr == m_signalIp)) {
            keep = false;  // not from the peer of this call
        }
        if (!keep) {
            m_receiver->ReturnRecord(r);
            continue;
        }
        // Counts whole accepted datagrams, RTP header included, before decoding; GetRate is based
        // on this sum.
        m_bytesReceived.fetch_add(static_cast<uint64_t>(n));
        r->length = static_cast<int>(n);
        r->arrival = GetTickCount();
        m_receiver->QueueRecord(r);
    }
    return 0;
}

void CRTPSession::CaptureStep() {
    if (!m_waveIn) return;
    // Every block is given back, sent or not, so that the device does not run out of buffers. The
    // block's user value is its capture time, and its length in bytes is halved to give samples.
    while (CWaveHeader* block = m_waveIn->TakeFilled()) {
        // No free voice packet: the block goes back unsent.
        m_sender->QueueVoice(reinterpret_cast<const int16_t*>(block->data),
                             static_cast<int>(block->length / 2),
                             static_cast<uint32_t>(block->user));
        m_waveIn->GiveBack(block);
    }
}

void CRTPSession::ToneStep() {
    uint32_t now = GetTickCount();
    // The job is only peeked at until its packets are queued, so one that must wait stays at the
    // head and the digits keep their order.
    while (CToneJob* job = m_toneJobQueue.Peek()) {
        if (static_cast<int32_t>(job->start - now) > 0) break;        // not yet
        if (!m_sender->QueueToneJob(job->event, job->volume)) break;  // tone pool full: later
        m_toneJobQueue.Get();
        m_toneJobPool.Put(job);
    }
}

void CRTPSession::SendStep() {
    uint32_t now = GetTickCount();
    // A socket that is not writable leaves the packet in the queue for a later turn.
    if (!m_sender->Due(now, m_creationTime, m_nextSendTime) || IsWritable(m_socket) != 1) return;
    uint8_t packet[CVoicePacket::kCapacity];
    int length = m_sender->TakeNext(now, m_creationTime, m_nextSendTime, packet);
    if (length <= 0) return;
    int port = m_peerPort;
    // The packet has already been taken from the queue. When it is not transmitted, its sequence
    // number and send slot are still used up, so a muted stretch does not build up old sound to be
    // sent later.
    if (m_mode == 0 && m_mute == 0 && m_peerKnown && port > 0 && port < 65536) {
        in_addr ip{};
        ip.s_addr = m_peerIp;
        sockaddr_in to = MakeAddress(ip, static_cast<uint16_t>(port));
        if (sendto(m_socket, packet, static_cast<size_t>(length), 0,
                   reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
            // A lost packet; the next one goes out in its slot.
        }
    }
    // Counted from now and not from the planned time, so packets held up by a delay go out one gap
    // apart instead of in a burst.
    m_nextSendTime = now + kSendGapMs;
}

// Resolves the addresses again only when the generation has changed, so the call at the start of
// each ReceiveStep is normally a single comparison.
void CRTPSession::RefreshPeer() {
    uint32_t generation = m_peerGeneration.load();
    if (generation == m_peerResolvedGeneration) return;
    // Noted before the addresses are read: a change made during the look-up raises the counter
    // again and is picked up by the next call.
    m_peerResolvedGeneration = generation;
    in_addr ip{};
    m_peerKnown = ResolveIPv4(GetPeerAddress(), &ip);
    m_peerIp = ip.s_addr;
    std::string signal;
    {
        std::lock_guard lock(m_addressLock);
        signal = m_signalAddress;
    }
    in_addr signalIp{};
    // The signalling address must be in dotted form; a host name or an empty string leaves it
    // unknown, and it then admits no sender.
    m_signalKnown = !signal.empty() && inet_pton(AF_INET, signal.c_str(), &signalIp) == 1;
    m_signalIp = signalIp.s_addr;
}
