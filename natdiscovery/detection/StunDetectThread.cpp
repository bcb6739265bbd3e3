#include "natdiscovery/detection/StunDetectThread.h"

#include "natdiscovery/stun/StunTransport.h"
#include "platform/DebugOutput.h"
#include "platform/Socket.h"

namespace {
// A phase that makes no progress ends after 7 passes of 300 ms, about 2.1 s.
constexpr int kPassesPerPhase = 7;
constexpr int kChooseAttempts = 6;

std::string Dotted(uint32_t ip) {
    char text[32];
    FormatIPv4(ip, text, sizeof text);
    return text;
}
}  // namespace

CStunDetectThread::CStunDetectThread(const NatEngineConfig& config, CStunServerList& servers)
    : m_config(config), m_servers(servers) {}

CStunDetectThread::~CStunDetectThread() { Stop(5000); }

void CStunDetectThread::CreateResultEvent() {
    std::lock_guard g(m_resultLock);
    m_eventCreated = true;
    m_resultState = RESULT_PENDING;
    m_resultEvent.Reset();
}

// Gives an available type at once. Otherwise it waits for the next publication, which may itself
// be a failure and then hands its error to the caller.
NatTypeAnswer CStunDetectThread::WaitForResult(uint32_t ms) {
    NatTypeAnswer answer;
    {
        std::lock_guard g(m_resultLock);
        if (!m_eventCreated) {
            answer.error = 1;
            return answer;
        }
        if (m_resultState == RESULT_AVAILABLE) {
            answer.type = m_resultType;
            answer.mappedIp = m_resultIp;
            return answer;
        }
        // After a failed round the event is still set. Resetting it makes this caller wait for the
        // next round instead of taking the old failure; the lock keeps a publication from falling
        // between the check and the reset.
        m_resultState = RESULT_PENDING;
        m_resultEvent.Reset();
    }
    // Waiting without the lock lets the detection publish meanwhile.
    if (!m_resultEvent.Wait(ms)) {
        // The phase stays 2 during the pause after a round, so a wait that times out there gives
        // 13, not 9.
        answer.error = InDecisionPhase() ? 13 : 9;
        return answer;
    }
    std::lock_guard g(m_resultLock);
    answer.error = m_resultError;
    if (answer.error == 0) {
        answer.type = m_resultType;
        answer.mappedIp = m_resultIp;
    }
    return answer;
}

void CStunDetectThread::Publish(int resultState, int type, int error, const std::string& mappedIp) {
    {
        std::lock_guard g(m_resultLock);
        m_resultState = resultState;
        m_resultType = type;
        m_resultError = error;
        m_resultIp = mappedIp.substr(0, 99);
        m_publishedType = type;
        m_resultEvent.Set();
    }
    // Called after the lock is released, so the listener can ask for the result without a
    // deadlock.
    if (m_config.onResult) m_config.onResult();
}

uint32_t CStunDetectThread::RetryDelayMs(int failedRounds) {
    // The pause before detecting again after a round that found no usable
    // type: the pass time at first, then growing to a minute, so a network
    // without a reachable STUN server costs a few datagrams a minute rather
    // than several a second.
    static constexpr uint32_t kSchedule[] = {kPassMs, 1000, 2000, 5000, 10000, 30000, 60000};
    constexpr int kSteps = sizeof kSchedule / sizeof kSchedule[0];
    if (failedRounds < 1) return kSchedule[0];
    // The clamp keeps the index inside the table: 3 failed rounds read entry 2 (2000 ms), 8 read
    // entry 6 (60000 ms).
    return kSchedule[failedRounds <= kSteps ? failedRounds - 1 : kSteps - 1];
}

// True when the full time passed, false as soon as a stop is requested.
bool CStunDetectThread::SleepUnlessStopped(uint32_t ms) { return !StopEvent().Wait(ms); }

bool CStunDetectThread::WaitForLocalIp(std::string& ip) {
    // A missing callback counts as no address yet, so the thread keeps polling until it is
    // stopped.
    while (!m_config.localIp || m_config.localIp(ip) != 0) {
        if (!SleepUnlessStopped(kPassMs)) return false;
    }
    return true;
}

