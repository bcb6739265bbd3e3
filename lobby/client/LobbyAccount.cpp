/*
 * Signs the user in and out of the lobby server, reports status and keep-alive, and reads or
 * changes the account. Requests are query strings of form-encoded values, sent by SendLobbyCmd,
 * and mostly judged by the RES tag of the reply. Login sets the user id, the server and m_bOnline
 * that later calls rely on, and ends by sending the status. Account calls run on the caller's
 * thread and read m_strReply, while status and keep-alive run on workers with a reply of their own
 * and post their result to the callback window.
 */
#include <Brisca.h>
#include <Lobby.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "httptext/AccessId.h"
#include "httptext/TaggedText.h"
#include "lobby/client/OleDate.h"
#include "lobbyscrambler/LobbyScrambler.h"
#include "platform/Thread.h"
#include "platform/Tick.h"
#include "platform/profile/ProfileStore.h"

namespace {
constexpr size_t kIdLength = 16;
constexpr size_t kLocalIpLength = 40;
constexpr uint32_t kLoginDeadlineMs = 30000;
constexpr uint32_t kLoginRetryWaitMs = 1000;
constexpr size_t kMaxWirePassword = 30;  // scrambled, before encoding
constexpr size_t kMaxWireMail = 128;
constexpr size_t kMaxWireTel = 64;
// Status and keep-alive replies are short; their threads keep this much.
constexpr size_t kThreadReplyLimit = 4096;

// Atomic because SetCallbackWnd may change it while worker threads read it.
std::atomic<HWND> g_callbackWnd{nullptr};
// Counts keep-alive requests that got no reply since the last accepted one.
std::atomic<int> g_aliveFailures{0};

std::string Enc(const std::string& text) { return httptext::UrlEncodeValue(text); }

std::string Cut(const std::string& text, size_t n) {
    return text.size() > n ? text.substr(0, n) : text;
}

bool IsOk(const std::string& reply) {
    return strcasecmp(httptext::GetTagValue(reply, "RES").c_str(), "OK") == 0;
}
bool IsNg(const std::string& reply) {
    return strcasecmp(httptext::GetTagValue(reply, "RES").c_str(), "NG") == 0;
}

// The minus sign is taken off before the digits are read and put back afterwards, so "-5" gives
// -5.
int Number(const std::string& reply, const char* tag) {
    const std::string v = httptext::GetTagValue(reply, tag);
    if (!v.empty() && v[0] == '-') return -httptext::LeadingNumber(v.substr(1));
    return httptext::LeadingNumber(v);
}

// An unknown status gives nullptr, on which SendStatusBody stops before anything is sent.
const char* StatusWord(int status) {
    switch (status) {
        case USER_OFFLINE:
            return "OF";
        case USER_ONLINE:
            return "ON";
        case USER_BUSY:
            return "BS";
        case USER_AWAY:
            return "AW";
        default:
            return nullptr;
    }
}

void CutReply(std::string& reply) {
    if (reply.size() > kThreadReplyLimit) reply.resize(kThreadReplyLimit);
}
}  // namespace

// Scrambler -------------------------------------------------------------

int CLobby::EncodeString(const char* key, const char* text, char* out, int outLen) {
    if (key == nullptr || text == nullptr || out == nullptr) return 0;
    if (outLen < static_cast<int>(std::strlen(text))) return 0;
    return lobbyscrambler::ScrambleInto(key, text, out, outLen) > 1 ? 1 : 0;
}

std::string CLobby::EncodeString(const char* key, const char* text) {
    // The size of this buffer is also the limit for the input: text longer than 129 bytes is
    // refused and gives an empty string.
    char out[129];
    return EncodeString(key, text, out, sizeof out) ? std::string(out) : std::string();
}

// The key is the current user id, so text can be read back only while UID() is the id it was
// scrambled with.
int CLobby::DecodeString(const char* text, char* out, int outLen) {
    if (text == nullptr || out == nullptr) return 0;
    if (outLen < static_cast<int>(std::strlen(text))) return 0;
    return lobbyscrambler::DescrambleInto(UID().c_str(), text, out, outLen) > 1 ? 1 : 0;
}

std::string CLobby::DecodeString(const char* text) {
    char out[129];
    return DecodeString(text, out, sizeof out) ? std::string(out) : std::string();
}

