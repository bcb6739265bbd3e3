#pragma once
#include <string>
#include <vector>

namespace service {

class SqlDatabase;

// One message left for a user on the voice-mail server.
struct VoiceMail {
    std::string vmid;
    std::string nic;   // caller's nickname
    std::string sip;   // caller's SIP address
    int flg = 0;       // 0 new, 1 heard
    std::string date;  // "YYYY/MM/DD HH:MM:SS"
    int sec = 0;       // length in seconds
};

class VoiceMailStore {
public:
    explicit VoiceMailStore(SqlDatabase& db) : m_db(db) {}

    // Newest first.
    std::vector<VoiceMail> List(const std::string& owner);
    // The mail gets a fresh VMID (its row number in hexadecimal, at most 8
    // digits), written back.
    void Add(const std::string& owner, VoiceMail& mail);
    bool SetFlag(const std::string& vmid, int flg);
    // The owner's mail whose VMID has the value of hex (any number of
    // leading zeros, "%08X" as the client dials it); false when none.
    bool Find(const std::string& owner, const std::string& hex, VoiceMail* out);
    // Whether callers reach the user's voice mailbox while the user is
    // offline (buddy status 8).
    void SetBoxOn(const std::string& uid, bool on);
    bool BoxOn(const std::string& uid);

private:
    SqlDatabase& m_db;
};

}  // namespace service
