/*
 * Finds the lobby servers, sends commands to the current one and keeps the error number and access
 * ID taken from the replies. LoadSetteings fills m_arrServer from the lookup server or else from
 * the stored mirrors; UpdateMirrorUrl renews it from a reply and SaveSetteings stores it.
 * SendLobbyCmd makes sure of a usable local address, fetches from the current server and gives the
 * reply to GetAID, which saves the ID that the next BuildAID appends. A server must be selected
 * before a command can be sent.
 */
#include <Lobby.h>
#include <arpa/inet.h>

#include <algorithm>

#include "httptext/AccessId.h"
#include "httptext/LookupUrl.h"
#include "httptext/TaggedText.h"
#include "platform/DeploymentSettings.h"
#include "platform/Thread.h"
#include "platform/Tick.h"
#include "platform/profile/ProfileStore.h"

namespace {
constexpr size_t kLocalIpLength = 40;
constexpr int kLookupTries = 3;
constexpr int kMaxMirrorEntries = 1000;

std::string Cut(const std::string& text, size_t n) {
    return text.size() > n ? text.substr(0, n) : text;
}

// While the flag is 1, LoadSetteings skips the lookup server and goes on to the stored mirrors.
bool WaitFlagSet() { return app_profile::GetInt("OPTION", "WaitFlag", 0) == 1; }
}  // namespace

int CLobby::GetLastErrorNo() { return m_nErrorNo; }

// Slots can be empty between filled ones, so nullptr does not mark the end of the list. The
// pointer refers to the slot itself and lasts only until that slot changes.
const char* CLobby::GetServer(int i) {
    if (i < 0 || i >= kMaxServers || m_arrServer[i].empty()) return nullptr;
    return m_arrServer[i].c_str();
}

const char* CLobby::GetCurrentServer() {
    if (m_nCurrentServer < 0 || m_nCurrentServer >= kMaxServers) return nullptr;
    return m_arrServer[m_nCurrentServer].c_str();
}

// Also deselects the current server: until SetCurrentServer gets a filled slot again, SendLobbyCmd
// fails with LOBBYERR_NO_SERVER.
void CLobby::ReleaseMirrorUrl() {
    for (auto& s : m_arrServer) s.clear();
    m_nServerCount = 0;
    SetCurrentServer(-1);
}

// The section read from the profile is kept in m_pUserData, so a later change of the LBS entry has
// no effect while that value stays set.
std::string CLobby::MirrorSection() {
    std::string section = m_pUserData ? m_pUserData->m_strSection : std::string();
    if (section.empty()) {
        section = app_profile::GetText("Option", "LBS", "Default");
        if (m_pUserData) m_pUserData->m_strSection = section;
    }
    return section;
}

int CLobby::LoadSetteings() { return LoadSetteings(StopGeneration()); }

// Returns 1 with slot 0 selected, or 0 if no server was found. A server from the lookup becomes
// the only entry; the stored mirrors are read when there is no user ID or the lookup gave nothing.
int CLobby::LoadSetteings(uint32_t since) {
    ReleaseMirrorUrl();
    const std::string uid = UID();
    if (!uid.empty()) {
        const std::string url = httptext::LookupServerUrl() +
                                "?MD=LOOKUP_BS&TNUM=" + httptext::UrlEncodeValue(uid) +
                                "&DOMAINNAME=" + deployment::Get(deployment::kServiceDomain);
        // The flag and the stop request are tested before each try. A reply without a URL value
        // uses up a try just like a failed fetch.
        for (int i = 0; i < kLookupTries && !WaitFlagSet() && !StopRequested(since); ++i) {
            const std::string reply = FetchText(url, since);
            const std::string server = httptext::GetTagValue(reply, "URL");
            if (!reply.empty() && !server.empty()) {
                m_arrServer[0] = server;
                m_nServerCount = 1;
                SetCurrentServer(0);
                return 1;
            }
        }
    }
    CLPrivateProfile profile(("HKEY_CURRENT_USER\\Software\\QMT\\" + MirrorSection()).c_str(), 1);
    const int count = profile.Get("Mirror", "NUM", 0);
    // A damaged count must not turn into a long walk over missing entries.
    for (int i = 0; i < count && i < kMaxMirrorEntries && m_nServerCount < kMaxServers; ++i) {
        std::string entry = profile.Get("Mirror", i, "");
        // Gaps close up while loading: stored entries "a", "", "b" land in slots 0 and 1.
        if (entry.empty()) continue;
        m_arrServer[m_nServerCount++] = entry;
    }
    if (m_nServerCount > 0) {
        SetCurrentServer(0);
        return 1;
    }
    // Without a user ID no lookup was due, so the error text stays as it was.
    if (!uid.empty()) m_strLookupError = "Lookup Server Not Available!";
    return 0;
}

