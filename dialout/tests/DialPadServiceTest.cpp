// The PIN session and the dial pad against the development service (its
// key server, lobby and lookup), with sipp as the gateway the lookup names.
#include <Farline.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "dialout/src/DialOutSession.h"
#include "dialout/src/PINSession.h"
#include "dialout/src/PinKeyStore.h"
#include "lobby/tests/LobbyTestSupport.h"
#include "platform/Socket.h"
#include "platform/Thread.h"
#include "platform/profile/SecretProtection.h"
#include "testkit/DevService.h"
#include "testkit/FixedNat.h"
#include "testkit/PeerProcess.h"

namespace {

constexpr const char* kAki = "810000000001";
constexpr const char* kAkiPassword = "aki2demo";
constexpr const char* kAkiPin = "81000001";

// Reads the profile file raw and not through app_profile, so the tests see what really stands on
// disk.
std::string ProfileText() {
    std::ifstream in(CProfileStore::CurrentUser().FilePath());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Media sockets "mapped" to themselves on loopback.
class CLoopbackNat : public CFixedNat {
public:
    // Only the media mapping is replaced. The NAT type and the STUN answer stay those of
    // CFixedNat, so one object can fill both places of the dial-out environment.
    bool Register(int socket, int& slot) override {
        slot = socket;
        return true;
    }
    bool QueryMappedAddr(int slot, std::string& ip, uint16_t& port, uint32_t) override {
        ip = "127.0.0.1";
        port = static_cast<uint16_t>(BoundPort(slot));
        return true;
    }
};

class DialPadService : public LobbyTestBase {
protected:
    // The extra lines go into the service's configuration at its start, so a test must know its
    // ports before it calls this. Writing the lookup URL to the profile points the clients at this
    // service.
    void StartService(const std::string& extraConfig = "") {
        service = std::make_unique<DevService>(false, "LogRequests=1\n" + extraConfig);
        ASSERT_TRUE(service->Ready()) << service->Log();
        app_profile::WriteText("OPTION", "LookupServer", service->LookupUrl());
    }
    void SignIn() {
        // The window is set before Login, so the status message posted for the sign-in has
        // somewhere to go.
        lobby->SetCallbackWnd(&window);
        ASSERT_EQ(lobby->Login(kAki, kAkiPassword), 1) << lobby->GetLastErrorNo();
        window.WaitFor(WM_STATUS_RESULT, 5000);
    }
    void TearDown() override {
        LobbyTestBase::TearDown();
        // The base class tears down first, while the service can still answer. The environment is
        // shared between tests and may point to a test's local NAT object, which is gone by now,
        // so it is put back to its default.
        service.reset();
        DialOutEnvironment() = CDialOutEnvironment();
    }
    // One complete run of the PIN session. Its results are read only after the thread has ended,
    // and the key is then stored so that the next run finds it cached. An empty return means that
    // no PIN came.
    std::string FetchPin(int* freshKeys = nullptr) {
        CPINSession session;
        session.SetUID(kAki);
        EXPECT_EQ(session.Start(), 0);
        EXPECT_EQ(session.WaitEnded(30000), 0);
        if (freshKeys) *freshKeys = session.FreshKeys();
        pinkey::Store(session.Key());
        return session.PIN();
    }
    CRecordingTarget window;
    std::unique_ptr<DevService> service;
};

TEST_F(DialPadService, ThePinComesDecipheredAndTheKeyStaysProtected) {
    StartService();
    SignIn();
    int fresh = 0;
    EXPECT_EQ(FetchPin(&fresh), kAkiPin) << service->Log();
    EXPECT_EQ(fresh, 1);
    const std::string key = pinkey::Load();
    ASSERT_FALSE(key.empty());
    // Searches for the key just loaded, so the check holds for whatever key the service handed
    // out.
    EXPECT_EQ(ProfileText().find(key), std::string::npos) << "the key never stands in the clear";
    EXPECT_TRUE(LooksProtected(app_profile::GetText("OPTION", "PINEncKey", "")));

    // The service hands a key out for one answer: the cached one no longer
    // fits, is erased, and one fresh key is fetched.
    EXPECT_EQ(FetchPin(&fresh), kAkiPin);
    // The count belongs to one session object, so a second run that fetches one key reports 1
    // again and not 2.
    EXPECT_EQ(fresh, 1);

    // An older profile's key in the clear is read and stored protected.
    app_profile::WriteText("OPTION", "PINEncKey", "oldclearkey");
    // Load has a side effect: it returns the old key and rewrites it protected. The search of the
    // file below is therefore valid only after this call.
    EXPECT_EQ(pinkey::Load(), "oldclearkey");
    EXPECT_EQ(ProfileText().find("oldclearkey"), std::string::npos);
    EXPECT_EQ(FetchPin(&fresh), kAkiPin) << "a stale cached key costs one fresh key";
    EXPECT_EQ(fresh, 1);
}

TEST_F(DialPadService, NoSessionNoPin) {
    StartService();
    int fresh = 0;
    EXPECT_EQ(FetchPin(&fresh), "") << "without a sign-in's access ID the service gives no key";
    EXPECT_EQ(fresh, 0);
    CDialPadFSM pad(&window);
    pad.SetUID(kAki);
    EXPECT_EQ(pad.StartGetPINSession(), 0);
    // Polls for at most 300 times 20 ms, or 6 seconds. A finished session says nothing about
    // success; the missing PIN shows only in StartSIPSession.
    for (int i = 0; i < 300 && pad.IsDoneGetPINSession() != 0; ++i) Sleep(20);
    EXPECT_EQ(pad.StartSIPSession(), -1) << "no PIN, no call";
    EXPECT_EQ(pad.QueryState(), DPFSM_STATE_IDLE);
}

TEST_F(DialPadService, TheStateMachineRefusesWhatItsStateDoesNotTake) {
    // No service runs in this test, so every refusal must come from the state machine itself.
    CDialPadFSM pad(&window);
    EXPECT_EQ(pad.IsDoneGetPINSession(), 0) << "never ran";
    EXPECT_EQ(pad.StartGetPINSession(), -1) << "no T-number, no password";
    // The digit travels as a pointer in the message's last argument, so it needs a character array
    // that lives through the call.
    char key[] = "5";
    EXPECT_EQ(pad.ProcessDialPadMessage(DPFSM_INPUT_DIALDIGIT, 0, reinterpret_cast<intptr_t>(key)),
              -1);
    EXPECT_EQ(pad.ProcessDialPadMessage(SIP_CONN_SUCCESS, 0, 0), -1);
    EXPECT_EQ(pad.SendDialDigit(key), -1) << "no session";
    // There is no SIP thread whose exit could report the end, so the stop itself posts the
    // terminated message and moves the state.
    EXPECT_EQ(pad.StopSIPSession(), 0);
    EXPECT_TRUE(window.WaitFor(DPFSM_MSG_TERMINATED, 1000)) << "at once before a call";
    EXPECT_EQ(pad.QueryState(), DPFSM_STATE_TERMINATE);
    EXPECT_EQ(pad.ProcessDialPadMessage(SIP_EXIT_NOERROR, 0, 0), 0);
    EXPECT_TRUE(window.WaitFor(DPFSM_MSG_TERMINATED, 1000))
        << "a second exit message posts it again";
}

// A whole telephone call: PIN, lookup, the gateway's answer, the number as
// tones, a key, hang-up, the end.
TEST_F(DialPadService, ATelephoneCallFromPinToHangUp) {
    setenv("TOVIRA_AUDIO", "null", 1);
    CLoopbackNat nat;
    // A local NAT object fills both places. The fixture's TearDown clears these pointers
    // afterwards.
    DialOutEnvironment() = CDialOutEnvironment{&nat, &nat};
    app_profile::WriteText("OPTION", "FarlineTransport", "UDP");
    app_profile::WriteInt("OPTION", "FarlineLocalPort", FreePort());
    const int gatewayPort = FreePort();
    StartService("Farline=723@127.0.0.1:" + std::to_string(gatewayPort) + "\nStun=127.0.0.1\n");
    SignIn();

    const int mediaFd = CreateUdpSocket();
    BindSocket(mediaFd, "127.0.0.1", 0);
    const std::string dir = TestScratchDir();
    const char* src = std::getenv("TOVIRA_SOURCE_DIR");
    CPeerProcess sipp;
    ASSERT_TRUE(sipp.Start({"sipp",
                            "-sf",
                            std::string(src) + "/dialout/tests/sipp/gateway.xml",
                            "-i",
                            "127.0.0.1",
                            "-p",
                            std::to_string(gatewayPort),
                            "-m",
                            "1",
                            "-t",
                            "u1",
                            "-key",
                            "mport",
                            std::to_string(BoundPort(mediaFd)),
                            "-nostdin",
                            "-timeout",
                            "30",
                            "-timeout_error",
                            "-trace_msg",
                            "-message_file",
                            dir + "/pad.msg"},
                           dir + "/pad.log"));
    Sleep(300);

    CDialPadFSM pad(&window);
    pad.SetUID(kAki);
    pad.SetPWD(kAkiPassword);
    ASSERT_EQ(pad.StartGetPINSession(), 0);
    // At most 500 times 20 ms, or 10 seconds. The PIN must have arrived before the call is
    // started.
    for (int i = 0; i < 500 && pad.IsDoneGetPINSession() != 0; ++i) Sleep(20);
    ASSERT_EQ(pad.StartSIPSession(), 0);
    EXPECT_EQ(pad.StartSIPSession(), -1) << "one call per object";
    EXPECT_EQ(pad.QueryState(), DPFSM_STATE_CONNECTING);
    ASSERT_TRUE(window.WaitFor(SIP_CONN_SUCCESS, 10000)) << ReadText(dir + "/pad.log");
    // The window only records, so the test passes each message on to the pad as a real owner
    // would. Until this line runs the state stays at connecting, although the gateway has already
    // answered.
    EXPECT_EQ(pad.ProcessDialPadMessage(SIP_CONN_SUCCESS, 0, 0), 0);
    EXPECT_EQ(pad.QueryState(), DPFSM_STATE_DIALSTRING);
    char key[] = "5";
    // In the dial-string state a single key is refused and changes nothing. The same key is
    // accepted below, once the number has moved the state to the dialog.
    EXPECT_EQ(pad.ProcessDialPadMessage(DPFSM_INPUT_DIALDIGIT, 0, reinterpret_cast<intptr_t>(key)),
              -1)
        << "the number comes first, whole";
    char number[] = "0312345678";
    EXPECT_EQ(
        pad.ProcessDialPadMessage(DPFSM_INPUT_DIALSTRING, 0, reinterpret_cast<intptr_t>(number)),
        0);
    EXPECT_EQ(pad.QueryState(), DPFSM_STATE_DIALOG);
    EXPECT_EQ(pad.ProcessDialPadMessage(DPFSM_INPUT_DIALDIGIT, 0, reinterpret_cast<intptr_t>(key)),
              0);
    Sleep(1500);  // the tones and the gateway's OPTIONS
    // Hanging up runs in steps: the call closes, then the thread exits, and only the exit message
    // handed to the pad makes it post the terminated message.
    EXPECT_EQ(pad.StopSIPSession(), 0);
    ASSERT_TRUE(window.WaitFor(SIP_CONN_CLOSED, 5000));
    EXPECT_EQ(pad.ProcessDialPadMessage(SIP_CONN_CLOSED, 0, 0), 0);
    ASSERT_TRUE(window.WaitFor(SIP_EXIT_NOERROR, 5000));
    EXPECT_EQ(pad.ProcessDialPadMessage(SIP_EXIT_NOERROR, 0, 0), 0);
    EXPECT_TRUE(window.WaitFor(DPFSM_MSG_TERMINATED, 1000));
    EXPECT_EQ(pad.QueryState(), DPFSM_STATE_TERMINATE);
    EXPECT_EQ(sipp.Wait(10000), 0) << ReadText(dir + "/pad.log");
    const std::string log = ReadText(dir + "/pad.msg");
    EXPECT_NE(log.find("From: sip:81000001@"), std::string::npos) << "the PIN is the caller";

    // The tones reached the gateway's media port: 10 digits and the key.
    int events = 0;
    char packet[512];
    // The packets have waited in the socket's buffer since the call, so a zero timeout is enough
    // to read them until none is left.
    while (WaitReadable(mediaFd, 0) == 1) {
        const ssize_t n = recv(mediaFd, packet, sizeof packet, 0);
        // The top bit of the second payload byte marks the end of an event. A sender may repeat
        // that packet, so the 10 digits and one key give a lower bound of 11 and not an exact
        // count.
        if (n >= 16 && (packet[1] & 0x7F) == 101 && (packet[13] & 0x80))
            ++events;  // end-of-event packets
    }
    EXPECT_GE(events, 11);
    CloseSocket(mediaFd);
    unsetenv("TOVIRA_AUDIO");
}

}  // namespace
