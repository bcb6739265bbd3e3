#pragma once
#include <mutex>
#include <string>
#include <vector>

// The engine's STUN server names, newest first. Names are stored lower-case
// without blanks, each up to 99 characters.
class CStunServerList {
public:
    // Puts name at the front (moving it there when already listed).
    void AddToFront(const std::string& name);
    // The first name, or fallback when the list is empty.
    std::string FirstOr(const std::string& fallback) const;
    std::vector<std::string> Snapshot() const;
    bool Contains(const std::string& normalizedName) const;
    bool Empty() const;

    // Blanks removed, lower-cased.
    static std::string Normalize(const std::string& name);

private:
    mutable std::mutex m_lock;
    std::vector<std::string> m_names;  // front = newest
};
