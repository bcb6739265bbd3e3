// natphone: one phone of the NAT lab's call matrix. It runs the program's
// own libraries as the program does (NAT discovery, the lobby client, the
// call engine on file audio) on a home host behind one of the lab's
// routers, and prints one line per step so the lab script can follow it.
//
//   natphone answer --uid U --pwd P [--sip-port N] [--limit-ms MS]
//   natphone call   --uid U --pwd P --to FID [--sip-port N] [--talk-ms MS] [--limit-ms MS]
//   natphone compare CAPTURED.wav PLAYED.wav
//
// Audio comes from TOVIRA_AUDIO (file:IN.wav,OUT.wav); the lookup server and
// STUN names from TOVIRA_DEPLOYMENT. Lines:
//   ready nat=T code=C exa=A exp=P login=1|0
//   result connected dial_ms=MS        (caller; callee: result connected)
//   result ended reason=R              (3144 before connecting, R its lParam)
//   result timeout | result failed WHY
//   voice offset=N samples=M differences=D
// Exit status 0 when the step it was asked for came through.
#include <Brisca.h>
#include <Lobby.h>
#include <Ulmo.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "media/G711.h"
#include "platform/RecordingTarget.h"
#include "platform/Thread.h"
#include "platform/Tick.h"
#include "platform/audio/WavReader.h"

namespace {

constexpr const char* kSoftwareId = "181TVNS01";

struct Options {
    std::string mode, uid, pwd, to;
    int sipPort = 5060;
    uint32_t talkMs = 3000;
    uint32_t limitMs = 60000;
};

bool Parse(int argc, char** argv, Options& o) {
    if (argc < 2) return false;
    o.mode = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--uid")
            o.uid = next();
        else if (a == "--pwd")
            o.pwd = next();
        else if (a == "--to")
            o.to = next();
        else if (a == "--sip-port")
            o.sipPort = std::atoi(next().c_str());
        else if (a == "--talk-ms")
            o.talkMs = static_cast<uint32_t>(std::atol(next().c_str()));
        else if (a == "--limit-ms")
            o.limitMs = static_cast<uint32_t>(std::atol(next().c_str()));
        else
            return false;
    }
    if (o.mode == "call") return !o.uid.empty() && !o.to.empty();
    return o.mode == "answer" && !o.uid.empty();
}

void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// The owner window of the engine: every posted message is answered with
// ProcessMessage, as the main window does.
class CPhoneWindow {
public:
    explicit CPhoneWindow(CBriscaFSM& fsm, CRecordingTarget& target)
        : m_fsm(fsm), m_target(target) {}
    // The first of the wanted messages that arrives within ms.
    std::optional<CRecordingTarget::Message> Until(std::initializer_list<unsigned> wanted,
                                                   uint32_t ms) {
        const uint32_t start = GetTickCount();
        for (;;) {
            const uint32_t spent = TickElapsed(start, GetTickCount());
            if (spent >= ms) return std::nullopt;
            auto m = m_target.Next(ms - spent);
            if (!m) return std::nullopt;
            seen.push_back(m->message);
            m_fsm.ProcessMessage(static_cast<int>(m->message));
            if (std::find(wanted.begin(), wanted.end(), m->message) != wanted.end()) return m;
        }
    }
    bool Saw(unsigned message) const {
        return std::find(seen.begin(), seen.end(), message) != seen.end();
    }
    std::vector<unsigned> seen;

private:
    CBriscaFSM& m_fsm;
    CRecordingTarget& m_target;
};

int Compare(const std::string& capturedPath, const std::string& playedPath) {
    audio::CWavReader captured, played;
    if (!captured.Load(capturedPath)) return Say("voice failed " + captured.Error()), 2;
    if (!played.Load(playedPath)) return Say("voice failed " + played.Error()), 2;
    // What the far side should play: the captured signal through G.711.
    std::vector<int16_t> expected(captured.Samples().size());
    std::vector<uint8_t> codes(expected.size());
    EncodeULaw(captured.Samples().data(), codes.data(), static_cast<int>(codes.size()));
    DecodeULaw(codes.data(), expected.data(), static_cast<int>(codes.size()));
    const auto& got = played.Samples();
    long offset = -1;
    if (got.size() >= 160) {
        for (size_t k = 0; k + 160 <= expected.size() && offset < 0; ++k)
            if (std::equal(got.begin(), got.begin() + 160, expected.begin() + static_cast<long>(k)))
                offset = static_cast<long>(k);
    }
    size_t diffs = got.size();
    if (offset >= 0) {
        diffs = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            const size_t at = static_cast<size_t>(offset) + i;
            diffs += got[i] != (at < expected.size() ? expected[at] : 0);
        }
    }
    Say("voice offset=" + std::to_string(offset) + " samples=" + std::to_string(got.size()) +
        " differences=" + std::to_string(diffs));
    return offset >= 0 && diffs == 0 && got.size() >= 8000 ? 0 : 1;
}

