/*
 * Talks to the lobby server over HTTP to publish our own NAT code and address and to look up the
 * buddy's. A request is built as a query string, BuildAID appends the saved access id, and SendCmd
 * fetches the reply and stores any new id found in it for the next request. The setters must have
 * supplied the server URL and both UIDs beforehand. Shared fields are read and written under
 * m_lock, which is not held while a request is under way.
 */
#include <Brisca.h>
#include <strings.h>

#include "httptext/AccessId.h"
#include "httptext/TaggedText.h"
#include "lobby/include/UserData.h"
#include "platform/DebugOutput.h"

CNATBuddy m_natbuddy;

namespace {

// Cuts by bytes, not characters; a text shorter than max comes back whole.
std::string Cut(const std::string& text, size_t max) { return text.substr(0, max); }

bool ReplyIsOk(const std::string& reply) {
    return strcasecmp(httptext::GetTagValue(reply, "RES").c_str(), "OK") == 0;
}

}  // namespace

CNATBuddy::CNATBuddy() = default;
CNATBuddy::~CNATBuddy() = default;

// Keeps the pointer itself, so the caller's object must outlive its use here. A null user or an
// empty UID leaves the earlier m_ownUid in place.
void CNATBuddy::SetMyUserData(CUserData* user) {
    std::lock_guard lock(m_lock);
    m_user = user;
    if (user && !user->m_strUID.empty()) m_ownUid = Cut(user->m_strUID, kOwnUidMax);
}

void CNATBuddy::SetMyUID(std::string uid) {
    std::lock_guard lock(m_lock);
    m_ownUid = Cut(uid, kOwnUidMax);
}

void CNATBuddy::SetBuddyUID(std::string uid) {
    std::lock_guard lock(m_lock);
    m_buddyUid = Cut(uid, kBuddyUidMax);
}

// Null becomes an empty URL, which makes SendCmd return 0 without any request.
void CNATBuddy::SetCurrentServerURL(const char* url) {
    std::lock_guard lock(m_lock);
    m_serverUrl = url ? url : "";
}

void CNATBuddy::SetGlobalAddress(std::string gip) {
    std::lock_guard lock(m_lock);
    m_gip = std::move(gip);
}

// Returns 1 only when the lobby answers with RES equal to OK. The values are stored before the
// request goes out, so the getters report them even after a refusal or no answer.
int CNATBuddy::LoginMyNATInformation(std::string natCode, std::string exa, int exp) {
    const std::string code = Cut(natCode, 3);
    const std::string address = Cut(exa, kExaMax);
    {
        // The lock ends with this block because MyUID, BuildAID and SendCmd take it themselves
        // further down.
        std::lock_guard lock(m_lock);
        m_natCode = code;
        m_exa = address;
        m_exp = exp;
    }
    std::string query = "?MD=NAT&ACT=AUT&UID=" + httptext::UrlEncodeValue(Cut(MyUID(), 15)) +
                        "&NAT=" + httptext::UrlEncodeValue(code) +
                        "&EXA=" + httptext::UrlEncodeValue(address) +
                        "&EXP=" + std::to_string(exp) + "&VER=3.0";
    BuildAID(query);
    std::string reply;
    if (!SendCmd(query, &reply)) {
        DebugPrintf("NAT information %s %s:%d: no answer from the lobby\n", code.c_str(),
                    address.c_str(), exp);
        return 0;
    }
    if (!ReplyIsOk(reply)) {
        DebugPrintf("NAT information %s %s:%d refused: %s\n", code.c_str(), address.c_str(), exp,
                    httptext::GetTagValue(reply, "ERR").c_str());
        return 0;
    }
    return 1;
}

// The three outputs are written only on success; on a return of 0 they keep what the caller put
// there.
int CNATBuddy::GetBuddyNATInformation(std::string& natCode, std::string& exa, int& exp) {
    std::string query = "?MD=NAT&ACT=ADRGET&UID=" + httptext::UrlEncodeValue(Cut(MyUID(), 15)) +
                        "&FID=" + httptext::UrlEncodeValue(BuddyUID());
    BuildAID(query);
    std::string reply;
    if (!SendCmd(query, &reply)) return 0;
    if (!ReplyIsOk(reply)) return 0;
    return ParseAddressData(reply, natCode, exa, exp);
}

