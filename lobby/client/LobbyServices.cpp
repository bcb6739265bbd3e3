/*
 * Handles voice mail, call history and the ad page. UpdateVmsInfo and UpdateAdList read the latest
 * reply in m_strReply, so they must run before another command replaces it; GetVMSData and
 * WriteADFile then work from what was kept. The voice-mail getters give 0 or nullptr until
 * GetVMSData has created m_pVms. HistoryPut works on its own thread with its own reply buffer,
 * whereas HistoryGet blocks its caller and leaves the answer in m_strReply.
 */
#include <Lobby.h>
#include <dlfcn.h>
#include <strings.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "httptext/TaggedReply.h"
#include "httptext/TaggedText.h"
#include "platform/Paths.h"

namespace {
constexpr size_t kHistoryIdLength = 19;
constexpr size_t kThreadReplyLimit = 4096;
constexpr int kMaxAds = 100;
constexpr const char* kStyleSheetName = "s1.css";

std::string Enc(const std::string& text) { return httptext::UrlEncodeValue(text); }

bool IsOk(const std::string& reply) {
    return strcasecmp(httptext::GetTagValue(reply, "RES").c_str(), "OK") == 0;
}

// The file this library's code was loaded from.
std::string OwnModulePath() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&OwnModulePath), &info) == 0 || info.dli_fname == nullptr)
        return {};
    return info.dli_fname;
}