// The password as it travels: scrambled with key, then form-encoded; empty
// when the scrambler refuses it or the result would not fit.
std::string CLobby::ScrambledPassword(const char* key, const char* pwd) {
    if (key == nullptr || pwd == nullptr) return {};
    std::string scrambled = lobbyscrambler::Scramble(key, pwd);
    if (scrambled.empty() || scrambled.size() > kMaxWirePassword) return {};
    return Enc(scrambled);
}

// Local facts ------------------------------------------------------------

void CLobby::SetSoftwareID(const char* sid) { m_szSID = sid ? Cut(sid, kIdLength) : std::string(); }

HWND CLobby::CallbackForThreads() { return g_callbackWnd; }

int CLobby::SetCallbackWnd(HWND wnd) {
    g_callbackWnd = wnd;
    return 1;
}

int CLobby::SetDefaultNickname() {
    if (m_pUserData == nullptr) return 0;
    char host[256] = {};
    // One byte is held back, so the zeroed array stays terminated even when the name fills it.
    if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') return 0;
    m_pUserData->m_strNIC = host;
    return 1;
}

// A zero number or a null ip leaves the stored value alone, which lets Login change the status and
// nothing else. An address is looked up only if none is known after that.
void CLobby::SetNetworkStatus(USERSTATUSTYPE status, const char* ip, int tc1, int tc2, int ud1,
                              int ud2) {
    if (tc1) m_nTC1 = tc1;
    if (tc2) m_nTC2 = tc2;
    if (ud1) m_nUD1 = ud1;
    if (ud2) m_nUD2 = ud2;
    if (ip != nullptr) {
        std::lock_guard<std::mutex> lock(m_sharedLock);
        m_szLocalIP = Cut(ip, kLocalIpLength);
    }
    if (LocalIP().empty()) UpdateLocalIP();
    if (m_pUserData) m_pUserData->m_strLocalIP = LocalIP();
    m_nStatus = status;
}

void CLobby::UpdateLocalIP() {
    // The address is fetched before the lock is taken, because GetMyIPAddress can wait for about a
    // second and would hold up other users of m_sharedLock.
    const std::string ip = Cut(GetMyIPAddress(), kLocalIpLength);
    {
        std::lock_guard<std::mutex> lock(m_sharedLock);
        m_szLocalIP = ip;
    }
    if (m_pUserData) m_pUserData->m_strLocalIP = ip;
}

// Sign-in and sign-out ---------------------------------------------------

