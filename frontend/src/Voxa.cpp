/*
 * Passes requests on to the one engine it owns, after turning stored settings into arguments.
 * Account, proxy, call type and domains are kept by their setters until Create, restart or Dial
 * reads them, so each has to be set before the operation that uses it. Create replaces the engine
 * while restart reuses it, and with an account both end by starting the server lookup. Device
 * names are looked up in tables filled at construction, and the user record is read at the moment
 * of use.
 */
#include <Voxa.h>

#include "frontend/src/CalleeAddress.h"
#include "frontend/src/DeviceTable.h"
#include "lobby/include/UserData.h"

// A global object, so its constructor reads the audio devices during static initialization, before
// any code can set a window or an account.
CVoxa m_voxa;
int g_nMicSensitive = 1000;

CVoxa::CVoxa() {
    // Read only here: a device that appears later is not in the tables, and choosing it by name
    // gives the default device.
    m_nWaveInDevs = devicetable::Fill(audio::InputDevices(), m_waveInDevs);
    m_nWaveOutDevs = devicetable::Fill(audio::OutputDevices(), m_waveOutDevs);
}

CVoxa::~CVoxa() { delete m_pEngine; }

void CVoxa::SetCallBackWnd(HWND wnd) { m_hCallBackWnd = wnd; }
void CVoxa::SetMyUserData(CUserData* data) { m_pMyUserData = data; }
void CVoxa::SetUID(std::string uid) { m_strUserId = std::move(uid); }
void CVoxa::SetPWD(std::string pwd) { m_strPassword = std::move(pwd); }
void CVoxa::SetPaketSize(int size) { m_nPaketSize = size; }
void CVoxa::SetSIPProxy(std::string proxy) { m_strSIPProxy = std::move(proxy); }
std::string CVoxa::GetSIPProxy() { return m_pEngine ? m_pEngine->GetSIPProxy() : std::string(); }

int CVoxa::Create(int sipPortSetting, int voicePortSetting) {
    Release();
    m_nSIPPort = sipPortSetting;
    m_nVoicePort = voicePortSetting;
    // The old engine waits for its stopped session as it goes, so no SIP
    // thread is left reading what it owned.
    delete m_pEngine;
    m_pEngine = new CBriscaFSM(m_hCallBackWnd);
    // The new engine stays in place on this return, so later operations reach it although it has
    // no account. One of the two texts is enough to go on.
    if (m_strUserId.empty() && m_strPassword.empty()) return 0;
    m_pEngine->SetUID(m_strUserId);
    m_pEngine->SetPWD(m_strPassword);
    HandOverUserData();
    m_pEngine->StartLookupSvrSession();
    return 1;
}

// Uses the ports and window stored earlier; the ports are 0 if Create has never run.
void CVoxa::restart() {
    if (m_strUserId.empty() && m_strPassword.empty()) return;
    if (!m_pEngine) m_pEngine = new CBriscaFSM(m_hCallBackWnd);
    m_pEngine->SetUID(m_strUserId);
    m_pEngine->SetPWD(m_strPassword);
    HandOverUserData();
    m_pEngine->StartLookupSvrSession();
}

void CVoxa::HandOverUserData() {
    if (!m_pEngine) return;
    // The proxy is whatever is stored now: one set before Create goes along, but after a Dial has
    // emptied it the engine is handed "".
    m_pEngine->SetUserData(GetUserID(), GetLocalIPA(), GetNickname(), m_nSIPPort, m_nVoicePort,
                           m_strSIPProxy);
}

int CVoxa::IsDoneLookupSvrSession() {
    if (!m_pEngine) return -1;
    return m_pEngine->IsDoneLookupSvrSession() == 0 ? 0 : -1;
}

int CVoxa::StartSIPSession() {
    if (m_pEngine) m_pEngine->StartSIPSession();
    return 0;
}

void CVoxa::Stop() {
    if (m_pEngine) m_pEngine->StopSIPSession();
}
void CVoxa::Release() { Stop(); }

void CVoxa::deletesipsession() {
    if (m_pEngine) m_pEngine->DeleteSipSession();
}

int CVoxa::ToviraOnExit() { return m_pEngine ? m_pEngine->ToviraOnExit() : -1; }
int CVoxa::ToviraOnLogout() { return m_pEngine ? m_pEngine->ToviraOnLogout() : -1; }

void CVoxa::SendBriscaFSMMsg(int code) {
    if (m_pEngine) m_pEngine->ProcessMessage(code);
}

