/*
 * Checks how the text that names an audio backend is read and how the device factory behaves once
 * it is chosen. The first two tests call Parse directly. The others go through CreateInput,
 * CreateOutput and the device listings, which take the choice from TOVIRA_AUDIO. That variable
 * belongs to the whole process, so a test that sets it removes it again at its end.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <utility>

#include "platform/audio/AudioChoice.h"
#include "platform/audio/AudioDevice.h"

using audio::CAudioChoice;

TEST(AudioChoice, ReadsEveryForm) {
    struct Case {
        const char* text;
        CAudioChoice::Kind kind;
        const char* in;
        const char* out;
        const char* error;  // part of the reason, for Invalid
    };
    // Blanks around the text and around each file name are dropped, but blanks inside a path stay.
    // An Invalid row expects both paths empty, so "file:a,b,c" must not hand back a and b along
    // with its error.
    const Case cases[] = {
        {"portaudio", CAudioChoice::PortAudio, "", "", ""},
        {"  portaudio\n", CAudioChoice::PortAudio, "", "", ""},
        {"null", CAudioChoice::Null, "", "", ""},
        {"file:in.wav,out.wav", CAudioChoice::File, "in.wav", "out.wav", ""},
        {"file:/a b/in.wav , /c/out.wav", CAudioChoice::File, "/a b/in.wav", "/c/out.wav", ""},
        {"file:,out.wav", CAudioChoice::File, "", "out.wav", ""},
        {"file:in.wav,", CAudioChoice::File, "in.wav", "", ""},
        {"file:in.wav", CAudioChoice::Invalid, "", "", "two names"},
        {"file:,", CAudioChoice::Invalid, "", "", "names no file"},
        {"file:a,b,c", CAudioChoice::Invalid, "", "", "not more"},
        {"pulse", CAudioChoice::Invalid, "", "", "names no audio backend"},
        {"NULL", CAudioChoice::Invalid, "", "", "use portaudio, null or file:IN.wav,OUT.wav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CAudioChoice choice = CAudioChoice::Parse(c.text);
        EXPECT_EQ(choice.kind, c.kind);
        EXPECT_EQ(choice.inputPath, c.in);
        EXPECT_EQ(choice.outputPath, c.out);
        // Searching for "" succeeds at position 0, so this line only binds the Invalid rows.
        EXPECT_NE(choice.error.find(c.error), std::string::npos) << choice.error;
        if (c.kind == CAudioChoice::Invalid) {
            EXPECT_NE(choice.error.find(c.text), std::string::npos);
        }
    }
}

TEST(AudioChoice, EmptyChoiceReadsTheEnvironmentAndDefaultsToPortAudio) {
    unsetenv("TOVIRA_AUDIO");
    EXPECT_EQ(CAudioChoice::Parse("").kind, CAudioChoice::PortAudio);
    // A variable that is set but empty counts the same as one that is not set.
    setenv("TOVIRA_AUDIO", "", 1);
    EXPECT_EQ(CAudioChoice::Parse("").kind, CAudioChoice::PortAudio);
    setenv("TOVIRA_AUDIO", "null", 1);
    EXPECT_EQ(CAudioChoice::Parse("").kind, CAudioChoice::Null);
    EXPECT_EQ(CAudioChoice::Parse("file:a.wav,b.wav").kind,
              CAudioChoice::File);  // a given choice wins
    unsetenv("TOVIRA_AUDIO");
}

TEST(AudioChoice, BadBackendGivesDevicesThatRefuseWithTheReason) {
    setenv("TOVIRA_AUDIO", "speakers", 1);
    auto in = audio::CreateInput();
    auto out = audio::CreateOutput();
    // The variable goes away before Open is called, so the refusals below must come from the
    // choice taken when the devices were created.
    unsetenv("TOVIRA_AUDIO");
    ASSERT_TRUE(in && out);
    EXPECT_FALSE(in->Open([](const int16_t*, int) {}));
    EXPECT_FALSE(in->Start());
    // Stop and Close must be harmless on a device that never opened, and must leave the reason in
    // LastError.
    in->Stop();
    in->Close();
    EXPECT_FALSE(out->Open([] {}));
    int16_t block[audio::kBlockSamples] = {};
    EXPECT_FALSE(out->Write(block, audio::kBlockSamples));
    out->Reset();
    out->Close();
    EXPECT_NE(in->LastError().find("\"speakers\" names no audio backend"), std::string::npos)
        << in->LastError();
    EXPECT_EQ(in->LastError(), out->LastError());
}

TEST(AudioChoice, OnlyPortAudioListsDeviceNames) {
    setenv("TOVIRA_AUDIO", "null", 1);
    EXPECT_TRUE(audio::InputDeviceNames().empty());
    EXPECT_TRUE(audio::OutputDeviceNames().empty());
    unsetenv("TOVIRA_AUDIO");
}

// The file and null backends still describe one device, their default, so
// a program that needs a device to run finds one.
TEST(AudioChoice, FileAndNullBackendsDescribeOneDefaultDevice) {
    // No in.wav is created here and "file:in.wav," names no output, yet both directions must still
    // list their one device.
    for (auto [choice, name] :
         {std::pair{"null", "Silence"}, std::pair{"file:in.wav,", "File audio"}}) {
        setenv("TOVIRA_AUDIO", choice, 1);
        for (const audio::DeviceList& list : {audio::InputDevices(), audio::OutputDevices()}) {
            ASSERT_EQ(list.devices.size(), 1u) << choice;
            EXPECT_EQ(list.devices[0].name, name);
            EXPECT_EQ(list.devices[0].channels, 1);
            // A fatal check, because the next line dereferences defaultDevice.
            ASSERT_TRUE(list.defaultDevice);
            EXPECT_EQ(list.defaultDevice->name, name);
        }
    }
    setenv("TOVIRA_AUDIO", "speakers", 1);
    EXPECT_TRUE(audio::InputDevices().devices.empty()) << "an unknown backend has no device";
    EXPECT_FALSE(audio::OutputDevices().defaultDevice);
    unsetenv("TOVIRA_AUDIO");
}
