#pragma once
#include <string>

namespace service {

// Keeps a second service process off the same database file: an exclusive
// advisory lock on "<db>.lock", held while the service runs. Admin commands
// do not take it; they share the file through SQLite's own locking.
class InstanceLock {
public:
    explicit InstanceLock(const std::string& dbPath);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    bool Held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

}  // namespace service
