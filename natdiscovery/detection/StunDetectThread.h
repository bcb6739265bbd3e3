#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "natdiscovery/detection/NatEngineConfig.h"
#include "natdiscovery/detection/StunServerList.h"
#include "natdiscovery/stun/StunCodec.h"
#include "platform/Event.h"
#include "platform/WorkerThread.h"

// Result of NAT type detection as the waiting calls see it.
struct NatTypeAnswer {
    int error = 0;  // ERRORTYPE
    int type = 7;   // NATTYPE, valid when error is 0
    std::string mappedIp;
};

// Finds the NAT type with RFC 3489 tests I, II, III and I2 against one
// server, publishes it, and starts again while the answer is symmetric or
// failed, backing off as the failed rounds add up (RetryDelayMs).
class CStunDetectThread : public CWorkerThread {
public:
    CStunDetectThread(const NatEngineConfig& config, CStunServerList& servers);
    ~CStunDetectThread() override;

    // Called by the engine's initialization before the thread starts.
    void CreateResultEvent();
    // Waits up to ms for a published type (see NatQueryNATType).
    NatTypeAnswer WaitForResult(uint32_t ms);
    // The detection has reached its decision phase.
    bool InDecisionPhase() const { return m_phase.load() == 2; }

    // Time between the passes of a round (tests sent, answers read).
    static constexpr uint32_t kPassMs = 300;
    // The pause before the next round after failedRounds rounds in a row
    // ended without a usable type: 300 ms, 1 s, 2 s, 5 s, 10 s, 30 s, then
    // 60 s for every further one.
    static uint32_t RetryDelayMs(int failedRounds);

protected:
    void Run() override;

private:
    enum { RESULT_FAILED = 0, RESULT_PENDING = 1, RESULT_AVAILABLE = 4 };
    enum { UNDECIDED = 2 };

    bool WaitForLocalIp(std::string& ip);
    bool SleepUnlessStopped(uint32_t ms);
    void ChooseServer(int socket);
    void SendPhaseTests(int socket);
    void ReadAnswers(int socket);
    void HandleAnswer(const StunPacket& answer);
    void Decide();
    void Publish(int resultState, int type, int error, const std::string& mappedIp);

    const NatEngineConfig& m_config;
    CStunServerList& m_servers;

    // Persistent across rounds.
    bool m_testIAnswered = false;
    bool m_testIIAnswered = false;
    bool m_testIIIAnswered = false;
    bool m_testI2Answered = false;
    int m_behindNat = UNDECIDED;
    int m_sameMapping = UNDECIDED;
    StunAddr m_mappedI;
    StunAddr m_changedAddr;
    StunAddr m_mappedI2;
    std::string m_mappedIpText;

    StunAddr m_server;
    std::atomic<int> m_phase{0};
    int m_publishedType = 7;

    // Published result.
    mutable std::mutex m_resultLock;
    bool m_eventCreated = false;
    int m_resultState = RESULT_PENDING;
    int m_resultType = 7;
    int m_resultError = 0;
    std::string m_resultIp;
    CManualResetEvent m_resultEvent{false};
};
