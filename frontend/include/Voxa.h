#pragma once
// The exported interface of the Voxa library: the call front-end. One
// CVoxa, m_voxa, owns the call engine (CBriscaFSM) and is a thin facade over
// it: the main program hands it the account, the user record, the SIP proxy,
// the call type and the call-to and call-from domains one by one; CVoxa
// turns them into the engine's calls, splits a callee address before
// dialling and maps audio device names to device numbers. It keeps no call
// state and posts nothing itself: every notice the owner window receives is
// one of the engine's WM_SIP_* messages, which the owner answers with
// SendBriscaFSMMsg(code).
//
// Every operation runs on the owner window's thread and returns at once.
// Without an engine (before Create or restart) every forwarding operation
// does nothing: texts come back "", IsDoneLookupSvrSession, ToviraOnExit and
// ToviraOnLogout return -1, StartSIPSession returns 0.
#include <Brisca.h>

#include <string>

#include "platform/Export.h"
#include "platform/MessageTarget.h"

#define VOXA_API TOVIRA_EXPORT

class CUserData;

// One audio device as the system describes it.
struct CWaveDeviceInfo {
    char szPname[32] = {};  // product name, at most 31 bytes
    int nChannels = 0;      // 0 when the system could not describe the device
};

class VOXA_API CVoxa {
public:
    static constexpr int kDeviceSlots = 3;  // slots 0-2: the system's first devices
    static constexpr int kDefaultSlot = 3;  // the system's default device

    // Fills the device tables from the system's devices.
    CVoxa();
    // Destroys the engine (which waits for a session still running).
    virtual ~CVoxa();
    // A copy would share the engine; none is offered.
    CVoxa(const CVoxa&) = delete;
    CVoxa& operator=(const CVoxa&) = delete;

    // --- Set-up ---------------------------------------------------------------
    // The owner window given to the engine at Create.
    void SetCallBackWnd(HWND wnd);
    // The signed-in user's record (not owned); read for the T-number,
    // nickname and addresses. Null: those read as "".
    void SetMyUserData(CUserData* data);
    void SetUID(std::string uid);
    void SetPWD(std::string pwd);
    // Stored only.
    void SetPaketSize(int size);
    // The SIP proxy for the next Dial; every Dial that reaches the engine
    // empties it.
    void SetSIPProxy(std::string proxy);
    // The engine's SIP proxy (the one the lookup server named), not the one
    // given to SetSIPProxy; "" without an engine.
    std::string GetSIPProxy();

    // --- Engine life ----------------------------------------------------------
    // Stops the session of an engine that exists and replaces that engine by
    // a new one for the owner window. Without account (T-number and
    // password both empty) returns 0 with nothing more done; otherwise hands
    // the engine the account and the user data, starts the lookup of the
    // service's servers and returns 1.
    int Create(int sipPortSetting, int voicePortSetting);
    // After a new sign-in: keeps the engine (makes one only if none exists),
    // hands it the account and user data and starts a new lookup. Nothing
    // without account.
    void restart();
    // 0 once the lookup has finished (the SIP proxy is known), -1 while it
    // runs and without an engine.
    int IsDoneLookupSvrSession();
    // Starts the engine's SIP session; returns 0.
    int StartSIPSession();
    // Stop and Release are one operation: the engine's StopSIPSession.
    void Stop();
    void Release();
    // The engine's DeleteSipSession (its thread must have ended).
    void deletesipsession();
    // The engine's operation and result; -1 without an engine.
    int ToviraOnExit();
    int ToviraOnLogout();
    // The owner's answer to each engine message it handled.
    void SendBriscaFSMMsg(int code);

    // --- Calls ----------------------------------------------------------------
    // Splits address ("user@host:port/..."; 5060 without a port) and dials
    // it with the stored call type, domains and SIP proxy, own user = the
    // record's T-number; then empties the SIP proxy. port is not used. The
    // outcome arrives as engine messages.
    void Dial(const char* address, const char* displayName, int port);
    // Kept for the next Dial until changed.
    void SetCallType(int type);
    void SetCallto(std::string domain);
    void SetCallfrom(std::string domain);
    // Answer the ringing call; end, cancel or decline any call.
    void Accept();
    void Hangup();
    // Chat text to the connected peer; always 0.
    int SendInstantMessage(const char* text);
    std::string GetChatMessage();
    std::string GetRID();
    std::string GetRIP();
    std::string GetRNickName();
    // The received rate in kbit/s while a call's media runs; *kbps untouched
    // otherwise.
    void GetRate(double* kbps);

    // --- Audio ----------------------------------------------------------------
    // Send and play / play only (microphone muted).
    void SetWaveDuplex();
    void SetWaveOutOnly();
    // The device of that exact name (-1, the default device, when none
    // matches) to the engine; nothing for "" or without an engine.
    void SetWaveInDevice(const char* name);
    void SetWaveOutDevice(const char* name);

    // --- The user record ("" without one) ---------------------------------------
    const char* GetUserID();
    const char* GetNickname();
    const char* GetGlobalIPA();
    const char* GetLocalIPA();

    // --- Without effect in this system (kept callable) ------------------------------
    void SetWaveInOnly();
    void Register(const char* address, int port);
    void Connect(const char* address, int port);
    void SetNetwork(int network);
    void SetFilePort(int port);
    // Forward to engine operations that have no effect.
    void SetVoicePort(int port);
    void EnableIncomingSip();
    void DisableIncomingSip();

    // --- Fields the main program reads -------------------------------------------
    int m_nVoicePort = 0;
    int m_nSIPPort = 0;
    std::string m_strSIPProxy;
    CBriscaFSM* m_pEngine = nullptr;  // owned
    std::string m_strUserId;
    std::string m_strPassword;
    int m_nCallType = 0;
    std::string m_strCallTo;
    std::string m_strCallFrom;
    CUserData* m_pMyUserData = nullptr;
    int m_nPaketSize = 0;
    int m_nWaveInDevs = 0;
    int m_nWaveOutDevs = 0;
    CWaveDeviceInfo m_waveInDevs[4];
    CWaveDeviceInfo m_waveOutDevs[4];
    HWND m_hCallBackWnd = nullptr;

private:
    void HandOverUserData();
};

// The front-end of the process.
extern VOXA_API CVoxa m_voxa;
// The user's microphone sensitivity (1000 at start); stored for the main
// program, not applied to the audio.
extern VOXA_API int g_nMicSensitive;
