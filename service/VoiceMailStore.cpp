/*
 * Keeps voice mails and the set of switched-on mailboxes in two SQL tables. The methods that run
 * SQL take the database lock first and hold it until they return, so a statement and what is read
 * after it, such as Changes, belong together. Find takes no lock itself and searches the rows that
 * List returns.
 */
#include "service/VoiceMailStore.h"

#include <cstdio>
#include <cstdlib>

#include "service/SqlDatabase.h"

namespace service {

std::vector<VoiceMail> VoiceMailStore::List(const std::string& owner) {
    auto g = m_db.Lock();
    auto st = m_db.Prepare(
        "SELECT vmid, nic, sip, flg, date, sec FROM voicemails WHERE owner = ?1 ORDER BY date "
        "DESC, id DESC");
    st.Bind(1, owner);
    std::vector<VoiceMail> out;
    while (st.Step())
        out.push_back({st.Text(0), st.Text(1), st.Text(2), static_cast<int>(st.Int(3)), st.Text(4),
                       static_cast<int>(st.Int(5))});
    return out;
}

void VoiceMailStore::Add(const std::string& owner, VoiceMail& m) {
    auto g = m_db.Lock();
    int64_t id = 1;
    {
        // The new id is one above the highest of all owners, or 1 in an empty table. It is read
        // and used under the same lock, so two threads cannot pick the same one. The inner scope
        // ends this statement before the INSERT is prepared.
        auto max = m_db.Prepare("SELECT IFNULL(MAX(id), 0) + 1 FROM voicemails");
        if (max.Step()) id = max.Int(0);
    }
    char hex[17];
    // Row 26 becomes VMID 1A: upper case without leading zeros, the form Find compares with.
    std::snprintf(hex, sizeof hex, "%llX", static_cast<unsigned long long>(id));
    m.vmid = hex;
    auto st = m_db.Prepare(
        "INSERT INTO voicemails (id, owner, vmid, nic, sip, flg, date, sec) VALUES (?8, ?1, ?2, "
        "?3, ?4, ?5, ?6, ?7)");
    st.Bind(1, owner)
        .Bind(2, m.vmid)
        .Bind(3, m.nic)
        .Bind(4, m.sip)
        .Bind(5, m.flg)
        .Bind(6, m.date)
        .Bind(7, m.sec);
    st.Bind(8, id);
    st.Run();
}

bool VoiceMailStore::Find(const std::string& owner, const std::string& hex, VoiceMail* out) {
    if (hex.empty() || hex.size() > 8 ||
        hex.find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos)
        return false;
    char canonical[17];
    // Parsing and printing again drops leading zeros and lower case, so 0000001a becomes 1A.
    std::snprintf(canonical, sizeof canonical, "%lX", std::strtoul(hex.c_str(), nullptr, 16));
    for (const auto& m : List(owner))
        if (m.vmid == canonical) {
            if (out) *out = m;
            return true;
        }
    return false;
}

void VoiceMailStore::SetBoxOn(const std::string& uid, bool on) {
    auto g = m_db.Lock();
    // A mailbox is on when its uid has a row here; there is no on/off column.
    auto st = m_db.Prepare(on ? "INSERT OR IGNORE INTO voicemail_boxes (uid) VALUES (?1)"
                              : "DELETE FROM voicemail_boxes WHERE uid = ?1");
    st.Bind(1, uid);
    st.Run();
}

bool VoiceMailStore::BoxOn(const std::string& uid) {
    auto g = m_db.Lock();
    auto st = m_db.Prepare("SELECT 1 FROM voicemail_boxes WHERE uid = ?1");
    st.Bind(1, uid);
    return st.Step();
}

bool VoiceMailStore::SetFlag(const std::string& vmid, int flg) {
    auto g = m_db.Lock();
    auto st = m_db.Prepare("UPDATE voicemails SET flg = ?2 WHERE vmid = ?1");
    st.Bind(1, vmid).Bind(2, flg);
    st.Run();
    return m_db.Changes() == 1;
}

}  // namespace service
