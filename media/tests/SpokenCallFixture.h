/*
 * Places a real call between two engines and lets a test look at the sound each side's audio
 * backend captured or played. The test builds one media factory per engine and StartEngines puts
 * each in the shared session environment just before its engine starts. Talk then drives dial,
 * answer, conversation and hang-up by pumping each engine's messages in turn. During the call the
 * engine reaches its media session through the link that the factory handed out, and dropping that
 * link ends the session.
 */
#pragma once
// Two call engines over loopback, each with its own SIP thread, owner and
// media devices, as two users' programs would.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/tests/TestSessionEnvironment.h"
#include "media/RTPSession.h"
#include "media/tests/TestKit.h"
#include "media/tests/WavFile.h"
#include "platform/DebugOutput.h"
#include "testkit/EngineDriver.h"

// Media sessions of one engine's calls on audio backends of its own.
class CMediaOnDevices : public CMediaFactory {
public:
    CMediaOnDevices(std::string captureBackend, std::string playBackend)
        : m_capture(std::move(captureBackend)), m_play(std::move(playBackend)) {}

    // The local port argument is ignored and the rate base the session reports is discarded. When
    // no session can be made the result is null, and created and last keep their earlier values,
    // so created counts successes alone.
    std::unique_ptr<CMediaLink> Create(const std::string& localAddress, int,
                                       const std::string& peerAddress, int peerPort) override {
        uint32_t rateBase = 0;
        auto session = CRTPSession::CreateForCall(localAddress, peerAddress, peerPort, nullptr,
                                                  &rateBase, m_capture, m_play);
        if (!session) return nullptr;
        ++created;
        last = session.get();
        return std::make_unique<CLink>(std::move(session));
    }
    int created = 0;
    // Does not own the session: the link does, so use it only while that call's link is alive.
    CRTPSession* last = nullptr;  // the current call's session, for key presses

private:
    // Owns one session for the length of a call and forwards the engine's requests to it
    // unchanged.
    class CLink : public CMediaLink {
    public:
        explicit CLink(std::unique_ptr<CRTPSession> s) : m_s(std::move(s)) {}
        // The session is shut down through EndCall, not just deleted, whenever the engine lets go
        // of the link.
        ~CLink() override { CRTPSession::EndCall(m_s); }
        void SetPeerAddress(const std::string& a) override { m_s->SetPeerAddress(a); }
        void SetPeerPort(int p) override { m_s->SetPeerPort(p); }
        void SetSignalAddress(const std::string& a) override { m_s->SetSignalAddress(a); }
        void StartCapture() override { m_s->StartCapture(); }
        void SetMode(int mode) override { m_s->SetMode(mode); }
        int SendTones(const std::string& d) override { return m_s->SendTones(d); }
        std::string LocalAddress() const override { return m_s->GetLocalAddress(); }
        int LocalPort() const override { return m_s->GetLocalPort(); }
        std::string PublicAddress() const override { return m_s->GetPublicAddress(); }
        int PublicPort() const override { return m_s->GetPublicPort(); }
        uint64_t BytesReceived() const override { return m_s->GetBytesReceived(); }

    private:
        std::unique_ptr<CRTPSession> m_s;
    };
    std::string m_capture, m_play;
};

class SpokenCall : public ::testing::Test {
protected:
    // Each engine's sessions take the media factory in place when it starts.
    void StartEngines(CMediaFactory& mediaA, CMediaFactory& mediaB) {
        portA = FreePort();
        portB = FreePort();
        // The environment has one media slot, so it must be set again between the two starts or
        // both engines would use the same factory. The factories are held by address and must
        // outlive the engines.
        SessionEnvironment().media = &mediaA;
        ASSERT_TRUE(a.Start("100000000001", portA));
        SessionEnvironment().media = &mediaB;
        ASSERT_TRUE(b.Start("200000000002", portB));
    }
    // A calls B, B answers, they talk for the given time (during which
    // `during` runs), A hangs up.
    void Talk(std::chrono::milliseconds duration, const std::function<void()>& during = {}) {
        ASSERT_EQ(a.Dial("200000000002", portB), 1);
        ASSERT_TRUE(b.PumpUntil(WM_SIP_INCOMING_CALL, 5000));
        ASSERT_EQ(b.fsm.AnswerSIPInvite(), 0);
        ASSERT_TRUE(a.PumpUntil(WM_SIP_CALL_CONNECTED, 5000));
        ASSERT_TRUE(b.PumpUntil(WM_SIP_CALL_CONNECTED, 5000));
        // The end is fixed before during runs, so its time counts as talking: with 6 s asked and 2
        // s spent in during, 4 s of sleep remain. A callback longer than the duration simply makes
        // the call longer.
        auto end = std::chrono::steady_clock::now() + duration;
        if (during) during();
        std::this_thread::sleep_until(end);
        // Both rates are read while the call is still up, before HangUp takes the media away.
        a.fsm.GetRate(&rateA);
        b.fsm.GetRate(&rateB);
        EXPECT_EQ(a.fsm.HangUp(), 0);
        ASSERT_TRUE(a.PumpUntil(WM_SIP_CALL_ENDED, 5000));
        ASSERT_TRUE(b.PumpUntil(WM_SIP_CALL_ENDED, 5000));
        ASSERT_TRUE(a.PumpUntil(WM_SIP_SESSION_READY, 5000));
        ASSERT_TRUE(b.PumpUntil(WM_SIP_SESSION_READY, 5000));
    }

    // Declared before the engines, so it is constructed first and destroyed after them.
    CTestSessionEnvironment env;
    int portA = 0, portB = 0;
    CEngineDriver a, b;
    // Stay at -1 until Talk reaches the end of a conversation.
    double rateA = -1, rateB = -1;
    int portsA = 0, portsB = 0;
};

inline bool Shell(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }
