/*
 * Exercises CWavWriter and CWavReader against each other and against sox, soxi and flock, so a
 * mistake that both classes share still shows. The files are written by CWavWriter, made by sox,
 * or built in memory with WavBytes and then cut or patched to carry one defect. Accepted files are
 * compared sample by sample; for the tables of refused files, the error must hold both the reason
 * and the file's name. RunTool hands back only what a command printed, so the checks on the tools
 * compare text.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/audio/WavReader.h"
#include "platform/audio/WavWriter.h"
#include "platform/audio/tests/AudioTestFiles.h"

using audio::CWavReader;
using audio::CWavWriter;

using WavFile = AudioFilesTest;

namespace {
std::string ReadError(const std::string& path) {
    CWavReader reader;
    // EXPECT rather than ASSERT: GoogleTest's fatal assertions return without a value, which does
    // not compile in a function that returns a string.
    EXPECT_FALSE(reader.Load(path));
    EXPECT_TRUE(reader.Samples().empty());
    return reader.Error();
}

// Runs a shell command of the test tools (sox); its standard output.
std::string RunTool(const std::string& command) {
    std::string out;
    // popen reads standard output only. Callers add 2>&1 so that a tool's complaint lands in the
    // compared text and shows up in the failure message.
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    // The exit status is dropped here; a test that needs it lets the shell print it with echo $?.
    pclose(p);
    return out;
}
}  // namespace

TEST_F(WavFile, WrittenFileIsReadBackAndIsValidForSoxWhileStillOpen) {
    auto samples = Ramp(1000, -500);
    CWavWriter writer;
    ASSERT_TRUE(writer.Open(PathOf("out.wav"))) << writer.Error();
    // Appended in two parts, 600 and then 400, so the file can be examined between them while the
    // writer still holds it.
    ASSERT_TRUE(writer.Append(samples.data(), 600));
    // Still open: the header already tells the truth.
    EXPECT_EQ(LoadSamples(PathOf("out.wav")),
              std::vector<int16_t>(samples.begin(), samples.begin() + 600));
    // The match is exact, so a warning from soxi about the header would fail it as surely as a
    // wrong count.
    EXPECT_EQ(RunTool("soxi -s '" + PathOf("out.wav") + "' 2>&1"), "600\n");
    ASSERT_TRUE(writer.Append(samples.data() + 600, 400));
    writer.Close();
    EXPECT_EQ(LoadSamples(PathOf("out.wav")), samples);
    for (const char* field : {"-r", "-c", "-b"}) {
        EXPECT_EQ(RunTool(std::string("soxi ") + field + " '" + PathOf("out.wav") + "' 2>&1"),
                  std::string(field) == "-r" ? "8000\n"
                  : field[1] == 'c'          ? "1\n"
                                             : "16\n");
    }
    // 44 bytes of header and 1000 samples of 2 bytes: closing adds no padding and no further
    // chunk.
    EXPECT_EQ(ReadFile(PathOf("out.wav")).size(), 44u + 2000u);
}

TEST_F(WavFile, WriterContinuesAnExistingFileOfItsFormat) {
    auto first = Ramp(300, 10), second = Ramp(200, 2000);
    // Made by sox, with whatever header it likes, then continued by us.
    std::string madeBySox = PathOf("sox.wav");
    // 0.05 s at 8000 Hz makes the 400 samples expected below.
    RunTool("sox -n -r 8000 -c 1 -b 16 -e signed-integer '" + madeBySox +
            "' synth 0.05 sine 440 2>&1");
    auto soxSamples = LoadSamples(madeBySox);
    ASSERT_EQ(soxSamples.size(), 400u);
    {
        // No Close here: the end of the scope destroys the writer, and the file must be complete
        // after that alone.
        CWavWriter writer;
        ASSERT_TRUE(writer.Open(madeBySox)) << writer.Error();
        ASSERT_TRUE(writer.Append(second.data(), 200));
    }
    auto together = soxSamples;
    together.insert(together.end(), second.begin(), second.end());
    EXPECT_EQ(LoadSamples(madeBySox), together);
    EXPECT_EQ(RunTool("soxi -s '" + madeBySox + "' 2>&1"), "600\n");

    // Ours, twice.
    for (const auto* part : {&first, &second}) {
        // The first round starts calls.wav with 300 samples; the second opens it again and must
        // add its 200 behind them instead of starting over.
        CWavWriter writer;
        ASSERT_TRUE(writer.Open(PathOf("calls.wav"))) << writer.Error();
        ASSERT_TRUE(writer.Append(part->data(), static_cast<int>(part->size())));
    }
    together = first;
    together.insert(together.end(), second.begin(), second.end());
    EXPECT_EQ(LoadSamples(PathOf("calls.wav")), together);
}

TEST_F(WavFile, WriterRefusesFilesItWouldSpoilAndLeavesThemAsTheyWere) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* reason;
    };
    // The 12 passed with the LIST chunk is its full length (4 bytes of name, 4 of size, 4 of
    // content); without it the string would end at the first zero byte. Samples appended behind
    // such a chunk would not join the data chunk before it.
    const Case cases[] = {
        {"notes.txt", "remember the milk\n", "is not a WAV file"},
        {"cd.wav", WavBytes(Ramp(100), 44100, 2), "44100 Hz, 2 channel(s), 16-bit"},
        {"tagged.wav", WavBytes(Ramp(100)) + std::string("LIST\x04\0\0\0INFO", 12),
         "chunks after its samples"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(PathOf(c.name), c.bytes);
        CWavWriter writer;
        EXPECT_FALSE(writer.Open(PathOf(c.name)));
        EXPECT_NE(writer.Error().find(c.reason), std::string::npos) << writer.Error();
        EXPECT_NE(writer.Error().find(c.name), std::string::npos) << writer.Error();
        // Comparing every byte shows that the refusal came before anything was written, header
        // included.
        EXPECT_EQ(ReadFile(PathOf(c.name)), c.bytes);
    }
    CWavWriter writer;
    EXPECT_FALSE(writer.Open(PathOf("no/such/dir/out.wav")));
    EXPECT_NE(writer.Error().find("No such file or directory"), std::string::npos)
        << writer.Error();
    // A writer whose Open failed must turn samples down. The temporary Ramp lives until the end of
    // the whole expression, so its pointer holds during the call.
    EXPECT_FALSE(writer.Append(Ramp(10).data(), 10));
}

TEST_F(WavFile, OneWriterPerFile) {
    CWavWriter a, b;
    ASSERT_TRUE(a.Open(PathOf("out.wav")));
    // Both writers are in one process, so the lock has to work between two opens of the same file,
    // not just between processes.
    EXPECT_FALSE(b.Open(PathOf("out.wav")));
    EXPECT_NE(b.Error().find("already being played into"), std::string::npos) << b.Error();
    // Another program's lock counts the same.
    std::string other = "flock -n '" + PathOf("out.wav") + "' true 2>&1; echo $?";
    // flock -n does not wait: it exits with 1 when the lock is taken, and with the status of true,
    // 0, when it gets it.
    EXPECT_EQ(RunTool(other), "1\n");
    a.Close();
    EXPECT_EQ(RunTool(other), "0\n");
    // The same object that was refused above opens now, so a failed Open must leave a writer
    // usable.
    EXPECT_TRUE(b.Open(PathOf("out.wav"))) << b.Error();
}

TEST_F(WavFile, ReaderRefusesWhatIsNotVoiceWithTheReason) {
    // 0xFFFE marks the extensible header, where the real format stands in a sub-format field. The
    // table expects the message to name format 0, not 65534.
    std::string extensibleStereo = WavBytes(Ramp(8), 8000, 2, 16, 0xFFFE);
    struct Case {
        const char* name;
        std::string bytes;
        const char* reason;
    };
    // The cuts follow the 44-byte header: 30 bytes end inside the format chunk, which fills bytes
    // 20 to 35, while 36 bytes end right behind it, before the data chunk begins.
    const Case cases[] = {
        {"empty.wav", "", "is not a WAV file"},
        {"text.wav", "hello, this is no sound file at all", "is not a WAV file"},
        {"cut.wav", WavBytes(Ramp(10)).substr(0, 30), "damaged WAV file (no format chunk)"},
        {"nodata.wav", WavBytes(Ramp(10)).substr(0, 36), "without samples"},
        {"cd.wav", WavBytes(Ramp(100), 44100, 2), "44100 Hz, 2 channel(s), 16-bit"},
        {"wide.wav", WavBytes(Ramp(100), 8000, 1, 8), "8000 Hz, 1 channel(s), 8-bit"},
        {"alaw.wav", WavBytes(Ramp(100), 8000, 1, 16, 6), "format 6"},
        {"ext.wav", extensibleStereo, "format 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(PathOf(c.name), c.bytes);
        std::string error = ReadError(PathOf(c.name));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_NE(error.find(c.name), std::string::npos) << error;
    }
    EXPECT_NE(ReadError(PathOf("missing.wav")).find("No such file or directory"),
              std::string::npos);
    EXPECT_NE(ReadError(m_dir.string()).find("not a regular file"), std::string::npos);
}

TEST_F(WavFile, ReaderTrustsTheFileWhereItsHeaderOverstates) {
    // A recording cut short (the header says more than is there) and one
    // streamed with an unknown length both give the samples that exist.
    auto samples = Ramp(100);
    // 60 whole samples and one odd byte, half of the 61st; the reader has to drop that half.
    std::string cut = WavBytes(samples).substr(0, 44 + 2 * 60 + 1);
    WriteFile(PathOf("cut.wav"), cut);
    EXPECT_EQ(LoadSamples(PathOf("cut.wav")),
              std::vector<int16_t>(samples.begin(), samples.begin() + 60));

    std::string streamed = WavBytes(samples);
    // Offset 40 is the data chunk's size field, directly before the samples; all ones is what a
    // streaming program leaves there when it cannot go back.
    streamed.replace(40, 4, "\xFF\xFF\xFF\xFF");
    WriteFile(PathOf("streamed.wav"), streamed);
    EXPECT_EQ(LoadSamples(PathOf("streamed.wav")), samples);

    // The extensible header, with PCM as its sub-format.
    std::string extensible =
        SourceDir() + "/platform/audio/fuzz/corpus/wav_reader_fuzz/extensible.wav";
    EXPECT_EQ(LoadSamples(extensible), (std::vector<int16_t>{1, 2, 3, 4}));

    // sox's own conversion of another format is accepted as it is.
    RunTool("sox -n -r 22050 -c 2 '" + PathOf("speech.wav") + "' synth 0.1 sine 300 2>&1");
    // 0.1 s at 8000 Hz gives the 800 samples checked below, whatever rate the source had.
    RunTool("sox '" + PathOf("speech.wav") + "' -r 8000 -c 1 -b 16 '" + PathOf("voice.wav") +
            "' 2>&1");
    EXPECT_EQ(LoadSamples(PathOf("voice.wav")).size(), 800u);
}
