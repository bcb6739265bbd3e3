/*
 * Works out where the program's files live from the environment and /proc, and creates directories
 * on request. Of the directory getters, only UserDataDirectory creates its result, and it returns
 * the path even if that fails.
 */
#include "platform/Paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {
std::string Home() {
    const char* h = std::getenv("HOME");
    return h && *h ? h : "/tmp";
}

std::string XdgDir(const char* variable, const char* fallback) {
    const char* v = std::getenv(variable);
    // A relative value is ignored, as the XDG specification asks.
    if (v && *v == '/') return v;
    return Home() + fallback;
}
}  // namespace

std::string JoinPath(const std::string& path, const std::string& name) {
    if (path.empty()) return name;
    if (path.back() == '/') return path + name;
    return path + "/" + name;
}

// Makes parents first by recursion: for /a/b/c with only /a present, /a/b is made, then /a/b/c.
// EEXIST covers another process creating the directory after the stat.
bool EnsureDirectory(const std::string& path) {
    if (path.empty()) return false;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    const auto slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !EnsureDirectory(path.substr(0, slash)))
        return false;
    return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

std::string ProgramDirectory() {
    char buffer[PATH_MAX] = {};
    // readlink adds no terminating zero, so the string is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return ".";
    std::string exe(buffer, static_cast<size_t>(n));
    const auto slash = exe.find_last_of('/');
    return slash == std::string::npos ? "." : exe.substr(0, slash);
}

std::string UserDataDirectory() {
    const std::string dir = JoinPath(XdgDir("XDG_DATA_HOME", "/.local/share"), "Tovira");
    EnsureDirectory(dir);
    return dir;
}

std::string UserConfigDirectory() { return JoinPath(XdgDir("XDG_CONFIG_HOME", "/.config"), "QMT"); }

std::string MachineConfigDirectory() { return "/etc/xdg/QMT"; }
