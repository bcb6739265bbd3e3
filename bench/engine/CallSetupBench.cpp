// Two engines on loopback: the time from Dial to "connected" over 100
// calls, and the CPU an idle SIP thread takes. Prints its figures.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/engine/CpuTime.h"
#include "engine/sip/RTPMediaLink.h"
#include "engine/sip/SessionEnvironment.h"
#include "platform/Thread.h"
#include "platform/profile/ProfileStore.h"
#include "testkit/EngineDriver.h"
#include "testkit/FixedNat.h"

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

// Without arguments this makes 100 signalling-only calls. The environment is filled in before any
// engine starts, the idle figure is taken while no other engine exists, and then the caller runs
// on this thread and the callee on its own.
int main(int argc, char** argv) {
    const int calls = argc > 1 ? std::atoi(argv[1]) : 100;
    // "media": each call also starts its RTP sessions (on silent devices).
    const bool withMedia = argc > 2 && std::string(argv[2]) == "media";
    CFixedNat nat;
    CRTPMediaFactory media(nat);
    if (withMedia) setenv("TOVIRA_AUDIO", "null", 1);
    SessionEnvironment().nat = &nat;
    // With no media factory the calls are signalling only, so the two modes differ by what the RTP
    // sessions add.
    SessionEnvironment().media = withMedia ? &media : nullptr;
    app_profile::WriteText("OPTION", "FarlineTransport", "UDP");
    const int portA = FreePort();
    const int portB = FreePort();

    // Idle: one session doing nothing for 10 s.
    {
        CEngineDriver idle;
        if (!idle.Start("300000000003", FreePort())) return 1;
        const double cpu0 = OwnCpuSeconds();
        const auto t0 = Clock::now();
        idle.PumpFor(10000);
        // The CPU share is divided by the time that really passed, not by the nominal 10 s. CPU is
        // counted for the whole process, so the pumping here is included: 0.001 s of CPU over 10 s
        // prints as 0.0100 %.
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        std::printf("idle SIP thread: %.4f %% of a core over %.1f s\n",
                    100.0 * (OwnCpuSeconds() - cpu0) / wall, wall);
    }

    std::atomic<bool> done{false};
    // The callee is created, pumped and destroyed on this one thread. Next waits with a limit of
    // 50, so the loop keeps coming back to look at done even when no message arrives.
    std::thread callee([&] {
        CEngineDriver b;
        if (!b.Start("200000000002", portB)) return;
        while (!done) {
            auto m = b.owner.Next(50);
            if (!m) continue;
            // The state machine takes in the incoming-call message first, and only then is the
            // call answered.
            b.fsm.ProcessMessage(static_cast<int>(m->message));
            if (m->message == WM_SIP_INCOMING_CALL) b.fsm.AnswerSIPInvite();
        }
    });
    CEngineDriver a;
    if (!a.Start("100000000001", portA)) return 1;
    // The callee starts on its own thread and reports nothing back, so the first Dial is held back
    // to give it time.
    Sleep(200);
    std::vector<double> ms;
    for (int i = 0; i < calls; ++i) {
        const auto t0 = Clock::now();
        if (a.Dial("200000000002", portB) != 1) break;
        if (!a.PumpUntil(WM_SIP_CALL_CONNECTED, 5000)) break;
        // The clock is read before HangUp, so tearing the call down is not part of the figure.
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        a.fsm.HangUp();
        // The next Dial waits until the caller reports a ready session again. A step that fails
        // ends the loop, and the figures then cover the calls connected so far.
        if (!a.PumpUntil(WM_SIP_SESSION_READY, 5000)) break;
        Sleep(30);  // the callee's fresh session
    }
    // This has to come before the join, since the callee's loop has no other way to end.
    done = true;
    callee.join();
    if (ms.empty()) {
        std::printf("no call was set up\n");
        return 1;
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%s: ", withMedia ? "with RTP media" : "signalling only");
    // For an even count the median is the upper of the two middle values: with 100 calls it is
    // ms[50], the 51st smallest.
    std::printf(
        "set-up Dial -> connected over %zu calls: median %.3f ms, min %.3f ms, max %.3f ms\n",
        ms.size(), ms[ms.size() / 2], ms.front(), ms.back());
    return 0;
}
