// The PortAudio backend on real sound devices: a private PulseAudio server
// with a null sink (tools/pulse-null), reached the way a desktop reaches
// it, through ALSA's default device.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio/AudioDevice.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using audio::kBlockSamples;

namespace {
// ALSA loads its plugins while PortAudio probes the devices and unloads
// them again, and some keep a few bytes in their globals for good: once
// unloaded, the leak checker sees those bytes as lost. Pinned in memory,
// they stay reachable.
const bool kPluginsPinned = [] {
    std::error_code ignored;
    for (const auto& entry :
         std::filesystem::directory_iterator("/usr/lib/x86_64-linux-gnu/alsa-lib", ignored)) {
        if (entry.path().extension() == ".so")
            dlopen(entry.path().c_str(), RTLD_NOW | RTLD_NODELETE);
    }
    return true;
}();

std::string RunTool(const std::string& command, int* status) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    *status = pclose(p);
    return out;
}

// The checkout, as CTest tells it (the current folder when run by hand).
std::string SourceDir() {
    const char* dir = std::getenv("TOVIRA_SOURCE_DIR");
    return dir ? dir : ".";
}

std::string PulseNull() { return SourceDir() + "/tools/pulse-null"; }

// A 1 kHz tone, block by block, without a jump between blocks.
class CTone {
public:
    void Next(int16_t* out) {
        for (int i = 0; i < kBlockSamples; ++i, ++m_n) {
            out[i] =
                static_cast<int16_t>(8000 * std::sin(2 * M_PI * 1000.0 * m_n / audio::kSampleRate));
        }
    }

private:
    long m_n = 0;
};

double Rms(const std::vector<int16_t>& s, size_t from) {
    double sum = 0;
    for (size_t i = from; i < s.size(); ++i) sum += double(s[i]) * s[i];
    return s.size() > from ? std::sqrt(sum / double(s.size() - from)) : 0;
}
}  // namespace

class PortAudioOnPulse : public ::testing::Test {
protected:
    void SetUp() override {
        int status = -1;
        std::string env =
            RunTool("PULSE_NULL_LIFETIME=120 PULSE_NULL_OWNER=" + std::to_string(getpid()) + " " +
                        PulseNull() + " start 2>&1",
                    &status);
        ASSERT_EQ(status, 0) << env;
        size_t pos = 0;
        while (pos < env.size()) {
            size_t end = env.find('\n', pos);
            std::string line = env.substr(pos, end - pos);
            pos = end == std::string::npos ? env.size() : end + 1;
            if (line.rfind("export ", 0) != 0) continue;
            size_t eq = line.find('=');
            std::string name = line.substr(7, eq - 7), value = line.substr(eq + 1);
            setenv(name.c_str(), value.c_str(), 1);
            if (name == "TOVIRA_PULSE_DIR") m_dir = value;
        }
        ASSERT_FALSE(m_dir.empty()) << env;
        setenv("TOVIRA_AUDIO", "portaudio", 1);
    }
    void TearDown() override {
        if (m_dir.empty()) return;
        int status = -1;
        RunTool(PulseNull() + " stop '" + m_dir + "' 2>&1", &status);
    }
    std::string m_dir;
};