void CStunDetectThread::ChooseServer(int socket) {
    if (m_servers.Empty()) {
        // The secondary goes in first because each insertion is at the front, which leaves the
        // primary ahead.
        m_servers.AddToFront(m_config.secondary);
        m_servers.AddToFront(m_config.primary);
    }
    for (int attempt = 0; attempt < kChooseAttempts && ShouldStop() == 0; ++attempt) {
        // Looping over a copy keeps the list unlocked while names are resolved.
        for (const std::string& name : m_servers.Snapshot()) {
            StunAddr addr;
            if (ResolveStunServer(name.c_str(), addr)) SendStunTest(socket, addr, "", "", 1);
            Sleep(10);
        }
        if (!SleepUnlessStopped(kPassMs)) return;
        uint8_t buffer[STUN_RECV_CAPACITY];
        size_t length = 0;
        uint32_t srcIp = 0;
        uint16_t srcPort = 0;
        while (IsReadable(socket) == 1) {
            if (!RecvDatagram(socket, buffer, sizeof buffer, length, srcIp, srcPort)) {
                // A failed read still takes the datagram off the socket; stop
                // when the socket itself is broken.
                if (IsReadable(socket) != 1) break;
                continue;
            }
            StunPacket answer;
            if (DecodeStunPacket(buffer, length, answer) && answer.id[0] == 1) {
                m_servers.AddToFront(Dotted(srcIp));
                m_server = StunAddr{STUN_DEFAULT_PORT, srcIp, 1};
                return;
            }
        }
    }
    // With no answer after six attempts, the round goes on with the primary server.
    m_servers.AddToFront(m_config.primary);
    if (!ResolveStunServer(m_config.primary.c_str(), m_server)) m_server = StunAddr{};
    m_server.port = STUN_DEFAULT_PORT;
}

void CStunDetectThread::SendPhaseTests(int socket) {
    if (m_phase == 0) {
        // Only tests without an answer are sent again, which makes up for lost datagrams. The
        // flags outlive a round, so later rounds skip what is already answered.
        if (!m_testIAnswered) SendStunTest(socket, m_server, "", "", 1);
        if (!m_testIIAnswered) SendStunTest(socket, m_server, "", "", 2);
        if (!m_testIIIAnswered) SendStunTest(socket, m_server, "", "", 3);
    } else if (m_phase == 1 && !m_testI2Answered) {
        if (m_config.test10ChangePort) {
            SendStunTest(socket, m_changedAddr, "", "", 10);
        } else {
            StunPacket packet;
            // Both change flags are false, so this is a plain request; the 10 lets HandleAnswer
            // recognise its answer.
            BuildBindingRequest(packet, "", false, false, 10);
            uint8_t buffer[STUN_ENCODE_CAPACITY];
            const size_t length = EncodeStunPacket(packet, buffer, sizeof buffer, "");
            if (length)
                SendDatagram(socket, buffer, length, m_changedAddr.addr, m_changedAddr.port);
        }
    }
}

void CStunDetectThread::HandleAnswer(const StunPacket& answer) {
    // The first byte of the transaction id carries the test number, so answers are matched to
    // tests in whatever order they arrive.
    switch (answer.id[0]) {
        case 1: {
            m_mappedI = answer.mappedAddress;
            m_changedAddr = answer.changedAddress;
            m_mappedIpText = Dotted(m_mappedI.addr);
            m_testIAnswered = true;
            if (m_mappedI.addr != 0) {
                // Only an address of this host can be bound.
                const int probe = CreateUdpSocket();
                const bool ours = probe != INVALID_SOCKET &&
                                  BindSocket(probe, m_mappedIpText, m_config.ownAddressProbePort);
                CloseSocket(probe);
                // 0 means the server saw an address of this host, so nothing translated it on the
                // way. The value stays UNDECIDED while no mapped address is known.
                m_behindNat = ours ? 0 : 1;
            }
            // With all three answered the round skips test I2, since an answer to test II already
            // settles the type as 0 or 1.
            if (m_testIIAnswered && m_testIIIAnswered) m_phase = 2;
            break;
        }
        case 2:
            if (m_phase != 0) break;
            m_testIIAnswered = true;
            if (m_testIAnswered && m_testIIIAnswered) m_phase = 2;
            break;
        case 3:
            m_testIIIAnswered = true;
            if (m_testIAnswered && m_testIIAnswered) m_phase = 2;
            break;
        case 10:
            m_mappedI2 = answer.mappedAddress;
            m_testI2Answered = true;
            m_sameMapping =
                (m_mappedI2.addr == m_mappedI.addr && m_mappedI2.port == m_mappedI.port) ? 1 : 0;
            m_phase = 2;
            break;
        default:
            break;
    }
}

