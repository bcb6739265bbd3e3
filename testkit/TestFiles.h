#pragma once
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

// Files of tests that keep what they wrote for a look afterwards (a folder
// per test and process under the build tree); TempDirectory is the kind
// that cleans up after itself.
namespace testkit {

// A fresh folder under the build tree for one test's files.
inline std::string TestDir(const std::string& name) {
    const char* bin = std::getenv("TOVIRA_BINARY_DIR");
    std::string dir =
        std::string(bin ? bin : "/tmp") + "/test-" + name + "-" + std::to_string(getpid());
    std::string cmd = "rm -rf '" + dir + "' && mkdir -p '" + dir + "'";
    return std::system(cmd.c_str()) == 0 ? dir : std::string();
}

inline void RemoveDir(const std::string& dir) {
    std::string cmd = "rm -rf '" + dir + "'";
    if (std::system(cmd.c_str()) != 0) {
        // Left for the next run to clear.
    }
}

inline std::string ReadText(const std::string& path) {
    std::ifstream f(path);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::trunc) << text;
}

inline std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
    for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) {
        s.replace(p, from.size(), to);
    }
    return s;
}

}  // namespace testkit
