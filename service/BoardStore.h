#pragma once
#include <string>
#include <vector>

namespace service {

class SqlDatabase;

// What the lobby tells every user at sign-in: the ads, the notice text and
// the SIP values (SPP, SPG), set by the administration commands.
class BoardStore {
public:
    explicit BoardStore(SqlDatabase& db) : m_db(db) {}

    std::vector<std::string> Ads();
    void AddAd(const std::string& text);
    // Removes ad number n (1-based, in the order of Ads()); false when absent.
    bool RemoveAd(int n);

    // Named values: "notice", "spp", "spg", "vms". Empty when unset.
    std::string Get(const std::string& name);
    void Set(const std::string& name, const std::string& value);

private:
    SqlDatabase& m_db;
};

}  // namespace service
