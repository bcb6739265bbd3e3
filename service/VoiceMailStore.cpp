#include "service/VoiceMailStore.h"

#include "service/RandomText.h"
#include "service/SqlDatabase.h"

namespace service {

std::vector<VoiceMail> VoiceMailStore::List(const std::string& owner) {
    auto g = m_db.Lock();
    auto st = m_db.Prepare(
        "SELECT vmid, nic, sip, flg, date, sec FROM voicemails WHERE owner = ?1 ORDER BY date DESC, id DESC");
    st.Bind(1, owner);
    std::vector<VoiceMail> out;
    while (st.Step())
        out.push_back({st.Text(0), st.Text(1), st.Text(2), static_cast<int>(st.Int(3)), st.Text(4),
                       static_cast<int>(st.Int(5))});
    return out;
}

void VoiceMailStore::Add(const std::string& owner, VoiceMail& m) {
    auto g = m_db.Lock();
    if (m.vmid.empty()) m.vmid = "VM" + RandomText(14, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    auto st = m_db.Prepare(
        "INSERT INTO voicemails (owner, vmid, nic, sip, flg, date, sec) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    st.Bind(1, owner).Bind(2, m.vmid).Bind(3, m.nic).Bind(4, m.sip).Bind(5, m.flg).Bind(6, m.date).Bind(7, m.sec);
    st.Run();
}

bool VoiceMailStore::SetFlag(const std::string& vmid, int flg) {
    auto g = m_db.Lock();
    auto st = m_db.Prepare("UPDATE voicemails SET flg = ?2 WHERE vmid = ?1");
    st.Bind(1, vmid).Bind(2, flg);
    st.Run();
    return m_db.Changes() == 1;
}

}  // namespace service