TEST_F(PortAudioOnPulse, PlaysToTheDefaultDeviceAndRecordsItBack) {
    auto inputs = audio::InputDeviceNames();
    auto outputs = audio::OutputDeviceNames();
    EXPECT_FALSE(inputs.empty());
    EXPECT_FALSE(outputs.empty());
    const audio::DeviceList playing = audio::OutputDevices();
    ASSERT_EQ(playing.devices.size(), outputs.size());
    ASSERT_TRUE(playing.defaultDevice) << "the private server's sink is the default";
    EXPECT_GT(playing.defaultDevice->channels, 0);

    auto out = audio::CreateOutput();
    auto in = audio::CreateInput();
    CTone tone;
    std::atomic<int> played{0}, refused{0};
    std::atomic<bool> feeding{true};
    int16_t block[kBlockSamples];
    std::mutex toneLock;
    auto writeNext = [&] {
        std::lock_guard g(toneLock);
        tone.Next(block);
        if (!out->Write(block, kBlockSamples)) ++refused;
    };
    ASSERT_TRUE(out->Open([&] {
        ++played;
        if (feeding) writeNext();  // keep the queue as full as it started
    })) << out->LastError();
    for (int i = 0; i < 6; ++i) writeNext();

    std::vector<int16_t> captured;
    captured.reserve(400 * kBlockSamples);
    std::atomic<int> blocks{0};
    std::atomic<bool> wrongCount{false};
    ASSERT_TRUE(in->Open([&](const int16_t* s, int n) {
        if (n != kBlockSamples) wrongCount = true;
        if (blocks < 400) captured.insert(captured.end(), s, s + n);
        ++blocks;
    })) << in->LastError();
    ASSERT_TRUE(in->Start()) << in->LastError();
    std::this_thread::sleep_for(6s);

    feeding = false;
    auto closing = Clock::now();
    in->Close();
    out->Close();
    EXPECT_LT(Clock::now() - closing, 2s);
    int capturedBlocks = blocks, playedBlocks = played;
    std::printf("6 s on the null sink: %d blocks captured, %d played\n", capturedBlocks,
                playedBlocks);
    EXPECT_EQ(in->LastError(), "");
    EXPECT_EQ(out->LastError(), "");
    EXPECT_EQ(refused, 0);
    EXPECT_FALSE(wrongCount);
    // Both directions run at 50 blocks a second from the start, give or
    // take the device's first fill.
    EXPECT_GE(capturedBlocks, 270);
    EXPECT_LE(capturedBlocks, 310);
    EXPECT_GE(playedBlocks, 270);
    EXPECT_LE(playedBlocks, 320);
    // The recording device is the sink's monitor: the tone played comes back.
    ASSERT_GT(captured.size(), 100u * kBlockSamples);
    EXPECT_GT(Rms(captured, captured.size() - 50 * kBlockSamples), 3000.0);
}

TEST_F(PortAudioOnPulse, ThreadsShareOneLibraryThatEndsAndStartsAgain) {
    auto expected = audio::OutputDeviceNames();
    ASSERT_FALSE(expected.empty());
    auto out = audio::CreateOutput();
    ASSERT_TRUE(out->Open([] {})) << out->LastError();
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 3; ++i) {
                if (audio::OutputDeviceNames() != expected) ++mismatches;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(mismatches, 0);
    out->Close();
    // The last user ended the library; a new one starts it again.
    auto again = audio::CreateInput();
    std::atomic<int> blocks{0};
    ASSERT_TRUE(again->Open([&](const int16_t*, int) { ++blocks; })) << again->LastError();
    ASSERT_TRUE(again->Start()) << again->LastError();
    auto end = Clock::now() + 5s;
    while (blocks < 5 && Clock::now() < end) std::this_thread::sleep_for(20ms);
    again->Close();
    EXPECT_GE(blocks, 5);
}

TEST(PortAudioWithoutDevices, OpenFailsWithTheReason) {
    // Sound cards of the machine would be found whatever the configuration.
    if (std::filesystem::exists("/dev/snd")) GTEST_SKIP() << "this machine has sound hardware";
    // An ALSA default device on a card that does not exist, and no sound
    // server. (An empty configuration would trip an assertion in PortAudio.)
    std::string config =
        (std::filesystem::temp_directory_path() / "tovira-no-devices.conf").string();
    std::ofstream(config) << "pcm.!default { type hw card 99 }\nctl.!default { type hw card 99 }\n";
    setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
    setenv("PULSE_SERVER", "unix:/nonexistent/native", 1);
    setenv("TOVIRA_AUDIO", "portaudio", 1);

    EXPECT_TRUE(audio::InputDeviceNames().empty());
    auto in = audio::CreateInput();
    auto out = audio::CreateOutput();
    EXPECT_FALSE(in->Open([](const int16_t*, int) {}));
    EXPECT_NE(in->LastError().find("no default recording device"), std::string::npos)
        << in->LastError();
    EXPECT_FALSE(in->Start());
    in->Stop();
    in->Close();
    EXPECT_FALSE(out->Open([] {}));
    EXPECT_NE(out->LastError().find("no default playing device"), std::string::npos)
        << out->LastError();
    int16_t block[kBlockSamples] = {};
    EXPECT_FALSE(out->Write(block, kBlockSamples));
    out->Close();
    std::filesystem::remove(config);
}
