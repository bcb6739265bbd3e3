#include <mutex>

#include "media/tests/SpokenCallFixture.h"

using namespace std::chrono_literals;

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MEDIA_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
// PulseAudio's client libraries are not built for the thread sanitizer: its
// own locking shows as races. Our threads are checked by the other media
// test programs; here only what the sound libraries do is left out.
extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_suppressions() {
    return "race:libpulse.so.0\n"
           "race:libasound_module_pcm_pulse.so\n"
           "race:libpulsecommon-16.1.so\n"
           "race:libasound.so.2\n"
           "race:libportaudio.so.2\n";
}
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(MEDIA_TEST_ASAN)
// ALSA's PulseAudio plugin, which PortAudio loads and unloads, leaves a few
// allocations behind that can no longer be named once it is unloaded; leak
// checks belong to the other media test programs.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
    return "detect_leaks=0";
}
#endif

// The same call through PortAudio on its default devices, which a private
// PulseAudio with a null sink provides: 10 s without a device error.
TEST_F(SpokenCall, RunsOnARealAudioStackWithoutDeviceErrors) {
    std::string dir = testkit::TestDir("pulse");
    ASSERT_FALSE(dir.empty());
    std::string source = std::getenv("TOVIRA_SOURCE_DIR") ? std::getenv("TOVIRA_SOURCE_DIR") : ".";
    // The server ends with this test process, or after two minutes, even if
    // the test does not get to stop it.
    struct CServerStop {
        std::string command;
        ~CServerStop() {
            if (!command.empty()) Shell(command);
            unsetenv("PULSE_SERVER");
        }
    } serverStop{"'" + source + "/tools/pulse-null' stop '" + dir + "/pulse' 2>/dev/null"};
    std::string env;
    {
        std::string start = "PULSE_NULL_LIFETIME=120 PULSE_NULL_OWNER=" + std::to_string(getpid()) +
                            " '" + source + "/tools/pulse-null' start '" + dir + "/pulse'";
        FILE* p = popen(start.c_str(), "r");
        ASSERT_NE(p, nullptr);
        char line[512];
        while (fgets(line, sizeof line, p)) env += line;
        ASSERT_EQ(pclose(p), 0) << env;
    }
    // "export NAME=VALUE" lines, set before PortAudio first looks.
    for (size_t at = env.find("export "); at != std::string::npos;
         at = env.find("export ", at + 1)) {
        std::string assignment = env.substr(at + 7, env.find('\n', at) - at - 7);
        size_t eq = assignment.find('=');
        setenv(assignment.substr(0, eq).c_str(), assignment.substr(eq + 1).c_str(), 1);
    }
    std::string trace;
    std::mutex traceLock;
    SetDebugCapture([&](const std::string& t) {
        std::lock_guard lock(traceLock);
        trace += t;
    });
    {
        CMediaOnDevices mediaA("portaudio", "portaudio");
        CMediaOnDevices mediaB("portaudio", "portaudio");
        StartEngines(mediaA, mediaB);
        Talk(10s);
    }
    SetDebugCapture({});
    for (const char* device : {"waveInOpen", "waveInStart", "waveOutOpen", "waveOutWrite",
                               "waveInAddBuffer", "waveInPrepareHeader"}) {
        EXPECT_EQ(trace.find(std::string(device) + " error"), std::string::npos) << trace;
    }
    EXPECT_GT(rateA, 55.0);
    EXPECT_GT(rateB, 55.0);
    Shell(serverStop.command);
    serverStop.command.clear();
    testkit::RemoveDir(dir);
}