std::string Folder(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string BaseNameWithoutExtension(const std::string& path) {
    std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    // Cuts at the first dot, not the last: "libx.so.1" becomes "libx". A name that starts with a
    // dot is kept whole.
    const size_t dot = name.find('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

}  // namespace

// Voice mail ---------------------------------------------------------------

int CLobby::UpdateVmsInfo() {
    if (m_pUserData == nullptr) return 0;
    m_strVmsAddress = httptext::GetTagValue(m_strReply, "VMS");
    if (m_strVmsAddress.empty()) {
        // The address in the reply has priority; the profile entry of the user's section is read
        // only when the reply has none.
        CLPrivateProfile profile("HKEY_CURRENT_USER\\Software\\QMT", 1);
        m_strVmsAddress = profile.Get(m_pUserData->m_strSection.c_str(), "VMS", "");
    }
    return 1;
}

// Returns 1 only if ParseVmsData reports more than 0, so 0 is not always a failure; a failed fetch
// also sets LOBBYERR_NO_SERVER.
int CLobby::GetVMSData() {
    if (!m_pVms) m_pVms = std::make_unique<CVms>();
    std::string host = m_strVmsAddress;
    const size_t colon = host.find(':');
    // Drops a port, so host:8080 becomes host. A colon in first place is left alone, as cutting
    // there would leave no host.
    if (colon != std::string::npos && colon != 0) host = host.substr(0, colon);
    // The list is the signed-in user's alone: the request carries the access ID.
    // A lobby on HTTPS has its voice-mail list on HTTPS too.
    const bool tls = CurrentServerUrl().rfind("https://", 0) == 0;
    std::string url = (tls ? "https://" : "http://") + host + "?MD=VMG&UID=" + Enc(UID());
    BuildAID(url);
    // Fetched directly, because SendLobbyCmd would send the query to the current lobby server
    // instead of the voice-mail host.
    const std::string reply = FetchText(url, StopGeneration());
    if (reply.empty()) {
        m_strReply = reply;
        SetErrorNo(LOBBYERR_NO_SERVER);
        return 0;
    }
    return m_pVms->ParseVmsData(reply.c_str()) > 0 ? 1 : 0;
}

int CLobby::GetVMSCount() { return m_pVms ? m_pVms->GetVmsCount() : 0; }

CVmsItem* CLobby::GetVMSItem(int i) { return m_pVms ? m_pVms->GetVmsData(i) : nullptr; }

int CLobby::IsGetNewVmsItem() { return m_pVms ? m_pVms->m_bHasNew : 0; }

int CLobby::SetVMSItemFlag(int i, int flag) { return m_pVms ? m_pVms->SetVMSItemFlag(i, flag) : 0; }

// History ------------------------------------------------------------------

int CLobby::HistoryPut(const char* fid) {
    // The thread gets its own copy, cut to 19 bytes, since the caller's text may be gone when it
    // runs.
    std::string id = fid ? std::string(fid).substr(0, kHistoryIdLength) : std::string();
    // The outcome arrives later as WM_HISTORY_PUT_RESULT, where an accepted entry gives 0. The 1
    // returned below says nothing about success.
    StartWorker(
        [](CLobby* self, std::string id) {
            const int result = self->HistoryPutBody(id.empty() ? nullptr : id.c_str());
            // Window and sign-in state are looked at after the request, so no message is posted if
            // the user has signed out meanwhile.
            HWND wnd = self->CallbackForThreads();
            if (wnd != nullptr && self->m_bOnline)
                PostMessage(wnd, WM_HISTORY_PUT_RESULT, 0, result);
        },
        std::move(id));
    return 1;
}

int CLobby::HistoryPutBody(const char* fid) {
    if (!m_bOnline) {
        SetErrorNo(LOBBYERR_NOT_SIGNED_IN);
        return 0;
    }
    if (fid == nullptr || *fid == '\0') return LOBBYERR_UNDEFINED;
    std::string query = "?MD=HIS&ACT=PUT&UID=" + Enc(UID()) + "&FID=" + Enc(fid);
    BuildAID(query);
    // A local buffer keeps this thread from overwriting m_strReply while the client's own thread
    // reads it.
    std::string reply;
    if (!SendLobbyCmd(query, &reply)) return LOBBYERR_CONNECTION_LOST;
    // Only the first 4096 bytes are searched for RES and ERR.
    if (reply.size() > kThreadReplyLimit) reply.resize(kThreadReplyLimit);
    return IsOk(reply) ? 0 : GetErrorNoFromResMsg(reply);
}

// Returns 1 with the history left in m_strReply for the caller to read. Without fid the query has
// no FID parameter.
int CLobby::HistoryGet(const char* fid) {
    ErrorClear();
    if (!m_bOnline) {
        SetErrorNo(LOBBYERR_NOT_SIGNED_IN);
        return 0;
    }
    std::string query = "?MD=HIS&ACT=GET&UID=" + Enc(UID());
    BuildAID(query);
    if (fid != nullptr && *fid != '\0') query += "&FID=" + Enc(fid);
    if (!SendLobbyCmd(query, nullptr)) return 0;
    if (IsOk(m_strReply)) return 1;
    SetErrorNo();
    return 0;
}

// Ads ----------------------------------------------------------------------

void CLobby::UpdateAdList() {
    // Without a reply the earlier ads stay, but a reply with CNT 0 empties the list.
    if (m_strReply.empty() || m_pUserData == nullptr) return;
    const httptext::CTaggedReply reply(m_strReply);
    const int n = httptext::LeadingNumber(reply.Attr("ADV", "CNT"));
    m_pUserData->m_arrADV.clear();
    for (int i = 1; i <= n && i <= kMaxAds; ++i) {
        std::string ad = reply.Value("ADV" + std::to_string(i));
        if (!ad.empty()) m_pUserData->m_arrADV.push_back(ad);
    }
}

// Returns 0 if there are no ads or if the folder or page cannot be written; a missing style sheet
// is no failure.
int CLobby::WriteADFile() {
    if (m_pUserData == nullptr || m_pUserData->m_arrADV.empty()) return 0;
    std::string text;
    for (const std::string& ad : m_pUserData->m_arrADV) {
        text += ad;
        // Thirty blanks separate one ad from the next, as they all run in a single scrolling line.
        for (int i = 0; i < 30; ++i) text += "&nbsp";
    }
    const std::string module = OwnModulePath();
    const std::string folder = UserDataDirectory();
    if (!EnsureDirectory(folder)) return 0;
    // Named after the library: "libx.so" gives "libx.htm", and an unknown module path gives
    // "Lobby.htm".
    m_strADFile =
        JoinPath(folder, BaseNameWithoutExtension(module.empty() ? "Lobby" : module) + ".htm");

    // The style sheet ships beside the library; the page links a copy kept
    // beside it.
    std::ifstream shipped(JoinPath(Folder(module), kStyleSheetName), std::ios::binary);
    if (shipped) {
        std::ostringstream css;
        css << shipped.rdbuf();
        std::ofstream copy(JoinPath(folder, kStyleSheetName), std::ios::binary | std::ios::trunc);
        copy << css.str();
    }

    std::string page =
        "<html>\n<head>\n<base target='_blank'>\n<link type='text/css' rel='stylesheet' href='";
    page += kStyleSheetName;
    page +=
        "'>\n</head>\n\n<body bgcolor=black text=white topmargin=0 leftmargin=0>\n<center>\n"
        "<table width='100%' height='100%'>\n<tr>\n<td width='100%'>\n<marquee scrollamount=2>";
    page += text;
    page += "</marquee>\n</td>\n</tr>\n</table>\n</center>\n</body>\n</html>";
    std::ofstream out(m_strADFile, std::ios::trunc);
    if (!out) return 0;
    out << page;
    // Closing flushes the buffer, so a write error that shows up only then still turns the result
    // into 0.
    out.close();
    return out ? 1 : 0;
}