int CLobby::Login(const char* uid, const char* pwd) {
    ErrorClear();
    {
        std::lock_guard<std::mutex> lock(m_sharedLock);
        // From here on UID() returns this id. It is the key for the password and for decoding the
        // reply as well as a value in the query, so it has to be stored before any of them.
        m_szUID = uid ? Cut(uid, kIdLength) : std::string();
    }
    // The call engine's NAT commands name the same user.
    m_natbuddy.SetMyUID(uid ? uid : "");
    // A StopRequests from here on ends the sign-in's waits.
    const uint32_t since = StopGeneration();
    LoadSetteings(since);
    UpdateLocalIP();
    if (m_pUserData == nullptr) {
        SetErrorNo(LOBBYERR_NO_USER_DATA);
        return 0;
    }
    if (m_szSID.empty() || uid == nullptr || *uid == '\0') return 0;
    if (LocalIP().empty()) {
        m_bAddressUsable = 0;
        return 0;
    }
    // An empty result stands both for characters the scrambler refuses and for a password that is
    // too long, so the two share one error number.
    const std::string password = ScrambledPassword(UID().c_str(), pwd);
    if (password.empty()) {
        SetErrorNo(LOBBYERR_BAD_PASSWORD_CHAR);
        return 0;
    }
    std::string query = "?MD=AUT&UID=" + Enc(UID()) + "&PWD=" + password + "&SID=" + Enc(m_szSID) +
                        "&IPA=" + Enc(LocalIP());
    // Values that were never set, or are not positive, are left out of the request.
    if (m_nTC1 > 0) query += "&TC1=" + std::to_string(m_nTC1);
    if (m_nTC2 > 0) query += "&TC2=" + std::to_string(m_nTC2);
    if (m_nUD1 > 0) query += "&UD1=" + std::to_string(m_nUD1);
    if (m_nUD2 > 0) query += "&UD2=" + std::to_string(m_nUD2);

    // One clock covers the attempts on all servers; it does not start again with the next one.
    const uint32_t start = GetTickCount();
    bool firstAttempt = true;
    bool signedIn = false;
    // Servers are tried in order until one accepts. An NG reply is final and ends the sign-in,
    // whereas silence or any other reply leads on to the next server.
    for (int i = 0; i < kMaxServers && !signedIn; ++i) {
        if (m_arrServer[i].empty()) continue;
        SetCurrentServer(i);
        bool replied = false;
        for (;;) {
            // The pause precedes every attempt but the very first, including the first one on a
            // further server. A stop request ends it early and leaves replied false.
            if (!firstAttempt && !PauseUnlessStopped(kLoginRetryWaitMs, since)) break;
            firstAttempt = false;
            replied = SendLobbyCmd(query, nullptr, since) != 0;
            // Silence is retried on the same server until one of these holds. Once the 30 seconds
            // are over, each remaining server still gets a single attempt, because the deadline is
            // tested only after sending.
            if (replied || WaitFlagSetForLogin() || StopRequested(since) ||
                TickElapsed(start, GetTickCount()) >= kLoginDeadlineMs)
                break;
        }
        // A reply that did arrive is still evaluated, even if a stop was requested meanwhile.
        if (!replied && StopRequested(since)) return 0;
        if (TickElapsed(start, GetTickCount()) >= kLoginDeadlineMs)
            m_strBuddyError = "Buddy Server Not Available!";
        if (!replied) continue;
        if (IsOk(m_strReply)) {
            signedIn = true;
        } else if (IsNg(m_strReply)) {
            SetErrorNo();
            return 0;
        } else {
            SetErrorNo();
        }
    }
    if (!signedIn) return 0;

    // MIL arrives scrambled with the user id, while the two tags after it are taken as they come.
    m_pUserData->m_strMIL = DecodeString(httptext::GetTagValue(m_strReply, "MIL").c_str());
    m_pUserData->m_strNIC = httptext::GetTagValue(m_strReply, "NIC");
    m_strNotice = httptext::GetTagValue(m_strReply, "NTF");
    UpdateMirrorUrl();
    UpdateAdList();
    UpdateSipInfo();
    UpdateVmsInfo();
    // Drops an error noted on the way, such as one from an earlier server that answered neither OK
    // nor NG.
    ErrorClear();
    m_pUserData->Parse(m_strReply.c_str());
    // The status must be in place before SendStatus, whose worker reads it. The null and the zeros
    // keep the known address and numbers.
    SetNetworkStatus(USER_ONLINE, nullptr, 0, 0, 0, 0);
    // Set after Parse, so the record ends up with the id and password given by the caller,
    // whatever the reply held.
    m_pUserData->m_strUID = uid;
    m_pUserData->m_strPWD = pwd ? pwd : "";
    m_bOnline = 1;
    SendStatus();
    return 1;
}

// With the flag at 1 Login makes one attempt per server and does not repeat it on silence.
bool CLobby::WaitFlagSetForLogin() { return app_profile::GetInt("OPTION", "WaitFlag", 0) == 1; }

int CLobby::Logout() {
    ErrorClear();
    if (!m_bOnline) {
        SetErrorNo(LOBBYERR_NOT_SIGNED_IN);
        return 0;
    }
    if (UID().empty()) {
        SetErrorNo(LOBBYERR_INVALID_TNUMBER);
        return 0;
    }
    // The offline status has to be set before the worker starts, since that is what it sends. The
    // worker also clears m_bOnline, and a return of 1 says only that the sign-out was begun, not
    // that the server accepted it.
    m_nStatus = USER_OFFLINE;
    SendStatus();
    SaveSetteings();
    if (m_pUserData) m_pUserData->Empty();
    return 1;
}

// Status and keep-alive -------------------------------------------------

int CLobby::SendStatus() {
    StartWorker(
        [](CLobby* self, std::string) {
            const int result = self->SendStatusBody();
            // The window is read after the request has finished, so the result goes to whichever
            // window is set by then, or nowhere if there is none.
            HWND wnd = g_callbackWnd;
            if (wnd != nullptr) PostMessage(wnd, WM_STATUS_RESULT, 0, result);
        },
        {});
    return 1;
}

