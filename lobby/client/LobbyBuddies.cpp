/*
 * Keeps the in-memory buddy list in step with the server. A command builds an MD=ADR query with
 * URL-encoded IDs, lets BuildAID append the access ID and sends it with SendLobbyCmd, which leaves
 * the answer in m_strReply. GetAddressList replaces the whole list, while a lookup or an add
 * merges the returned entries into it by szUID. Since m_strReply is shared, a reply has to be
 * parsed before the next command goes out.
 */
#include <Lobby.h>
#include <strings.h>

#include <cstring>

#include "httptext/TaggedReply.h"
#include "httptext/TaggedText.h"
#include "lobby/client/BuddyHandOver.h"

namespace {
// A count beyond any real buddy list is a broken reply: keep the first.
constexpr int kMaxBuddies = 1000;

std::string Enc(const std::string& text) { return httptext::UrlEncodeValue(text); }

// Case does not matter in the RES value; an empty one counts as failure.
bool IsOk(const std::string& reply) {
    return strcasecmp(httptext::GetTagValue(reply, "RES").c_str(), "OK") == 0;
}

// Cuts at size - 1 bytes to leave room for the terminator: a 20-byte field keeps 19 bytes of a
// longer value. size must be at least 1, or size - 1 would wrap around.
void CopyCut(char* field, size_t size, const std::string& value) {
    const size_t n = value.size() < size - 1 ? value.size() : size - 1;
    std::memcpy(field, value.data(), n);
    field[n] = '\0';
}

// Status number of the wire; -1 for one that is not listed.
int StatusFromWire(int n) {
    switch (n) {
        case 0:
            return USER_OFFLINE;
        case 1:
            return USER_ONLINE;
        case 5:
            return USER_BUSY;
        case 6:
            return USER_AWAY;
        case 8:
            return USER_STATUS4;
        default:
            return -1;
    }
}
}  // namespace

// Frees the records, so a pointer got earlier from GetAddressData is invalid afterwards.
void CLobby::ReleaseAdrBooks() { m_arrAddress.clear(); }

// Merges entries USR1 to USRn into m_arrAddress and returns the count announced in CNT, not the
// number added: CNT 3 with one buddy already listed adds two records and returns 3.
int CLobby::ParseAddressData(const std::string& reply) {
    // Read once into an index: looking up entry i no longer scans the reply.
    const httptext::CTaggedReply r(reply);
    const auto block = r.Element("USR");
    const int n = httptext::LeadingNumber(r.Attr("USR", "CNT"));
    auto number = [&r](const char* tag, httptext::CTaggedReply::Span entry) {
        return httptext::LeadingNumber(r.Value(tag, entry));
    };
    for (int i = 1; i <= n && i <= kMaxBuddies; ++i) {
        const auto entry = r.Element("USR" + std::to_string(i), block);
        auto record = std::make_unique<ADDRESSBOOK_DATA>();
        // Fields that the reply does not fill stay zero. This needs ADDRESSBOOK_DATA to remain a
        // plain struct without members that have constructors.
        std::memset(record.get(), 0, sizeof(ADDRESSBOOK_DATA));
        CopyCut(record->szUID, sizeof record->szUID, r.Value("UID", entry));
        CopyCut(record->szGNM, sizeof record->szGNM, r.Value("GNM", entry));
        CopyCut(record->szNIC, sizeof record->szNIC, r.Value("NIC", entry));
        CopyCut(record->szLIP, sizeof record->szLIP, r.Value("LIP", entry));
        const int status = StatusFromWire(number("STS", entry));
        // An unlisted status number is shown as offline here, whereas GetUserStatus treats it as a
        // failure.
        record->nStatus = status < 0 ? USER_OFFLINE : status;
        record->nTC1 = number("TC1", entry);
        record->nTC2 = number("TC2", entry);
        record->nUD1 = number("UD1", entry);
        record->nUD2 = number("UD2", entry);
        lobby_internal::HandOverBuddyGlobalAddress(r.Value("GIP", entry));

        bool merged = false;
        // A known buddy keeps its index. An ID that comes twice in one reply also ends up as one
        // record, with the later entry's data.
        for (auto& existing : m_arrAddress) {
            if (std::strcmp(existing->szUID, record->szUID) == 0) {
                *existing = *record;  // same address: callers may hold it
                merged = true;
                break;
            }
        }
        if (!merged) m_arrAddress.push_back(std::move(record));
    }
    return n;
}

// Returns -1 without a user or access ID, -2 when offline, -3 when sending fails, otherwise the
// count from ParseAddressData.
int CLobby::GetAddressList() {
    ErrorClear();
    if (UID().empty() || !HasAID()) return -1;
    if (!m_bOnline) return -2;
    std::string query = "?MD=ADR&ACT=LST&UID=" + Enc(UID());
    BuildAID(query);
    if (!SendLobbyCmd(query, nullptr)) return -3;
    // Released only after the send succeeded, so a lost connection leaves the former list in
    // place.
    ReleaseAdrBooks();
    return ParseAddressData(m_strReply);
}

