#include "service/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <stdexcept>

#include "service/DatabaseFiles.h"

namespace service {

InstanceLock::InstanceLock(const std::string& dbPath) {
    // Keyed by the real path: a second service through a link finds the lock.
    std::string path;
    try {
        path = RealDatabasePath(dbPath) + ".lock";
    } catch (const std::exception&) {
        return;
    }
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    RestrictToOwner(fd);
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return;
    }
    m_fd = fd;
}

InstanceLock::~InstanceLock() {
    if (m_fd >= 0) close(m_fd);
}

}  // namespace service