// Returns 0 when the server accepted the status and otherwise an error code, which SendStatus
// posts. Without a user id or address it returns 0 and sends nothing.
int CLobby::SendStatusBody() {
    ErrorClear();
    const std::string uid = UID();
    const std::string ip = LocalIP();
    if (uid.empty() || ip.empty()) return 0;
    // Read once, so that the word sent and the sign-out branch below agree even if another thread
    // changes the status in between.
    const int status = m_nStatus;
    const char* word = StatusWord(status);
    if (word == nullptr) return LOBBYERR_UNDEFINED;
    std::string query = std::string("?MD=STS&ACT=") + word + "&UID=" + Enc(uid) + "&IPA=" + Enc(ip);
    const std::string sentAid = BuildAID(query);
    std::string reply;
    if (status == USER_OFFLINE) {
        // Signing out: the access ID ends with the session, answered or not.
        m_bOnline = 0;
        const int sent = SendLobbyCmd(query, &reply);
        // The reply may carry an access ID other than the one sent, so both are forgotten.
        ForgetAID({sentAid, httptext::AccessIdOf(reply)});
        if (!sent) return LOBBYERR_UNDEFINED;
    } else if (!SendLobbyCmd(query, &reply)) {
        return LOBBYERR_UNDEFINED;
    }
    CutReply(reply);
    if (!IsOk(reply)) return GetErrorNoFromResMsg(reply);
    const std::string sip = httptext::GetTagValue(reply, "SIPREGISTER");
    // A reply without the tag leaves m_bSIPRegister as it was; a value other than OK clears it.
    if (!sip.empty()) m_bSIPRegister = strcasecmp(sip.c_str(), "OK") == 0 ? 1 : 0;
    return 0;
}

int CLobby::SendAliveMsg() {
    if (!m_bOnline) return 0;
    StartWorker(
        [](CLobby* self, std::string) {
            // The window is checked before sending: without one the result could reach nobody, so
            // no request is made. The same handle is then used for the post.
            HWND wnd = g_callbackWnd;
            if (!IsWindow(wnd)) return;
            const int result = self->SendAliveMsgBody();
            PostMessage(wnd, WM_ALIVE_RESULT, 0, result);
        },
        {});
    return 1;
}

// Silence and refusal are treated differently. A missing reply is tolerated for a while and leaves
// the session marked online, whereas a reply other than OK takes it offline at once.
int CLobby::SendAliveMsgBody() {
    const std::string uid = UID();
    const std::string ip = LocalIP();
    if (uid.empty() || !m_bOnline || ip.empty()) return LOBBYERR_UNDEFINED;
    std::string query = "?MD=ALV&UID=" + Enc(uid);
    BuildAID(query);
    query += "&IPA=" + Enc(ip);
    std::string reply;
    if (!SendLobbyCmd(query, &reply)) {
        // The first two silent requests return 0 and the third reports the lost connection, as
        // does each further one until a keep-alive is accepted.
        return ++g_aliveFailures >= 3 ? LOBBYERR_CONNECTION_LOST : 0;
    }
    CutReply(reply);
    if (!IsOk(reply)) {
        m_nStatus = USER_OFFLINE;
        m_bOnline = 0;
        return GetErrorNoFromResMsg(reply);
    }
    g_aliveFailures = 0;
    return 0;
}

// Account ----------------------------------------------------------------

