/*
 * Gives a test a uniquely named directory for as long as the object lives, with static helpers to
 * read and write whole files. Paths from Path and File are good only until the destructor removes
 * the tree. Copying is deleted because two owners would remove the same tree.
 */
#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// A fresh directory for one test, removed with everything in it afterwards.
class TempDirectory {
public:
    TempDirectory() {
        const char* base = std::getenv("TOVIRA_BINARY_DIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/profile-test-XXXXXX";
        // mkdtemp replaces the X's in place, hence the writable string. On failure m_path stays
        // empty and the destructor removes nothing.
        if (char* made = mkdtemp(pattern.data())) m_path = made;
    }
    ~TempDirectory() {
        // With an error_code, a file system error is not thrown out of the destructor.
        std::error_code ignored;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
    }
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;

    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

    static std::string Contents(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    static void Put(const std::string& path, const std::string& text) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }

private:
    std::string m_path;
};
