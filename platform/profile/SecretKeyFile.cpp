/*
 * Loads a fixed-size secret key from a file of the current user, making the file when it is
 * missing and the caller allows it. Load drives the rest: it calls Create for a missing file and
 * ReplaceDamaged for one of the wrong size, then reads the key back from the path instead of
 * taking the bytes just generated, so processes that race to create it end up with the same key.
 * FillRandom supplies the key bytes; MachineId stands apart and reads an identifier from the first
 * line of a text file.
 */
#include "platform/profile/SecretKeyFile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/DebugOutput.h"
#include "platform/Paths.h"
#include "platform/profile/ProfileFile.h"

namespace secret_key {
namespace {
std::string Directory(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Reaching the end of the file early counts as failure, so a short file never yields a partly
// filled key.
bool ReadExactly(int fd, uint8_t* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = read(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool WriteExactly(int fd, const uint8_t* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Writes a fresh key under a temporary name and links it into place; when
// another process got there first its key stands.
void Create(const std::string& path) {
    if (!EnsureDirectory(Directory(path))) {
        DebugPrintf("Secret protection: cannot create the directory of %s\n", path.c_str());
        return;
    }
    Key key{};
    // Drawn before any file is made, so a failure here leaves nothing to clean up.
    if (!FillRandom(key.data(), key.size())) {
        DebugPrintf("Secret protection: no random source\n");
        return;
    }
    // A name of its own for every caller, threads of one process included.
    std::string temporary = path + ".tmp.XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0) {
        DebugPrintf("Secret protection: cannot create %s: %s\n", temporary.c_str(),
                    profile_file::ErrorText(errno).c_str());
        explicit_bzero(key.data(), key.size());
        return;
    }
    const bool written = WriteExactly(fd, key.data(), key.size()) && fsync(fd) == 0;
    // explicit_bzero is used because a plain memset of a buffer not read again may be optimised
    // away.
    explicit_bzero(key.data(), key.size());
    close(fd);
    // link publishes the finished file in one step and, unlike rename, fails when the name exists.
    // EEXIST therefore means another caller's key is in place, which is no error; Load reads that
    // one.
    if (written && link(temporary.c_str(), path.c_str()) != 0 && errno != EEXIST)
        DebugPrintf("Secret protection: cannot create %s: %s\n", path.c_str(),
                    profile_file::ErrorText(errno).c_str());
    // Drops only the temporary name; after a successful link the key lives on under path.
    unlink(temporary.c_str());
    const int dir = open(Directory(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
}
// Sets a key file of the wrong size aside and makes a new key in its place,
// under a lock so that two processes finding the same damage replace it
// once. The file is looked at again under the lock: another process may
// have replaced it already.
bool ReplaceDamaged(const std::string& path) {
    profile_file::CWriteLock lock(path);
    if (!lock.Held()) return false;
    struct stat st {};
    // lstat does not follow a symbolic link, in line with O_NOFOLLOW in Load. If another process
    // has already put a key of the right size here, the block is skipped, and the link in Create
    // then finds the name taken and leaves that key alone.
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
        st.st_size != static_cast<off_t>(sizeof(Key))) {
        const std::string aside = profile_file::SetAside(path);
        if (aside.empty()) {
            DebugPrintf("Secret protection: %s is damaged and cannot be set aside: %s\n",
                        path.c_str(), profile_file::ErrorText(errno).c_str());
            return false;
        }
        DebugPrintf(
            "Secret protection: %s was damaged (%lld bytes, not %zu); kept as %s and replaced "
            "by a new key, so secrets stored under the old one no longer read and must be "
            "entered again\n",
            path.c_str(), static_cast<long long>(st.st_size), sizeof(Key), aside.c_str());
    }
    Create(path);
    // True says that a replacement was attempted, not that a key exists; Load learns that by
    // opening the path again.
    return true;
}

// Only a regular file owned by the effective user counts as damaged and may be moved aside.
// Anything else of the wrong kind is left where it is and refused by Load.
bool IsDamagedKeyFile(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
           st.st_size != static_cast<off_t>(sizeof(Key));
}
}  // namespace

bool FillRandom(uint8_t* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        // With flags 0 the call waits until the kernel's random source is initialised. It may
        // return fewer bytes than asked, hence the loop; after false the buffer may be partly
        // filled.
        const ssize_t n = getrandom(data + done, size - done, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::optional<Key> Load(const std::string& path, bool create) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 && errno == ENOENT && create) {
        Create(path);
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    }
    if (fd < 0) {
        // A missing key is an ordinary state when create is false, so it is not logged.
        if (errno != ENOENT)
            DebugPrintf("Secret protection: cannot open %s: %s\n", path.c_str(),
                        profile_file::ErrorText(errno).c_str());
        return std::nullopt;
    }
    struct stat st {};
    if (fstat(fd, &st) == 0 && IsDamagedKeyFile(st)) {
        close(fd);
        if (!create) {
            DebugPrintf(
                "Secret protection: %s is damaged (%lld bytes, not %zu); secrets stored under it "
                "do not read, and a new key replaces it when a secret is next stored\n",
                path.c_str(), static_cast<long long>(st.st_size), sizeof(Key));
            return std::nullopt;
        }
        if (!ReplaceDamaged(path)) return std::nullopt;
        // Passing false limits the recursion to one level: if the new file is damaged too, the
        // call ends with nullopt and does not replace it again.
        return Load(path, false);
    }
    // Every condition must hold before a byte is read; a file of another owner is refused even
    // when its size is right.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
        st.st_size != static_cast<off_t>(sizeof(Key))) {
        DebugPrintf("Secret protection: %s is not this user's key file; not used\n", path.c_str());
        close(fd);
        return std::nullopt;
    }
    // Tests the group and other bits: 0644 & 077 is 044, so the file is narrowed, while 0600 & 077
    // is 0 and is left alone.
    if ((st.st_mode & 077) != 0) {
        if (fchmod(fd, 0600) == 0)
            DebugPrintf("Secret protection: narrowed the permissions of %s to 0600\n",
                        path.c_str());
    }
    Key key{};
    const bool read = ReadExactly(fd, key.data(), key.size());
    close(fd);
    if (!read) {
        explicit_bzero(key.data(), key.size());
        DebugPrintf("Secret protection: cannot read %s\n", path.c_str());
        return std::nullopt;
    }
    return key;
}

std::optional<std::string> MachineId(const std::string& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::string id;
    std::getline(in, id);
    // Trims the end only: "abc \r" becomes "abc", and a line of nothing but blanks counts as no
    // identifier.
    while (!id.empty() && (id.back() == ' ' || id.back() == '\t' || id.back() == '\r'))
        id.pop_back();
    if (id.empty()) return std::nullopt;
    return id;
}

}  // namespace secret_key
