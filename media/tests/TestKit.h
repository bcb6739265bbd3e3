#pragma once
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "media/G711.h"
#include "testkit/TestFiles.h"

// Helpers of the media tests that compare played sound with what was sent.
namespace testkit {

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
