#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "app/callcontrol/CallEvent.h"
#include "platform/MessageTarget.h"

class CCallControl;
class CDialPadFSM;
class CUserData;

// A telephone call through the service's gateway, as the dial pad window
// runs it: the PIN first, then the gateway call, the number as tones once
// it answers, later keys one by one, hang-up. Incoming calls are refused
// and the user shows busy meanwhile. Runs on the owner window's thread;
// the owner hands the dial-out messages (1234-1238, 1244) to
// HandleMessage and calls Tick at least every 100 ms.
class CPhoneCall {
public:
    CPhoneCall(CCallControl& control, CUserData& user, HWND owner, CCallListener& listener);
    ~CPhoneCall();
    CPhoneCall(const CPhoneCall&) = delete;
    CPhoneCall& operator=(const CPhoneCall&) = delete;

    // False (with the reason in *why) when a call of either kind is active.
    bool Dial(const std::string& number, std::string* why);
    // False when no telephone call is connected.
    bool Key(char key);
    // False when no telephone call runs.
    bool HangUp();
    // Toggles the microphone; false when not connected.
    bool ToggleMute();
    bool IsMuted() const { return m_muted; }
    bool Active() const { return m_pad != nullptr; }
    bool Connected() const { return m_connected; }

    // True when the message was the telephone call's.
    bool HandleMessage(unsigned message, uintptr_t wParam, intptr_t lParam);
    void Tick();
    // Milliseconds until Tick next has something to do: the 100 ms look at
    // the PIN fetch while it runs; UINT32_MAX otherwise.
    uint32_t NextDueInMs() const;

    static constexpr uint32_t kPinPollMs = 100;

private:
    void Progress(const std::string& text);
    void Finish(const std::string& why);

    CCallControl& m_control;
    CUserData& m_user;
    HWND m_owner;
    CCallListener& m_listener;
    std::unique_ptr<CDialPadFSM> m_pad;
    std::string m_number;
    std::string m_endReason;
    bool m_waitingForPin = false;
    bool m_connected = false;
    bool m_muted = false;
};
