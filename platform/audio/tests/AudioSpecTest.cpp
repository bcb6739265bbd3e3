/*
 * Checks that CAudioSpec turns a backend text into a kind, two paths and an error, and that
 * devices created from a bad text refuse to work and say why. An empty text falls back to
 * TOVIRA_AUDIO and then to PortAudio. The tests share that process-wide variable, so those that
 * set it unset it before they end.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/audio/AudioDevice.h"
#include "platform/audio/AudioSpec.h"

using audio::CAudioSpec;

TEST(AudioSpec, ReadsEveryForm) {
    struct Case {
        const char* text;
        CAudioSpec::Kind kind;
        const char* in;
        const char* out;
        const char* error;  // part of the reason, for Invalid
    };
    // The comma is what makes a file spec complete: "file:in.wav," is capture only and
    // "file:,out.wav" playback only, while "file:in.wav" is refused. Backend names are
    // case-sensitive, so "NULL" is refused too.
    const Case cases[] = {
        {"portaudio", CAudioSpec::PortAudio, "", "", ""},
        {"  portaudio\n", CAudioSpec::PortAudio, "", "", ""},
        {"null", CAudioSpec::Null, "", "", ""},
        {"file:in.wav,out.wav", CAudioSpec::File, "in.wav", "out.wav", ""},
        {"file:/a b/in.wav , /c/out.wav", CAudioSpec::File, "/a b/in.wav", "/c/out.wav", ""},
        {"file:,out.wav", CAudioSpec::File, "", "out.wav", ""},
        {"file:in.wav,", CAudioSpec::File, "in.wav", "", ""},
        {"file:in.wav", CAudioSpec::Invalid, "", "", "two names"},
        {"file:,", CAudioSpec::Invalid, "", "", "names no file"},
        {"file:a,b,c", CAudioSpec::Invalid, "", "", "not more"},
        {"pulse", CAudioSpec::Invalid, "", "", "names no audio backend"},
        {"NULL", CAudioSpec::Invalid, "", "", "use portaudio, null or file:IN.wav,OUT.wav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CAudioSpec spec = CAudioSpec::Parse(c.text);
        EXPECT_EQ(spec.kind, c.kind);
        EXPECT_EQ(spec.inputPath, c.in);
        EXPECT_EQ(spec.outputPath, c.out);
        EXPECT_NE(spec.error.find(c.error), std::string::npos) << spec.error;
        if (c.kind == CAudioSpec::Invalid) {
            // The reason must quote the text it refuses, so that a user can tell which setting was
            // wrong.
            EXPECT_NE(spec.error.find(c.text), std::string::npos);
        }
    }
}

TEST(AudioSpec, EmptySpecReadsTheEnvironmentAndDefaultsToPortAudio) {
    unsetenv("TOVIRA_AUDIO");
    EXPECT_EQ(CAudioSpec::Parse("").kind, CAudioSpec::PortAudio);
    setenv("TOVIRA_AUDIO", "", 1);
    EXPECT_EQ(CAudioSpec::Parse("").kind, CAudioSpec::PortAudio);
    setenv("TOVIRA_AUDIO", "null", 1);
    EXPECT_EQ(CAudioSpec::Parse("").kind, CAudioSpec::Null);
    // The variable still says null here, which shows that it is consulted only for an empty text.
    EXPECT_EQ(CAudioSpec::Parse("file:a.wav,b.wav").kind, CAudioSpec::File);  // a given spec wins
    unsetenv("TOVIRA_AUDIO");
}

TEST(AudioSpec, BadBackendGivesDevicesThatRefuseWithTheReason) {
    setenv("TOVIRA_AUDIO", "speakers", 1);
    auto in = audio::CreateInput();
    auto out = audio::CreateOutput();
    unsetenv("TOVIRA_AUDIO");
    // A bad backend still yields device objects, not null pointers, since LastError on them is how
    // the caller learns the reason.
    ASSERT_TRUE(in && out);
    EXPECT_FALSE(in->Open([](const int16_t*, int) {}));
    EXPECT_FALSE(in->Start());
    in->Stop();
    in->Close();
    EXPECT_FALSE(out->Open([] {}));
    int16_t block[audio::kBlockSamples] = {};
    EXPECT_FALSE(out->Write(block, audio::kBlockSamples));
    out->Reset();
    out->Close();
    EXPECT_NE(in->LastError().find("\"speakers\" names no audio backend"), std::string::npos)
        << in->LastError();
    // Both directions must report the same text, even after the failed calls and the closes above.
    EXPECT_EQ(in->LastError(), out->LastError());
}

TEST(AudioSpec, OnlyPortAudioListsDevices) {
    setenv("TOVIRA_AUDIO", "null", 1);
    EXPECT_TRUE(audio::InputDeviceNames().empty());
    EXPECT_TRUE(audio::OutputDeviceNames().empty());
    unsetenv("TOVIRA_AUDIO");
}
