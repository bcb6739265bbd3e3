#pragma once
#include <optional>
#include <string>

// File handling beneath the profile store: whole-file reads, the advisory
// lock that orders writers, atomic replacement and setting a bad file aside.
namespace profile_file {

// Far above any real profile; a larger file is taken for damage.
constexpr size_t kLargestText = size_t{16} * 1024 * 1024;

// The file's bytes (of a file larger than kLargestText, a little more than
// kLargestText of them); "" for a file that does not exist; nullopt (and a
// debug line) when it exists but cannot be read.
std::optional<std::string> ReadWhole(const std::string& path);

// Replaces the file by a temporary one written beside it, flushed to disk
// and renamed over it; the directory is flushed too. A file that exists
// keeps its permission bits, a new one gets 0600; a symbolic link stays,
// the file it names is replaced. False (and a debug line,
// the old file untouched) on any failure, with the reason in *why.
bool ReplaceAtomically(const std::string& path, const std::string& text,
                       std::string* why = nullptr);

// The text of an errno value; safe on any thread, unlike strerror.
std::string ErrorText(int error);

// Renames the file to "<path>.corrupt-<UTC time>" (with "-N" added while that
// name is taken); the new name, or "" when the rename failed.
std::string SetAside(const std::string& path);

// Writes text (the damaged file as read) to a new file of that name, 0600
// and flushed to disk, leaving the file itself in place; the copy's name, or
// "" when it could not be written.
std::string KeepCopyAside(const std::string& path, const std::string& text);

// An exclusive flock on "<path>.lock", held for the object's lifetime. Locks
// of two objects exclude each other in one process as across processes.
class CWriteLock {
public:
    explicit CWriteLock(const std::string& path);
    ~CWriteLock();
    CWriteLock(const CWriteLock&) = delete;
    CWriteLock& operator=(const CWriteLock&) = delete;
    bool Held() const { return m_fd >= 0; }
    // Why the lock is not held ("" when it is).
    const std::string& Error() const { return m_error; }

private:
    int m_fd = -1;
    std::string m_error;
};

}  // namespace profile_file