int CLobby::SaveSetteings() {
    CLPrivateProfile profile(("HKEY_CURRENT_USER\\Software\\QMT\\" + MirrorSection()).c_str(), 1);
    // Entries are written without the list's gaps, so that the NUM entries
    // read back are all of them.
    int written = 0;
    // With slots 0 and 2 filled, entries 0 and 1 are written and NUM becomes 2.
    for (int i = 0; i < kMaxServers; ++i) {
        if (!m_arrServer[i].empty()) profile.Write("Mirror", written++, m_arrServer[i].c_str());
    }
    profile.Write("Mirror", "NUM", written);
    app_profile::WriteInt("Option", "WaitFlag", 0);
    return 1;
}

int CLobby::IsWrongIpAddress(uint32_t ip) {
    // ip in network order, as inet_addr gives it.
    const uint32_t host = ntohl(ip);
    return host == 0x7F000001u || (host >> 16) == 0xA9FEu;
}

int CLobby::IsValidIpAddress() {
    // An address never set is as unusable as a loopback one: ask again.
    const std::string stored = LocalIP();
    if (!stored.empty() && !IsWrongIpAddress(inet_addr(stored.c_str()))) return 1;
    // Asked for before m_sharedLock is taken, so that threads calling LocalIP do not wait for the
    // discovery.
    const std::string fresh = GetMyIPAddress();
    if (fresh.empty() || IsWrongIpAddress(inet_addr(fresh.c_str()))) return 0;
    std::lock_guard<std::mutex> lock(m_sharedLock);
    m_szLocalIP = Cut(fresh, kLocalIpLength);
    return 1;
}

// Turns every exception into an empty string, so callers have one test for failure. The callback
// lets a stop request be noticed during the fetch.
std::string CLobby::FetchText(const std::string& url, uint32_t since) {
    try {
        return httptext::FetchHttpText(url, 0, "", "",
                                       [this, since] { return StopRequested(since); });
    } catch (...) {
        return {};
    }
}

// Sleeps in slices of at most 50 ms to notice a stop soon: 120 ms becomes about 50, 50 and 20.
// Time is measured from the start, so slices that run long do not add up. Returns false if
// stopped.
bool CLobby::PauseUnlessStopped(uint32_t ms, uint32_t since) {
    constexpr uint32_t kSlice = 50;
    const uint32_t start = GetTickCount();
    for (;;) {
        if (StopRequested(since)) return false;
        const uint32_t elapsed = TickElapsed(start, GetTickCount());
        if (elapsed >= ms) return true;
        Sleep(ms - elapsed < kSlice ? ms - elapsed : kSlice);
    }
}

int CLobby::SendLobbyCmd(const std::string& query, std::string* replyBuf) {
    return SendLobbyCmd(query, replyBuf, StopGeneration());
}

// With a null replyBuf the answer goes to m_strReply; with a buffer m_strReply stays untouched,
// which a worker thread needs. An empty reply returns 0 either way but sets LOBBYERR_NO_SERVER
// only in the first case. A result of 1 means that something came back; the caller still has to
// check RES.
int CLobby::SendLobbyCmd(const std::string& query, std::string* replyBuf, uint32_t since) {
    if (!IsValidIpAddress()) {
        SetErrorNo(LOBBYERR_NO_LOCAL_IP);
        return 0;
    }
    // Cleared before anything can fail on the way to the server, so that an earlier reply is not
    // taken for this one's.
    if (replyBuf == nullptr) m_strReply.clear();
    const std::string server = CurrentServerUrl();
    if (server.empty()) {
        SetErrorNo(LOBBYERR_NO_SERVER);
        return 0;
    }
    std::string reply = FetchText(server + query, since);
    if (replyBuf != nullptr) {
        *replyBuf = reply;
        if (reply.empty()) return 0;
    } else {
        m_strReply = reply;
        if (reply.empty()) {
            SetErrorNo(LOBBYERR_NO_SERVER);
            return 0;
        }
    }
    GetAID(reply);
    return 1;
}

