#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/audio/WavReader.h"

// The checkout, as CTest tells it (the current folder when run by hand).
inline std::string SourceDir() {
    const char* dir = std::getenv("TOVIRA_SOURCE_DIR");
    return dir ? dir : ".";
}

// A scratch folder per test and small helpers for sample files.
class AudioFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tovira-audio.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    std::string PathOf(const std::string& name) const { return (m_dir / name).string(); }

    static std::vector<int16_t> Ramp(size_t n, int16_t start = 0) {
        // Every sample different from its neighbours, so a shifted, lost or
        // repeated block cannot compare equal.
        std::vector<int16_t> s(n);
        for (size_t i = 0; i < n; ++i)
            s[i] = static_cast<int16_t>(start + static_cast<int16_t>(i * 7 + 1));
        return s;
    }

    // A plain 44-byte-header WAV with the given format fields and samples.
    static std::string WavBytes(const std::vector<int16_t>& samples, uint32_t rate = 8000,
                                uint16_t channels = 1, uint16_t bits = 16, uint16_t format = 1) {
        std::string b;
        auto u16 = [&](uint16_t v) { b += char(v & 0xFF), b += char(v >> 8); };
        auto u32 = [&](uint32_t v) {
            for (int i = 0; i < 4; ++i) b += char((v >> (8 * i)) & 0xFF);
        };
        uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
        b += "RIFF";
        u32(36 + dataBytes);
        b += "WAVEfmt ";
        u32(16);
        u16(format);
        u16(channels);
        u32(rate);
        u32(rate * channels * bits / 8);
        u16(static_cast<uint16_t>(channels * bits / 8));
        u16(bits);
        b += "data";
        u32(dataBytes);
        for (int16_t s : samples) u16(static_cast<uint16_t>(s));
        return b;
    }

    void WriteFile(const std::string& path, const std::string& bytes) const {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    static std::string ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static std::vector<int16_t> LoadSamples(const std::string& path) {
        audio::CWavReader reader;
        EXPECT_TRUE(reader.Load(path)) << reader.Error();
        return reader.Samples();
    }

    std::filesystem::path m_dir;
};