int CLobby::GetAddressCnt() { return static_cast<int>(m_arrAddress.size()); }

// The index starts at 0. The record still belongs to the list, so the caller must not delete it.
ADDRESSBOOK_DATA* CLobby::GetAddressData(int i) {
    if (i < 0 || i >= GetAddressCnt()) {
        SetErrorNo(LOBBYERR_NO_BUDDY_DATA);
        return nullptr;
    }
    return m_arrAddress[static_cast<size_t>(i)].get();
}

// Asks the server even if the buddy is already listed, merges the answer and then searches the
// list. The error is set to undefined first, so that the early return for bad arguments leaves a
// number behind.
ADDRESSBOOK_DATA* CLobby::GetAddressData(const char* fid) {
    SetErrorNo(LOBBYERR_UNDEFINED);
    if (fid == nullptr || *fid == '\0' || UID().empty() || !HasAID()) return nullptr;
    if (!m_bOnline) {
        SetErrorNo(LOBBYERR_NOT_SIGNED_IN);
        return nullptr;
    }
    ErrorClear();
    std::string query = "?MD=ADR&ACT=GET&UID=" + Enc(UID()) + "&FID=" + Enc(fid);
    BuildAID(query);
    if (!SendLobbyCmd(query, nullptr)) return nullptr;
    if (!IsOk(m_strReply)) {
        SetErrorNo();
        return nullptr;
    }
    ParseAddressData(m_strReply);
    for (auto& record : m_arrAddress) {
        if (std::strcmp(record->szUID, fid) == 0) return record.get();
    }
    return nullptr;
}

// Returns 1 once the server has accepted the buddy, else 0. A group is required; nick may be null
// or empty and is then left out of the query.
int CLobby::AdrAddUser(const char* fid, const char* group, const char* nick) {
    SetErrorNo(LOBBYERR_UNDEFINED);
    if (group == nullptr || *group == '\0' || fid == nullptr || *fid == '\0' || UID().empty() ||
        !HasAID() || !m_bOnline)
        return 0;
    if (UID() == fid) {
        SetErrorNo(LOBBYERR_OWN_TNUMBER);
        return 0;
    }
    ErrorClear();
    std::string encodedGroup = Enc(group);
    if (encodedGroup.size() > 80) encodedGroup.resize(80);
    std::string query =
        "?MD=ADR&ACT=ADD&UID=" + Enc(UID()) + "&FID=" + Enc(fid) + "&GNM=" + encodedGroup;
    BuildAID(query);
    if (nick != nullptr && *nick != '\0') query += "&NIC=" + Enc(nick);
    if (!SendLobbyCmd(query, nullptr)) return 0;
    if (!IsOk(m_strReply)) {
        SetErrorNo();
        return 0;
    }
    // The entries in the answer go straight into the list, without a new GetAddressList.
    ParseAddressData(m_strReply);
    return 1;
}

int CLobby::AdrDelUser(char* fid) {
    ErrorClear();
    if (fid == nullptr || UID().empty() || !m_bOnline || !HasAID()) return 0;
    std::string query = "?MD=ADR&ACT=DEL&UID=" + Enc(UID()) + "&FID=" + Enc(fid);
    BuildAID(query);
    if (!SendLobbyCmd(query, nullptr)) return 0;
    if (!IsOk(m_strReply)) {
        SetErrorNo();
        return 0;
    }
    // Done only after the server's OK, so a refused delete leaves the list as it was. Pointers to
    // the removed record become invalid.
    std::erase_if(m_arrAddress,
                  [fid](const auto& record) { return std::strcmp(record->szUID, fid) == 0; });
    return 1;
}

// Reads one user's status from the reply without touching m_arrAddress. A null status is allowed
// and makes this a plain check for success.
int CLobby::GetUserStatus(const char* fid, USERSTATUSTYPE* status) {
    ErrorClear();
    if (UID().empty() || !m_bOnline || LocalIP().empty() || fid == nullptr || *fid == '\0')
        return 0;
    std::string query =
        "?MD=ADR&ACT=GET&UID=" + Enc(UID()) + "&IPA=" + Enc(LocalIP()) + "&FID=" + Enc(fid);
    BuildAID(query);
    if (!SendLobbyCmd(query, nullptr)) return 0;
    if (!IsOk(m_strReply)) {
        SetErrorNo();
        return 0;
    }
    // The reply must describe exactly one user: a missing CNT, 0 or 2 is an error.
    if (httptext::GetTagAttr(m_strReply, "USR", "CNT").empty() ||
        httptext::LeadingNumber(httptext::GetTagAttr(m_strReply, "USR", "CNT")) != 1) {
        SetErrorNo(LOBBYERR_BUDDY_DATA_FAILED);
        return 0;
    }
    const int value =
        StatusFromWire(httptext::LeadingNumber(httptext::GetTagValue(m_strReply, "STS")));
    if (value < 0) return 0;
    if (status) *status = static_cast<USERSTATUSTYPE>(value);
    return 1;
}
