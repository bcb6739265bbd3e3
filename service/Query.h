#pragma once
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace service {

// The decoded parameters of one "?MD=..." request and the address it came
// from. Too many parameters or an overlong name or value mark the query
// malformed; the servers then answer NG without looking further. A name
// given twice keeps its first value (registration sends SID twice: the
// software ID and the account's own SID field).
class Query {
public:
    Query() = default;
    Query(const std::vector<std::pair<std::string, std::string>>& params,
          std::string remoteAddress);

    // The value, or an empty text when absent.
    const std::string& Get(const std::string& name) const;
    bool Has(const std::string& name) const { return m_values.count(name) != 0; }
    bool Malformed() const { return m_malformed; }
    const std::string& RemoteAddress() const { return m_remote; }

    static constexpr size_t kMaxParams = 40;
    static constexpr size_t kMaxValueLength = 512;

private:
    std::map<std::string, std::string> m_values;
    std::string m_remote;
    bool m_malformed = false;
};

}  // namespace service