void CVoxa::Dial(const char* address, const char* displayName, int) {
    if (!m_pEngine) return;
    const CCalleeAddress callee =
        CCalleeAddress::Split(address ? address : "", 5060, CCalleeAddress::ResolveWithSystem);
    // Taken from the record, not from the account given to SetUID; without a record the own user
    // is "".
    const std::string ownUser = m_pMyUserData ? m_pMyUserData->m_strUID : std::string();
    m_pEngine->Dial(displayName ? displayName : "", callee.user, ownUser, callee.host, callee.port,
                    m_strSIPProxy, m_nCallType, m_strCallTo, m_strCallFrom);
    // Not reached without an engine, so the proxy then stays for a later Dial.
    m_strSIPProxy.clear();
}

void CVoxa::SetCallType(int type) { m_nCallType = type; }
void CVoxa::SetCallto(std::string domain) { m_strCallTo = std::move(domain); }
void CVoxa::SetCallfrom(std::string domain) { m_strCallFrom = std::move(domain); }

void CVoxa::Accept() {
    if (m_pEngine) m_pEngine->AnswerSIPInvite();
}
void CVoxa::Hangup() {
    if (m_pEngine) m_pEngine->HangUp();
}

int CVoxa::SendInstantMessage(const char* text) {
    if (m_pEngine) m_pEngine->SendInstantMessage(text ? text : "");
    return 0;
}

std::string CVoxa::GetChatMessage() {
    return m_pEngine ? m_pEngine->GetChatMessage() : std::string();
}
std::string CVoxa::GetRID() { return m_pEngine ? m_pEngine->GetRID() : std::string(); }
std::string CVoxa::GetRIP() { return m_pEngine ? m_pEngine->GetRIP() : std::string(); }
std::string CVoxa::GetRNickName() { return m_pEngine ? m_pEngine->GetRNickName() : std::string(); }

void CVoxa::GetRate(double* kbps) {
    if (m_pEngine && kbps) m_pEngine->GetRate(kbps);
}

void CVoxa::SetWaveDuplex() {
    if (m_pEngine) m_pEngine->SetWaveDuplex();
}
void CVoxa::SetWaveOutOnly() {
    if (m_pEngine) m_pEngine->SetWaveOutOnly();
}

void CVoxa::SetWaveInDevice(const char* name) {
    if (!m_pEngine || !name || !*name) return;
    // Find compares with names cut to 31 bytes, so a longer full name matches nothing. Its -1
    // becomes the largest unsigned value in the cast.
    m_pEngine->SetWaveInDevice(
        static_cast<unsigned>(devicetable::Find(m_waveInDevs, m_nWaveInDevs, name)));
}
void CVoxa::SetWaveOutDevice(const char* name) {
    if (!m_pEngine || !name || !*name) return;
    m_pEngine->SetWaveOutDevice(
        static_cast<unsigned>(devicetable::Find(m_waveOutDevs, m_nWaveOutDevs, name)));
}

// The pointer leads into the record's own string, so it holds only while the record lives and that
// text is unchanged; copy it to keep it.
const char* CVoxa::GetUserID() { return m_pMyUserData ? m_pMyUserData->m_strUID.c_str() : ""; }
const char* CVoxa::GetNickname() { return m_pMyUserData ? m_pMyUserData->m_strNIC.c_str() : ""; }
const char* CVoxa::GetGlobalIPA() { return m_pMyUserData ? m_pMyUserData->m_strIPA.c_str() : ""; }
const char* CVoxa::GetLocalIPA() {
    return m_pMyUserData ? m_pMyUserData->m_strLocalIP.c_str() : "";
}

void CVoxa::SetWaveInOnly() {}
void CVoxa::Register(const char*, int) {}
void CVoxa::Connect(const char* address, int port) { Register(address, port); }
void CVoxa::SetNetwork(int) {}
void CVoxa::SetFilePort(int port) { SetNetwork(port); }

void CVoxa::SetVoicePort(int port) {
    // m_nVoicePort is left as it was, so the next hand-over of user data still carries the port
    // given to Create.
    if (m_pEngine) m_pEngine->SetRTPPort(port);
}
void CVoxa::EnableIncomingSip() {
    if (m_pEngine) m_pEngine->EnableIncomingSip();
}
void CVoxa::DisableIncomingSip() {
    if (m_pEngine) m_pEngine->DisableIncomingSip();
}
