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
    // An empty vmid gets a fresh one, written back.
    void Add(const std::string& owner, VoiceMail& mail);
    bool SetFlag(const std::string& vmid, int flg);

private:
    SqlDatabase& m_db;
};

}  // namespace service