// Returns 1 for any reply that is not empty, even a refusal, so callers must check RES themselves.
// With out given, the reply goes there, empty on failure, and m_lastReply stays untouched.
int CNATBuddy::SendCmd(const std::string& query, std::string* out) {
    const std::string url = CurrentServerURL();
    std::string reply;
    if (!url.empty()) {
        try {
            // The URL and query are simply joined, so the query has to bring its own question
            // mark. Any exception from the fetch counts as no reply.
            reply = httptext::FetchHttpText(url + query);
        } catch (...) {
            reply.clear();
        }
    }
    if (out) {
        *out = reply;
    } else {
        std::lock_guard lock(m_lock);
        m_lastReply = reply;
    }
    if (reply.empty()) return 0;
    GetAID(reply);
    return 1;
}

// Encodes the query as UTF-8 and passes it to the narrow overload: U+00E9 becomes the bytes C3 A9.
// Values from 0x110000 up are dropped.
int CNATBuddy::SendCmd(const std::wstring& query, std::string* out) {
    std::string narrow;
    for (wchar_t w : query) {
        const auto c = static_cast<uint32_t>(w);
        if (c < 0x80) {
            narrow += static_cast<char>(c);
        } else if (c < 0x800) {
            narrow += static_cast<char>(0xC0 | (c >> 6));
            narrow += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            narrow += static_cast<char>(0xE0 | (c >> 12));
            narrow += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            narrow += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x110000) {
            narrow += static_cast<char>(0xF0 | (c >> 18));
            narrow += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            narrow += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            narrow += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return SendCmd(narrow, out);
}

// A reply without an id returns 0 and leaves both m_aid and the saved id as they were.
int CNATBuddy::GetAID(const std::string& reply) {
    const std::string aid = httptext::AccessIdOf(reply);
    if (aid.empty()) return 0;
    {
        std::lock_guard lock(m_lock);
        m_aid = aid;
    }
    httptext::SaveAccessId(aid);
    return 1;
}

// The id comes from the saved store, not from m_aid, which is overwritten with it. Call this after
// the query's other parameters are in place, as the id is added at the end.
void CNATBuddy::BuildAID(std::string& query) {
    const std::string aid = httptext::SavedAccessId();
    {
        std::lock_guard lock(m_lock);
        m_aid = aid;
    }
    query += httptext::AccessIdParameter(aid);
}

// Takes the last listed entry whose number lies within CNT: with CNT 3 and entries USR1 and USR2,
// USR2 is used. A count of zero or no entry in range returns 0 before the outputs are touched.
int CNATBuddy::ParseAddressData(const std::string& reply, std::string& natCode, std::string& exa,
                                int& exp) {
    const std::string block = httptext::GetTagValue(reply, "USR");
    const int count = httptext::LeadingNumber(httptext::GetTagAttr(reply, "USR", "CNT"));
    if (count <= 0) return 0;
    int last = 0;
    // Only the entries the reply holds, so a huge count costs nothing.
    for (int i : httptext::NumberedTags(block, "USR"))
        if (i >= 1 && i <= count) last = i;
    if (last == 0) return 0;
    const std::string entry = httptext::GetTagValue(block, "USR" + std::to_string(last));
    natCode = httptext::GetTagValue(entry, "NAT");
    exa = httptext::GetTagValue(entry, "EXA");
    exp = httptext::LeadingNumber(httptext::GetTagValue(entry, "EXP"));
    return 1;
}

// This getter and those below return a copy made under the lock, so the caller can go on using it
// while another thread sets a new value.
std::string CNATBuddy::BuddyUID() const {
    std::lock_guard lock(m_lock);
    return m_buddyUid;
}
std::string CNATBuddy::MyUID() const {
    std::lock_guard lock(m_lock);
    return m_ownUid;
}
std::string CNATBuddy::MyNATCode() const {
    std::lock_guard lock(m_lock);
    return m_natCode;
}
std::string CNATBuddy::MyEXA() const {
    std::lock_guard lock(m_lock);
    return m_exa;
}
int CNATBuddy::MyEXP() const {
    std::lock_guard lock(m_lock);
    return m_exp;
}
std::string CNATBuddy::GlobalAddress() const {
    std::lock_guard lock(m_lock);
    return m_gip;
}
std::string CNATBuddy::CurrentServerURL() const {
    std::lock_guard lock(m_lock);
    return m_serverUrl;
}
std::string CNATBuddy::AID() const {
    std::lock_guard lock(m_lock);
    return m_aid;
}
std::string CNATBuddy::LastReply() const {
    std::lock_guard lock(m_lock);
    return m_lastReply;
}
