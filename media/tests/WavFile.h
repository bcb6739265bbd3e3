#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Minimal 8000 Hz mono 16-bit WAV reading and writing for the tests' signals.
namespace wavfile {

inline void Put32(std::ofstream& f, uint32_t v) { f.write(reinterpret_cast<char*>(&v), 4); }
inline void Put16(std::ofstream& f, uint16_t v) { f.write(reinterpret_cast<char*>(&v), 2); }

inline void Write(const std::string& path, const std::vector<int16_t>& samples) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    uint32_t bytes = static_cast<uint32_t>(samples.size() * 2);
    f.write("RIFF", 4);
    Put32(f, 36 + bytes);
    f.write("WAVEfmt ", 8);
    Put32(f, 16);
    Put16(f, 1);
    Put16(f, 1);
    Put32(f, 8000);
    Put32(f, 16000);
    Put16(f, 2);
    Put16(f, 16);
    f.write("data", 4);
    Put32(f, bytes);
    f.write(reinterpret_cast<const char*>(samples.data()), bytes);
}

// The bytes of the data chunk; empty when the file is missing or odd.
inline std::vector<uint8_t> ReadData(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::vector<char> all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    size_t pos = 12;
    while (pos + 8 <= all.size()) {
        uint32_t size;
        std::memcpy(&size, &all[pos + 4], 4);
        if (std::memcmp(&all[pos], "data", 4) == 0) {
            size_t n = std::min<size_t>(size, all.size() - pos - 8);
            return std::vector<uint8_t>(all.begin() + long(pos) + 8,
                                        all.begin() + long(pos + 8 + n));
        }
        pos += 8 + size + (size & 1);
    }
    return {};
}

// The 16-bit samples of the data chunk.
inline std::vector<int16_t> Read(const std::string& path) {
    auto bytes = ReadData(path);
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// A rising tone under pseudo-random noise: no two 20 ms blocks alike, so an
// alignment found is the only one.
inline std::vector<int16_t> Signal(int seconds, double f0, double f1, uint32_t seed) {
    std::vector<int16_t> s(static_cast<size_t>(seconds) * 8000);
    double phase = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        double f = f0 + (f1 - f0) * static_cast<double>(i) / static_cast<double>(s.size());
        phase += 2 * M_PI * f / 8000;
        seed = seed * 1664525u + 1013904223u;
        double noise = static_cast<double>(static_cast<int32_t>(seed) >> 20);  // about +-2048
        s[i] = static_cast<int16_t>(12000 * std::sin(phase) + noise);
    }
    return s;
}

}  // namespace wavfile
