#pragma once
#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/callcontrol/CallEvent.h"
#include "app/cli/ConsoleCommand.h"
#include "app/cli/LineSource.h"

class CCallControl;
class CPhoneCall;
class CLobby;
class CUserData;
class CQueuedTarget;

struct CConsoleOptions {
    std::string uid;       // "" : the saved user record's
    std::string password;  // from the environment; "" : the saved record's, else askPassword
    std::function<std::string(const std::string& uid)> askPassword;
    bool autoAnswer = false;
    std::string scriptPath;  // "" : standard input
};

// The console phone: signs in, keeps the presence, prints one line per
// event and runs the commands it reads (standard input or a script) until
// quit, the end of its input or a stop signal; then it hangs up, signs out
// and ends NAT discovery last. Everything runs on the calling thread, which
// plays the main window's part: the engine's and the lobby's threads post
// to its queued message target.
class CConsolePhone : public CCallListener {
public:
    explicit CConsolePhone(FILE* out = stdout);
    ~CConsolePhone() override;

    // Returns the exit code: 0 done; 1 a scripted wait timed out; 2 the
    // sign-in failed; 3 the session failed or the lobby signed us out.
    int Run(const CConsoleOptions& options, const std::atomic<bool>& stop);
    // A descriptor that becomes readable when stop is set (the signal
    // handler writes a byte to it), so the loop need not wake to look.
    void SetStopWakeFd(int fd) { m_stopWakeFd = fd; }

    void OnCallEvent(const CCallEvent& event) override;

    // Ends, within a second, the lobby's waits on the network that are under
    // way (the sign-in's included), as if no server had answered; what is
    // asked afterwards (the sign-out) runs as usual. Safe from a signal
    // handler: one atomic load and one atomic step.
    static void StopNetworkWaits();

private:
    bool SignIn(const CConsoleOptions& options);
    void Loop(const CConsoleOptions& options, const std::atomic<bool>& stop);
    void Execute(const CConsoleCommand& command);
    void PumpMessages();
    void RefreshBuddies(bool printAll);
    void ListVoicemail();
    bool WaitSatisfied();
    void Count(const std::string& event);
    void Print(const std::string& line);

    static std::atomic<CLobby*> s_lobby;  // the running phone's lobby client, for signals

    FILE* m_out;
    std::unique_ptr<CUserData> m_user;
    std::unique_ptr<CLobby> m_lobby;
    std::unique_ptr<CQueuedTarget> m_window;
    std::unique_ptr<CCallControl> m_control;
    std::unique_ptr<CPhoneCall> m_phone;
    std::unique_ptr<CLineSource> m_input;
    int m_stopWakeFd = -1;
    int m_sipPort = 0;
    bool m_autoAnswer = false;
    bool m_answerPending = false;
    bool m_closed = false;
    bool m_fatal = false;
    bool m_waitFailed = false;
    // Scripted waits: each event can be waited for once, in order.
    std::map<std::string, int> m_happened;
    std::map<std::string, int> m_consumed;
    std::string m_waitEvent;
    uint32_t m_waitUntil = 0;
    uint32_t m_sleepUntil = 0;
    bool m_sleeping = false;
    std::map<std::string, int> m_buddyStatus;
};
