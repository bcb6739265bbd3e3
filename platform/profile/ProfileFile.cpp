/*
 * Reads a profile file whole, replaces it without a half-written state ever showing under its
 * name, and moves or copies a damaged one aside. A replacement goes through a temporary file whose
 * name is fixed for each path, so a caller must hold a CWriteLock on that path from its read to
 * its replacement. SetAside and KeepCopyAside share one naming loop and differ only in how they
 * claim a name, reporting the outcome to it through errno.
 */
#include "platform/profile/ProfileFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>

#include "platform/DebugOutput.h"
#include "platform/Paths.h"

namespace profile_file {
namespace {

// Splits at the last slash: "/a/b.ini" gives "/a", "/b.ini" gives "/", and a bare "b.ini" gives
// ".", so the result can always be opened as a directory.
std::string Directory(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// write may take fewer bytes than asked, so the loop goes on from where the last call stopped. An
// empty text succeeds without a call.
bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Says why a write failed, on the debug output and to the caller.
bool Failed(std::string* why, const std::string& text) {
    DebugPrintf("Profile: %s\n", text.c_str());
    if (why) *why = text;
    return false;
}

// A rename or a new link lives in the directory, not in the file, so it needs a flush of its own
// to outlast a power loss. Failure is ignored, because by then the change itself has been made.
void SyncDirectory(const std::string& dir) {
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}
}  // namespace

std::string ErrorText(int error) {
    char buffer[256];
    return strerror_r(error, buffer, sizeof buffer);  // the GNU form returns the text
}

std::optional<std::string> ReadWhole(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A missing file counts as an empty profile, which lets the first write start from an
        // empty document. Other failures must stay distinct from this, or a writer would replace
        // content it never saw.
        if (errno == ENOENT || errno == ENOTDIR) return std::string();
        DebugPrintf("Profile: cannot open %s: %s\n", path.c_str(), ErrorText(errno).c_str());
        return std::nullopt;
    }
    struct stat st {};
    // Asks the open descriptor, not the path, so the file checked is the file read even if the
    // name is replaced meanwhile.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        DebugPrintf("Profile: %s is not a regular file\n", path.c_str());
        close(fd);
        return std::nullopt;
    }
    std::string text;
    char buffer[16384];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            DebugPrintf("Profile: cannot read %s: %s\n", path.c_str(), ErrorText(errno).c_str());
            close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<size_t>(n));
        // The test follows the append, so the text can pass the limit of 16777216 bytes by at most
        // one buffer, 16384 bytes. Callers recognise an oversized file by size() > kLargestText.
        if (text.size() > kLargestText) break;  // enough to know it is too large
    }
    close(fd);
    return text;
}

bool ReplaceAtomically(const std::string& givenPath, const std::string& text, std::string* why) {
    // A profile kept elsewhere through a symbolic link stays a link: the
    // file it names is the one replaced.
    std::string path = givenPath;
    struct stat link {};
    if (lstat(givenPath.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        char* target = realpath(givenPath.c_str(), nullptr);
        // A link whose target is missing is refused; the target is not created.
        if (!target) return Failed(why, givenPath + " links to nothing: " + ErrorText(errno));
        path = target;
        std::free(target);
    }
    // Taken from the resolved path, so the temporary file lies beside the real target. rename
    // cannot cross file systems.
    const std::string dir = Directory(path);
    if (!EnsureDirectory(dir)) return Failed(why, "cannot create the directory " + dir);
    mode_t mode = 0600;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;

    // Writers hold the lock, so one temporary name per file is enough; a
    // writer killed half-way leaves only this file behind.
    const std::string temporary = path + ".tmp";
    const int fd =
        open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return Failed(why, "cannot create " + temporary + ": " + ErrorText(errno));
    // The order matters: content and mode are both set before fsync, and fsync comes before the
    // rename, so the final name never points at data not yet on disk. fchmod is needed because
    // open applies the umask and O_TRUNC keeps the mode of a leftover temporary file.
    const bool written = WriteAll(fd, text) && fchmod(fd, mode) == 0 && fsync(fd) == 0;
    const int savedErrno = errno;
    if (close(fd) != 0 || !written) {
        unlink(temporary.c_str());
        return Failed(why, "cannot write " + temporary + ": " + ErrorText(savedErrno));
    }
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        // Saved first, since unlink may overwrite errno.
        const int renameErrno = errno;
        unlink(temporary.c_str());
        return Failed(why, "cannot replace " + path + ": " + ErrorText(renameErrno));
    }
    SyncDirectory(dir);
    return true;
}

