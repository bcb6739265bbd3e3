#pragma once
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "media/G711.h"

// Helpers of the media tests that compare played sound with what was sent.
namespace testkit {

// A fresh folder under the build tree for one test's files.
inline std::string TestDir(const std::string& name) {
    const char* bin = std::getenv("TOVIRA_BINARY_DIR");
    std::string dir =
        std::string(bin ? bin : "/tmp") + "/media-" + name + "-" + std::to_string(getpid());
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

inline std::vector<int16_t> RoundTrip(const std::vector<int16_t>& in) {
    std::vector<uint8_t> codes(in.size());
    std::vector<int16_t> out(in.size());
    EncodeULaw(in.data(), codes.data(), static_cast<int>(in.size()));
    DecodeULaw(codes.data(), out.data(), static_cast<int>(in.size()));
    return out;
}

inline std::vector<int16_t> Decoded(const std::vector<uint8_t>& codes) {
    std::vector<int16_t> out(codes.size());
    DecodeULaw(codes.data(), out.data(), static_cast<int>(codes.size()));
    return out;
}

// Where the first block of played starts within expected, or -1.
inline long Align(const std::vector<int16_t>& expected, const std::vector<int16_t>& played,
                  size_t step = 1) {
    if (played.size() < 160) return -1;
    for (size_t k = 0; k + 160 <= expected.size(); k += step) {
        if (std::equal(played.begin(), played.begin() + 160, expected.begin() + long(k))) {
            return long(k);
        }
    }
    return -1;
}

// Samples of played that differ from expected read from offset on (past
// expected's end the sender sent silence); *firstAt is the first of them.
inline size_t Differences(const std::vector<int16_t>& expected, const std::vector<int16_t>& played,
                          size_t offset, size_t* firstAt) {
    size_t diffs = 0;
    *firstAt = played.size();
    for (size_t i = 0; i < played.size(); ++i) {
        int16_t want = offset + i < expected.size() ? expected[offset + i] : 0;
        if (played[i] != want) {
            if (diffs == 0) *firstAt = i;
            ++diffs;
        }
    }
    return diffs;
}

}  // namespace testkit