// ERR has the form number:text, so "12:full" gives 12. A missing colon or a 0 becomes
// LOBBYERR_UNDEFINED.
int CLobby::GetErrorNoFromResMsg(const std::string& reply) {
    const std::string err = httptext::GetTagValue(reply, "ERR");
    const size_t colon = err.find(':');
    if (colon == std::string::npos) return LOBBYERR_UNDEFINED;
    const int n = httptext::LeadingNumber(err.substr(0, colon));
    return n == 0 ? LOBBYERR_UNDEFINED : n;
}

void CLobby::SetErrorNo() { m_nErrorNo = GetErrorNoFromResMsg(m_strReply); }

// A reply without an ID sets an error but leaves the previous ID in use.
void CLobby::GetAID(const std::string& reply) {
    const std::string kept = httptext::AccessIdOf(reply);
    if (kept.empty()) {
        SetErrorNo(LOBBYERR_NO_AID);
        return;
    }
    std::lock_guard<std::mutex> lock(m_sharedLock);
    m_szAID = kept;
    httptext::SaveAccessId(kept);
}

std::string CLobby::BuildAID(std::string& query) {
    // The latest ID of the process (the call engine's NAT commands are given
    // new ones too), held in memory: a profile that cannot be written (the
    // user has been told) must not send every later command with an old one.
    const std::string aid = httptext::SavedAccessId();
    query += httptext::AccessIdParameter(aid);
    return aid;
}

void CLobby::ForgetAID(std::initializer_list<std::string> ended) {
    // A sign-in that came since has an ID of its own: leave that one be.
    auto isEnded = [&](const std::string& aid) {
        return !aid.empty() && std::find(ended.begin(), ended.end(), aid) != ended.end();
    };
    std::lock_guard<std::mutex> lock(m_sharedLock);
    // The member and the saved ID are tested separately because they can differ. Empty IDs are
    // never treated as ended.
    if (isEnded(m_szAID)) m_szAID.clear();
    if (isEnded(httptext::SavedAccessId())) httptext::SaveAccessId("");
}

void CLobby::UpdateMirrorUrl() {
    if (m_strReply.empty()) return;
    int n = httptext::LeadingNumber(httptext::GetTagAttr(m_strReply, "MIR", "CNT"));
    if (n <= 0) return;
    if (n > kMaxServers) n = kMaxServers;
    // Copied before ReleaseMirrorUrl clears the string that GetCurrentServer points to.
    const std::string kept = GetCurrentServer() ? GetCurrentServer() : "";
    ReleaseMirrorUrl();
    int current = -1;
    // MIRk goes to slot k - 1, so a missing mirror leaves a gap. Counting down makes the lowest
    // slot current if the kept URL is listed twice.
    for (int k = n; k >= 1; --k) {
        const std::string url = httptext::GetTagValue(m_strReply, "MIR" + std::to_string(k));
        if (url.empty()) continue;
        m_arrServer[k - 1] = url;
        ++m_nServerCount;
        if (url == kept) current = k - 1;
    }
    if (current < 0 && !kept.empty()) {
        // The server that answered stays, after the mirrors.
        int slot = n < kMaxServers ? n : kMaxServers - 1;
        // With three mirrors the kept server takes slot 3 if there is one; with a full list it
        // replaces the last mirror, which is first taken off the count.
        if (!m_arrServer[slot].empty()) --m_nServerCount;
        m_arrServer[slot] = kept;
        ++m_nServerCount;
        current = slot;
    }
    SetCurrentServer(current);
}
