/*
 * Keeps the STUN server names in order of preference, with the latest one added at the front.
 * Names are stored normalized, so different spellings share one entry, and Contains expects its
 * argument in that form. One lock guards the list, and readers get copies.
 */
#include "natdiscovery/detection/StunServerList.h"

#include <algorithm>
#include <cctype>

std::string CStunServerList::Normalize(const std::string& name) {
    std::string out;
    for (unsigned char c : name) {
        // Blanks are dropped anywhere in the name, not just at its ends.
        if (c == ' ' || c == '\t') continue;
        out += static_cast<char>(std::tolower(c));
        if (out.size() >= 100) break;
    }
    return out;
}

void CStunServerList::AddToFront(const std::string& name) {
    std::string entry = Normalize(name);
    if (entry.size() > 99) entry.resize(99);
    std::lock_guard g(m_lock);
    auto it = std::find(m_names.begin(), m_names.end(), entry);
    // In an empty list begin equals end, so the second test is needed for the first name to be
    // inserted.
    if (it == m_names.begin() && it != m_names.end()) return;
    if (it != m_names.end()) m_names.erase(it);
    m_names.insert(m_names.begin(), entry);
}

std::string CStunServerList::FirstOr(const std::string& fallback) const {
    std::lock_guard g(m_lock);
    return m_names.empty() ? fallback : m_names.front();
}

std::vector<std::string> CStunServerList::Snapshot() const {
    std::lock_guard g(m_lock);
    return m_names;
}

bool CStunServerList::Contains(const std::string& normalizedName) const {
    std::lock_guard g(m_lock);
    return std::find(m_names.begin(), m_names.end(), normalizedName) != m_names.end();
}

bool CStunServerList::Empty() const {
    std::lock_guard g(m_lock);
    return m_names.empty();
}
