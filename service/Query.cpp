/*
 * Copies request parameters into a map for lookup by name, noting in a flag when a size limit was
 * exceeded.
 */
#include "service/Query.h"

namespace service {

Query::Query(const std::vector<std::pair<std::string, std::string>>& params,
             std::string remoteAddress)
    : m_remote(std::move(remoteAddress)) {
    if (params.size() > kMaxParams) m_malformed = true;
    for (const auto& [name, value] : params) {
        // Storing goes on after the flag is set, so callers must ask Malformed before using
        // values.
        if (name.size() > 16 || value.size() > kMaxValueLength) m_malformed = true;
        m_values.emplace(name, value);
    }
}

const std::string& Query::Get(const std::string& name) const {
    // Get returns a reference, so the absent case needs an object that outlives the call.
    static const std::string empty;
    const auto it = m_values.find(name);
    return it == m_values.end() ? empty : it->second;
}

}  // namespace service
