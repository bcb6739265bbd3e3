/*
 * Settles where a database file really is and limits it to its owner. RealDatabasePath yields an
 * absolute path with links resolved, even for a file not yet created; RestrictDatabaseFiles
 * creates the file if needed and tightens its permissions.
 */
#include "service/DatabaseFiles.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

namespace service {

std::string RealDatabasePath(const std::string& path) {
    if (path.empty()) throw std::runtime_error("no database path");
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved)) return resolved;
    struct stat st {};
    // Something exists under this name although it could not be resolved, so it must not pass for
    // a new file.
    if (lstat(path.c_str(), &st) == 0)
        throw std::runtime_error("cannot resolve the database path " + path +
                                 " (a link to nothing?)");
    const auto slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        throw std::runtime_error("bad database path " + path);
    if (!realpath(folder.c_str(), resolved))
        throw std::runtime_error("no folder for the database path " + path);
    const std::string base = resolved;
    // For a missing "data/x.db" under /srv this gives "/srv/data/x.db"; the root case avoids
    // "//x.db".
    return (base == "/" ? base : base + "/") + name;
}

bool RestrictToOwner(int fd) { return fchmod(fd, S_IRUSR | S_IWUSR) == 0; }

// Closing a descriptor drops the process's POSIX locks on that file, so call this before SQLite
// opens the database here. Existing content is kept.
void RestrictDatabaseFiles(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) throw std::runtime_error("cannot open or create " + path);
    const bool ok = RestrictToOwner(fd);
    close(fd);
    if (!ok) throw std::runtime_error("cannot make " + path + " private");
    for (const char* suffix : {"-wal", "-shm"}) {
        const int side = open((path + suffix).c_str(), O_RDWR | O_CLOEXEC);
        // The side files exist only at times, so a missing one is skipped.
        if (side < 0) continue;
        RestrictToOwner(side);
        close(side);
    }
}

}  // namespace service