int CLobby::GetMyUserData() {
    ErrorClear();
    if (!m_bOnline) {
        SetErrorNo(LOBBYERR_NOT_SIGNED_IN);
        return 0;
    }
    if (m_pUserData == nullptr) {
        SetErrorNo(LOBBYERR_NO_USER_DATA);
        return 0;
    }
    std::string query = "?MD=SLF&UID=" + Enc(UID());
    BuildAID(query);
    if (!SendLobbyCmd(query, nullptr)) return 0;
    // Most tags overwrite the record even when they are empty. Birth date, mail and telephone are
    // replaced only by a usable value, so one that cannot be read does not wipe out what the
    // record holds.
    const std::string& r = m_strReply;
    CUserData* u = m_pUserData;
    u->m_strUID = httptext::GetTagValue(r, "UID");
    u->m_strNIC = httptext::GetTagValue(r, "NIC");
    u->m_strGID = httptext::GetTagValue(r, "GID");
    u->m_strSID = httptext::GetTagValue(r, "SID");
    u->m_strLNM = httptext::GetTagValue(r, "LNM");
    u->m_strFNM = httptext::GetTagValue(r, "FNM");
    u->m_nSEX = Number(r, "SEX");
    u->m_nBLD = Number(r, "BLD");
    u->m_nJOB = Number(r, "JOB");
    u->m_nITR = Number(r, "ITR");
    u->m_nCCD = Number(r, "CCD");
    u->m_nULV = Number(r, "ULV");
    u->m_nPNT = Number(r, "PNT");
    u->m_nOLV = Number(r, "OLV");
    u->m_strZIP = httptext::GetTagValue(r, "ZIP");
    const std::string bth = httptext::GetTagValue(r, "BTH");
    // A full date such as 1980/05/17 has ten characters. Shorter text, or a part that is zero,
    // leaves the date unchanged.
    if (bth.size() >= 10) {
        int y = 0, m = 0, d = 0;
        if (std::sscanf(bth.c_str(), "%d/%d/%d", &y, &m, &d) == 3 && y > 0 && m > 0 && d > 0) {
            const double date = oledate::FromParts(y, m, d);
            // 0 means no date in this record, and AddUserGetOptParam leaves the field out on the
            // same value.
            if (date != 0) u->m_dtBTH = date;
        }
    }
    const std::string mail = DecodeString(httptext::GetTagValue(r, "MIL").c_str());
    if (!mail.empty() && mail.size() <= kMaxWireMail) u->m_strMIL = mail;
    const std::string tel = DecodeString(httptext::GetTagValue(r, "TEL").c_str());
    if (!tel.empty() && tel.size() <= kMaxWireTel) u->m_strTEL = tel;
    return 1;
}

// Builds the part of the query that AddUser and EditUser share; each piece starts with "&", so it
// can follow any query. A new account is scrambled with the registration key, an existing one with
// the signed-in user's id. Fields without a value are left out, except CCD, which goes with every
// request.
std::string CLobby::AddUserGetOptParam(CUserData* user, int newAccount) {
    std::string q;
    const std::string key = newAccount ? lobbyscrambler::RegistrationKey() : UID();
    // A result over the limit becomes empty and its field is then left out, because scrambled text
    // cut short could not be read back in full.
    auto scrambled = [&key](const std::string& text, size_t limit) {
        std::string s = lobbyscrambler::Scramble(key, text);
        return s.size() > limit ? std::string() : s;
    };
    const std::string mail = scrambled(user->m_strMIL, kMaxWireMail);
    if (!mail.empty()) q += "&MIL=" + Enc(mail);
    q += "&CCD=" + std::to_string(user->m_nCCD);
    for (auto [tag, value] : {std::pair{"NIC", &user->m_strNIC}, std::pair{"GID", &user->m_strGID},
                              std::pair{"SID", &user->m_strSID}, std::pair{"LNM", &user->m_strLNM},
                              std::pair{"FNM", &user->m_strFNM}}) {
        if (!value->empty()) q += std::string("&") + tag + "=" + Enc(*value);
    }
    // Only 1 or 2 is sent here, and only 1 to 4 on the next line; a 0, for instance, leaves the
    // tag out.
    if (user->m_nSEX == 1 || user->m_nSEX == 2) q += "&SEX=" + std::to_string(user->m_nSEX);
    if (user->m_nBLD >= 1 && user->m_nBLD <= 4) q += "&BLD=" + std::to_string(user->m_nBLD);
    if (user->m_nJOB > 0) q += "&JOB=" + std::to_string(user->m_nJOB);
    if (user->m_nITR > 0) q += "&ITR=" + std::to_string(user->m_nITR);
    int y, m, d;
    if (user->m_dtBTH != 0 && oledate::ToParts(user->m_dtBTH, y, m, d)) {
        char date[32];
        // Zero-filled parts give the ten characters that GetMyUserData expects when it reads the
        // date back, as in 1980/05/17.
        std::snprintf(date, sizeof date, "%04d/%02d/%02d", y, m, d);
        q += "&BTH=" + Enc(date);
    }
    if (!user->m_strZIP.empty()) q += "&ZIP=" + Enc(user->m_strZIP);
    if (!user->m_strTEL.empty()) {
        const std::string tel = scrambled(user->m_strTEL, kMaxWireTel);
        if (!tel.empty()) q += "&TEL=" + Enc(tel);
    }
    return q;
}

