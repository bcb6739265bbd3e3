#pragma once
// Plays the owner window of a facade: every message the engine posts is
// recorded and answered with ProcessMessage, as the main window does.
#include <Brisca.h>

#include <optional>
#include <vector>

#include "platform/RecordingTarget.h"

class CEngineDriver {
public:
    CEngineDriver() : fsm(&owner) {}
    ~CEngineDriver() {
        // Leave no SIP thread behind: exit, and let the engine finish.
        if (Count(WM_CLOSE) || fsm.GetRIP().empty()) return;  // no session left
        fsm.ToviraOnExit();
        PumpUntil(WM_CLOSE, 3000);
    }

    // Answers messages until `message` has been seen (answered too); false
    // on time-out.
    bool PumpUntil(unsigned message, uint32_t timeoutMs) {
        for (;;) {
            std::optional<CRecordingTarget::Message> m = owner.Next(timeoutMs);
            if (!m) return false;
            seen.push_back(m->message);
            lParams.push_back(m->lParam);
            fsm.ProcessMessage(static_cast<int>(m->message));
            if (m->message == message) return true;
        }
    }
    // Answers what arrives within ms.
    void PumpFor(uint32_t ms) {
        while (auto m = owner.Next(ms)) {
            seen.push_back(m->message);
            lParams.push_back(m->lParam);
            fsm.ProcessMessage(static_cast<int>(m->message));
        }
    }
    int Count(unsigned message) const {
        int n = 0;
        for (unsigned s : seen) n += s == message;
        return n;
    }
    intptr_t ParamOf(unsigned message) const {
        for (size_t i = 0; i < seen.size(); ++i)
            if (seen[i] == message) return lParams[i];
        return 0;
    }
    // Starts a session on the given SIP port and waits until it is ready.
    bool Start(const std::string& uid, int sipPort) {
        fsm.SetUID(uid);
        fsm.SetUserData(uid, "127.0.0.1", "Nick" + uid.substr(uid.size() - 1), sipPort, 0, "");
        fsm.StartSIPSession();
        return PumpUntil(WM_SIP_SESSION_READY, 5000);
    }
    int Dial(const std::string& callee, int port, int callType = 0) {
        return fsm.Dial("", callee, "100000000001", "127.0.0.1", port, "", callType, "127.0.0.1",
                        "127.0.0.1");
    }

    CRecordingTarget owner;
    CBriscaFSM fsm;
    std::vector<unsigned> seen;
    std::vector<intptr_t> lParams;
};