int RunPhone(const Options& o) {
    if (!gUlmo.Start(nullptr)) return Say("result failed nat-discovery"), 2;
    NATTYPE type = NAT_UNKNOWN;
    gUlmo.NatQueryNATType(type, nullptr, 20000);
    std::string localIp;
    for (int i = 0; i < 50 && gUlmo.GetMyLocalIP(localIp) != 0; ++i) Sleep(100);
    int code = 1;
    {
        CUserData user;
        user.m_strSection = "Default";
        CLobby lobby;
        CRecordingTarget lobbyWindow;
        lobby.SetUserData(&user);
        lobby.SetSoftwareID(kSoftwareId);
        lobby.SetCallbackWnd(&lobbyWindow);
        if (!lobby.Login(o.uid.c_str(), o.pwd.c_str())) {
            Say("result failed sign-in error " + std::to_string(lobby.GetLastErrorNo()));
            lobby.SetCallbackWnd(nullptr);
            gUlmo.Stop(5000);
            return 2;
        }
        lobby.SetNetworkStatus(USER_ONLINE, localIp.c_str(), o.sipPort, 0, 0, 0);
        lobby.SendStatusBody();
        m_natbuddy.SetMyUserData(&user);
        m_natbuddy.SetMyUID(o.uid);
        m_natbuddy.SetCurrentServerURL(lobby.GetCurrentServer());

        CRecordingTarget target;
        CBriscaFSM fsm(&target);
        CPhoneWindow window(fsm, target);
        fsm.SetUID(o.uid);
        fsm.SetPWD(o.pwd);
        fsm.SetUserData(o.uid, localIp, "Phone" + o.uid.substr(o.uid.size() - 2), o.sipPort, 0, "");
        fsm.StartLookupSvrSession();
        for (int i = 0; i < 100 && fsm.IsDoneLookupSvrSession() != 0; ++i) Sleep(100);
        if (fsm.StartSIPSession() != 0 || !window.Until({WM_SIP_SESSION_READY}, 20000)) {
            Say("result failed session");
        } else {
            Say("ready nat=" + std::to_string(static_cast<int>(type)) +
                " code=" + m_natbuddy.MyNATCode() + " exa=" + m_natbuddy.MyEXA() +
                " exp=" + std::to_string(m_natbuddy.MyEXP()) +
                " login=" + (window.Saw(WM_SIP_NAT_LOGIN_FAILED) ? "0" : "1"));
            if (o.mode == "answer") {
                auto m = window.Until({WM_SIP_INCOMING_CALL}, o.limitMs);
                if (!m) {
                    Say("result none");
                } else {
                    fsm.AnswerSIPInvite();
                    m = window.Until(
                        {WM_SIP_CALL_CONNECTED, WM_SIP_CALL_ENDED, WM_SIP_CALL_TIMEOUT}, 40000);
                    if (m && m->message == WM_SIP_CALL_CONNECTED) {
                        Say("result connected");
                        code = 0;
                        window.Until({WM_SIP_CALL_ENDED}, o.limitMs);
                    } else {
                        Say(m ? "result ended" : "result timeout");
                    }
                }
            } else {
                ADDRESSBOOK_DATA* buddy = lobby.GetAddressData(o.to.c_str());
                const std::string host = buddy ? buddy->szLIP : "";
                const int port = buddy && buddy->nTC1 > 0 ? buddy->nTC1 : 5060;
                m_natbuddy.SetBuddyUID(o.to);
                const uint32_t dialAt = GetTickCount();
                fsm.Dial("", o.to, o.uid, host, port, "", 1, host, localIp);
                auto m = window.Until(
                    {WM_SIP_CALL_CONNECTED, WM_SIP_CALL_ENDED, WM_SIP_CALL_TIMEOUT}, 40000);
                const uint32_t dialMs = TickElapsed(dialAt, GetTickCount());
                if (m && m->message == WM_SIP_CALL_CONNECTED) {
                    Say("result connected dial_ms=" + std::to_string(dialMs) + " to=" + host + ":" +
                        std::to_string(port));
                    code = 0;
                    Sleep(o.talkMs);
                    fsm.HangUp();
                    window.Until({WM_SIP_CALL_ENDED}, 5000);
                } else if (m && m->message == WM_SIP_CALL_ENDED) {
                    Say("result ended reason=" + std::to_string(static_cast<long>(m->lParam)));
                } else {
                    Say("result timeout");
                }
            }
        }
        fsm.ToviraOnExit();
        window.Until({WM_CLOSE}, 5000);
        lobby.Logout();
        lobbyWindow.WaitFor(WM_STATUS_RESULT, 5000);
        lobby.SetCallbackWnd(nullptr);
    }
    gUlmo.Stop(5000);
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "compare") == 0) return Compare(argv[2], argv[3]);
    Options o;
    if (!Parse(argc, argv, o)) {
        std::fprintf(
            stderr,
            "usage: natphone answer|call --uid U --pwd P [--to FID] [--sip-port N] [--talk-ms MS] "
            "[--limit-ms MS]\n       natphone compare CAPTURED.wav PLAYED.wav\n");
        return 2;
    }
    return RunPhone(o);
}