void CStunDetectThread::ReadAnswers(int socket) {
    uint8_t buffer[STUN_RECV_CAPACITY];
    size_t length = 0;
    uint32_t srcIp = 0;
    uint16_t srcPort = 0;
    while (socket != INVALID_SOCKET && IsReadable(socket) == 1) {
        if (!RecvDatagram(socket, buffer, sizeof buffer, length, srcIp, srcPort)) {
            if (IsReadable(socket) != 1) break;
            continue;
        }
        StunPacket answer;
        if (DecodeStunPacket(buffer, length, answer)) HandleAnswer(answer);
    }
}

void CStunDetectThread::Decide() {
    int type = -1;
    if (!m_testIAnswered) {
        type = -1;
    } else if (m_behindNat == 0) {
        type = m_testIIAnswered ? 0 : -1;
    } else if (m_behindNat == 1) {
        if (m_testIIAnswered) {
            type = 1;
        } else if (m_sameMapping == 0) {
            type = 4;
        } else if (m_sameMapping == 1) {
            type = m_testIIIAnswered ? 2 : 3;
        }
    }
    if (type < 0) {
        Publish(RESULT_FAILED, 7, 13, "");
    } else {
        Publish(RESULT_AVAILABLE, type, 0, m_mappedIpText);
    }
}

void CStunDetectThread::Run() {
    int exitCode = 0;
    int failedRounds = 0;
    for (;;) {
        std::string localIp;
        if (!WaitForLocalIp(localIp)) break;
        int socket = CreateUdpSocket();
        // Port 0 lets the system pick a free port; binding to the chosen local IP makes the tests
        // leave from that address.
        if (socket != INVALID_SOCKET && !BindSocket(socket, localIp, 0)) {
            CloseSocket(socket);
            socket = INVALID_SOCKET;
        }
        m_phase = 0;
        int passes = 0;
        ChooseServer(socket);

        bool decided = false;
        while (!decided) {
            const int stop = ShouldStop();
            if (stop != 0) {
                exitCode = stop < 0 ? -1 : 0;
                break;
            }
            if (m_phase == 2) {
                Decide();
                decided = true;
                break;
            }
            const int phaseBefore = m_phase;
            SendPhaseTests(socket);
            // A stop during the sleep goes back to the top of the loop, where ShouldStop sets the
            // exit code.
            if (!SleepUnlessStopped(kPassMs)) continue;
            ReadAnswers(socket);
            // Passes count only while the phase stands still. If nothing is answered, 7 passes
            // lead to phase 1 and 7 more to phase 2, so the decision comes after about 4.2 s.
            if (m_phase == phaseBefore && ++passes >= kPassesPerPhase) {
                m_phase = phaseBefore + 1;
                passes = 0;
            } else if (m_phase != phaseBefore) {
                passes = 0;
            }
        }
        CloseSocket(socket);
        if (!decided) break;
        // Types 0 to 3 end the thread. Type 4 and the 7 of a failure lead to another round, and
        // both lengthen the pause.
        if (m_publishedType < 4) break;
        if (!SleepUnlessStopped(RetryDelayMs(++failedRounds))) break;
    }
    if (exitCode == 0) {
        DebugPrintf("STUNDetect Thread 0x%lx exit with no error\n",
                    static_cast<unsigned long>(GetCurrentThreadId()));
    } else {
        DebugPrintf("STUNDetect Thread 0x%lx exit with error\n",
                    static_cast<unsigned long>(GetCurrentThreadId()));
    }
}