namespace {
// "<path>.corrupt-<UTC time>", then with "-1", "-2", ... while taken: tries
// each with place(candidate) until one is placed (true) or place fails for
// another reason than the name being taken (errno other than EEXIST).
std::string PlaceAside(const std::string& path,
                       const std::function<bool(const std::string&)>& place) {
    char stamp[32] = {};
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    const std::string base = path + ".corrupt-" + stamp;
    // The stamp counts whole seconds, so two copies made in the same second collide; the second
    // gets "-1", and the last name tried ends in "-999".
    for (int n = 0; n < 1000; ++n) {
        std::string candidate = n == 0 ? base : base + "-" + std::to_string(n);
        if (place(candidate)) {
            SyncDirectory(Directory(path));
            return candidate;
        }
        // Relies on place leaving errno as its failing call set it; EEXIST alone means the next
        // name is worth trying.
        if (errno != EEXIST) break;
    }
    return "";
}
}  // namespace

std::string SetAside(const std::string& path) {
    return PlaceAside(path, [&path](const std::string& candidate) {
        // Never replaces an older copy kept aside under the same name.
        int rc = renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE);
        if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {  // file systems without it
            // link also fails with EEXIST on a taken name, so this two-step move keeps the rule
            // that no older copy is replaced.
            rc = link(path.c_str(), candidate.c_str());
            if (rc == 0 && unlink(path.c_str()) != 0) {
                unlink(candidate.c_str());
                // Any value but EEXIST ends the search in PlaceAside.
                errno = EIO;
                return false;
            }
        }
        return rc == 0;
    });
}

std::string KeepCopyAside(const std::string& path, const std::string& text) {
    return PlaceAside(path, [&text](const std::string& candidate) {
        // O_EXCL makes a taken name fail with EEXIST, which sends PlaceAside on to the next one.
        const int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        const bool written = WriteAll(fd, text) && fsync(fd) == 0;
        const int savedErrno = errno;
        close(fd);
        if (!written) {
            unlink(candidate.c_str());
            // EEXIST here would be misread as a taken name, so it is turned into another error.
            errno = savedErrno == EEXIST ? EIO : savedErrno;
        }
        return written;
    });
}

CWriteLock::CWriteLock(const std::string& path) {
    const std::string dir = Directory(path);
    if (!EnsureDirectory(dir)) {
        Failed(&m_error, "cannot create the directory " + dir);
        return;
    }
    // The lock has a file of its own because the profile is replaced by rename: a lock on the
    // profile itself would stay with the old file while the next writer locked the new one.
    const std::string lockPath = path + ".lock";
    m_fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_fd < 0) {
        Failed(&m_error, "cannot open the lock " + lockPath + ": " + ErrorText(errno));
        return;
    }
    int rc;
    do {
        // Waits without a time limit until the other holder lets go; a signal only restarts the
        // wait.
        rc = flock(m_fd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        Failed(&m_error, "cannot lock " + lockPath + ": " + ErrorText(errno));
        close(m_fd);
        // Makes Held() false and keeps the destructor from closing the descriptor again.
        m_fd = -1;
    }
}

CWriteLock::~CWriteLock() {
    if (m_fd >= 0) close(m_fd);  // closing the only descriptor releases the lock
}

}  // namespace profile_file