// Needs no sign-in, unlike EditUser and ChangePassword. The software ID, MIL and NIC are required,
// and without them it returns 0 and sets no error number. A user id is sent only if the record has
// one.
int CLobby::AddUser(CUserData* user) {
    ErrorClear();
    LoadSetteings();
    if (user == nullptr || m_szSID.empty() || user->m_strMIL.empty() || user->m_strNIC.empty())
        return 0;
    std::string query = "?MD=ADD&SID=" + Enc(m_szSID);
    if (!user->m_strUID.empty()) query += "&UID=" + Enc(user->m_strUID);
    query += AddUserGetOptParam(user, 1);
    if (!SendLobbyCmd(query, nullptr)) return 0;
    if (IsOk(m_strReply)) return 1;
    SetErrorNo();
    return 0;
}

// Sends what m_pUserData holds, so the caller changes the record first and then calls this. A
// refusal by the server does not undo those changes.
int CLobby::EditUser() {
    ErrorClear();
    if (!m_bOnline) return 0;
    if (m_pUserData == nullptr) {
        SetErrorNo(LOBBYERR_NO_USER_DATA);
        return 0;
    }
    CUserData* u = m_pUserData;
    if (m_szSID.empty() || u->m_strUID.empty() || u->m_strMIL.empty() || u->m_strNIC.empty())
        return 0;
    std::string query = "?MD=UPD&UID=" + Enc(u->m_strUID);
    BuildAID(query);
    query += AddUserGetOptParam(u, 0);
    if (!SendLobbyCmd(query, nullptr)) return 0;
    if (IsOk(m_strReply)) return 1;
    SetErrorNo();
    return 0;
}

int CLobby::ChangePassword(const char* newPwd) {
    ErrorClear();
    if (!m_bOnline) {
        SetErrorNo(LOBBYERR_NOT_SIGNED_IN);
        return 0;
    }
    if (newPwd == nullptr) return 0;
    const std::string password = ScrambledPassword(UID().c_str(), newPwd);
    if (password.empty()) {
        SetErrorNo(LOBBYERR_BAD_PASSWORD_CHAR);
        return 0;
    }
    // The same command as in EditUser, but carrying only the password, so the other account fields
    // are not part of the request.
    std::string query = "?MD=UPD&UID=" + Enc(UID()) + "&PWD=" + password;
    BuildAID(query);
    if (!SendLobbyCmd(query, nullptr)) return 0;
    if (IsOk(m_strReply)) return 1;
    SetErrorNo();
    return 0;
}

int CLobby::DelUser(const char* uid, const char* pwd) {
    ErrorClear();
    if (uid == nullptr || *uid == '\0') return 0;
    if (m_pUserData == nullptr) {
        SetErrorNo(LOBBYERR_NO_USER_DATA);
        return 0;
    }
    // Scrambled with the id passed in and not with UID(), so that it matches the UID sent in the
    // same query.
    const std::string password = ScrambledPassword(uid, pwd);
    if (password.empty()) {
        SetErrorNo(LOBBYERR_BAD_PASSWORD_CHAR);
        return 0;
    }
    std::string query = "?MD=DEL&UID=" + Enc(uid) + "&PWD=" + password;
    BuildAID(query);
    if (!SendLobbyCmd(query, nullptr)) return 0;
    if (!IsOk(m_strReply)) {
        SetErrorNo();
        return 0;
    }
    // The local record is emptied only after the server has confirmed, so a refused deletion
    // leaves it intact.
    m_pUserData->Empty();
    return 1;
}

// Works on m_strReply, so Login has to call it while the sign-in reply is still there. An empty
// tag keeps the former value.
void CLobby::UpdateSipInfo() {
    if (m_pUserData == nullptr) return;
    const std::string spp = httptext::GetTagValue(m_strReply, "SPP");
    const std::string spg = httptext::GetTagValue(m_strReply, "SPG");
    if (!spp.empty()) m_pUserData->m_strSPP = spp;
    if (!spg.empty()) m_pUserData->m_strSPG = spg;
}
