// The console phone's reading of its input: every command, its bad
// arguments, hostile bytes, and what reaches the terminal.
#include <gtest/gtest.h>
#include <unistd.h>

#include "app/cli/ConsoleCommand.h"
#include "app/cli/ConsoleText.h"
#include "app/cli/LineSource.h"

namespace {

using K = CConsoleCommand::Kind;

// Each row is parsed on its own. Invalid rows are checked by a part of their message, the others
// by their argument; the seconds have no column and are checked after the loop.
TEST(ConsoleCommand, ReadsEveryCommandAndRefusesBadArguments) {
    struct {
        // A std::string, so that a row can hold a NUL: "ca\0ll" is built with its length of 5,
        // where a plain C string would end after "ca".
        std::string line;
        K kind;
        // The argument as the parser hands it on, not as typed: "status online" gives "on" and
        // "status BUSY" gives "busy", while chat keeps the spaces inside its text.
        const char* argument;
        // An Invalid row needs some text here, because an empty string is found in every message
        // and would check nothing.
        const char* error;  // a part of the message, for Invalid
    } cases[] = {
        {"call T#810000000002", K::Call, "T#810000000002", ""},
        {"  CALL   bob@192.0.2.7;nickname=Bob Smith  ", K::Call, "bob@192.0.2.7;nickname=Bob Smith",
         ""},
        {"call", K::Invalid, "", "usage: call"},
        {"call bob\x1b[2J@x", K::Invalid, "", "control character"},
        {"call " + std::string(300, 'a'), K::Invalid, "", "too long"},
        {"proxy bob@example.org", K::ProxyCall, "bob@example.org", ""},
        {"answer", K::Answer, "", ""},
        {"answer now", K::Invalid, "", "takes no argument"},
        {"hangup", K::Hangup, "", ""},
        {"chat hello   there", K::Chat, "hello   there", ""},
        {"chat", K::Invalid, "", "usage: chat"},
        {"chat a\x07"
         "b",
         K::Invalid, "", "control character"},
        {"chat " + std::string(1001, 'x'), K::Invalid, "", "too long"},
        {"mute", K::Mute, "", ""},
        {"dial 0312345678", K::Dial, "0312345678", ""},
        {"dial +81-3-1234*#", K::Dial, "+81-3-1234*#", ""},
        {"dial", K::Invalid, "", "usage: dial"},
        {"dial 12a4", K::Invalid, "", "only digits"},
        {"dial *#", K::Invalid, "", "needs a digit"},
        {"dial " + std::string(64, '1'), K::Invalid, "", "too long"},
        {"key 5", K::Key, "5", ""},
        {"key #", K::Key, "#", ""},
        {"key 55", K::Invalid, "", "usage: key"},
        {"key x", K::Invalid, "", "usage: key"},
        {"key", K::Invalid, "", "usage: key"},
        {"buddies", K::Buddies, "", ""},
        {"status on", K::Status, "on", ""},
        {"status online", K::Status, "on", ""},
        {"status BUSY", K::Status, "busy", ""},
        {"status away", K::Status, "away", ""},
        {"status gone", K::Invalid, "", "usage: status"},
        {"status", K::Invalid, "", "usage: status"},
        {"voicemail", K::Voicemail, "", ""},
        {"wait connected", K::Wait, "connected", ""},
        {"wait ringing 2.5", K::Wait, "ringing", ""},
        {"wait nothing", K::Invalid, "", "usage: wait"},
        {"wait ended -1", K::Invalid, "", "SECONDS"},
        {"wait ended 1e9", K::Invalid, "", "SECONDS"},
        {"sleep 0.5", K::Sleep, "", ""},
        {"sleep 0", K::Invalid, "", "usage: sleep"},
        {"sleep nan", K::Invalid, "", "usage: sleep"},
        {"help", K::Help, "", ""},
        {"quit", K::Quit, "", ""},
        {"exit", K::Quit, "", ""},
        {"", K::None, "", ""},
        {"   \t\r", K::None, "", ""},
        {"# a comment", K::None, "", ""},
        {"frobnicate", K::Invalid, "", "unknown command \"frobnicate\""},
        {"\x1b]0;pwned\x07", K::Invalid, "", "unknown command \"\\x1b]0;pwned\\x07\""},
        {std::string("ca\0ll", 5), K::Invalid, "", "unknown command \"ca\\x00ll\""},
        {std::string(CConsoleCommand::kMaxLine + 1, 'x'), K::Invalid, "", "line too long"},
    };
    for (const auto& c : cases) {
        const CConsoleCommand command = CConsoleCommand::Parse(c.line);
        // Some rows hold ESC, BEL or NUL, so the line is escaped before a failure prints it.
        EXPECT_EQ(command.kind, c.kind) << EscapeForTerminal(c.line);
        if (c.kind == K::Invalid) {
            // The message is printed as it is: the rows with control bytes in the command name
            // expect them already escaped inside it.
            EXPECT_NE(command.error.find(c.error), std::string::npos) << command.error;
        } else {
            EXPECT_EQ(command.argument, c.argument) << EscapeForTerminal(c.line);
        }
    }
    EXPECT_DOUBLE_EQ(CConsoleCommand::Parse("wait ringing 2.5").seconds, 2.5);
    // Without a number the wait falls back to the parser's own constant, so changing that default
    // does not break this test.
    EXPECT_DOUBLE_EQ(CConsoleCommand::Parse("wait ringing").seconds,
                     CConsoleCommand::kDefaultWaitSeconds);
    EXPECT_DOUBLE_EQ(CConsoleCommand::Parse("sleep 0.5").seconds, 0.5);
}

// Malformed input is expected byte by byte: in C0 AF neither byte can begin a sequence, so each
// becomes its own escape. C2 9B is well formed but decodes to the control U+009B, so both its
// bytes are escaped too.
TEST(ConsoleText, EscapesWhatATerminalWouldObey) {
    struct {
        // The C1 row splits its literal after \x9b because a hex escape takes every hex digit that
        // follows, and the 2 of "2J" would be read into it.
        std::string in;
        std::string out;
    } cases[] = {
        {"Ben", "Ben"},
        {"\xe3\x83\x99\xe3\x83\xb3", "\xe3\x83\x99\xe3\x83\xb3"},  // Japanese passes
        {"a\x1b[31mred", "a\\x1b[31mred"},
        {"line\nbreak\r", "line\\x0abreak\\x0d"},
        {"tab\there", "tab\\x09here"},
        {"del\x7f", "del\\x7f"},
        {"c1 \xc2\x9b"
         "2J",
         "c1 \\xc2\\x9b2J"},  // the one-character CSI
        {"bad \xff\xfe utf", "bad \\xff\\xfe utf"},
        {"cut \xe3\x83", "cut \\xe3\\x83"},
        {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
        {"back\\slash", "back\\\\slash"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(EscapeForTerminal(c.in), c.out) << c.out;
}

TEST(LineSource, SplitsLinesAndCutsEndlessOnes) {
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    // The source owns the read end and closes it in its destructor, so the test closes only the
    // write end.
    CLineSource source(pipeFds[0], true, 10);
    // 47 bytes in all (7 + 6 + 26 + 8), which a pipe holds without a reader, so the write below
    // cannot block.
    const std::string input = "call x\nshort\n" + std::string(25, 'y') + "\nlast-one";
    ASSERT_EQ(write(pipeFds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    // Without this close there would be no end of input, and the loop below would block in read
    // once the pipe was empty.
    close(pipeFds[1]);
    // The first Fill queues three lines and keeps "last-one" as a partial; the second reads 0
    // bytes, queues it and returns false.
    while (source.Fill()) {
    }
    std::vector<std::string> lines;
    std::string line;
    while (source.Next(line)) lines.push_back(line);
    // The 14 y's beyond the cut are dropped up to their newline and make no line of their own.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "call x");
    EXPECT_EQ(lines[1], "short");
    // With a limit of 10, the 11th y is the first to exceed it, and the line is queued at that
    // size.
    EXPECT_EQ(lines[2].size(), 11u) << "cut just past the limit, so the reader refuses it";
    EXPECT_EQ(lines[3], "last-one") << "a last line without newline counts";
    // Holds only now: the input had ended before, but lines were still queued until Next took the
    // last.
    EXPECT_TRUE(source.Finished());
}

}  // namespace
