/*
 * Checks the scrambler in both directions, its refusals and its buffer form. Most tests use the
 * table from the deployment settings, so their inputs must consist of characters in that alphabet.
 * Expected results are worked out from table positions or taken from the string form instead of
 * being written down, so they do not depend on a particular pad.
 */
#include <gtest/gtest.h>

#include <string>

#include "lobbyscrambler/LobbyScrambler.h"

using namespace lobbyscrambler;

namespace {

TEST(LobbyScrambler, SettingsTableIsValid) {
    // The other tests lean on this: with an invalid table, Scramble and Descramble return an empty
    // text for any input.
    EXPECT_TRUE(ScramblerTable::FromSettings().IsValid());
    EXPECT_EQ(RegistrationKey().size(), 12u);
}

TEST(LobbyScrambler, RoundTripsWithCheckCharacter) {
    const std::string key = "123456789012";
    for (const std::string& text :
         {std::string("a"), std::string("secret"), std::string("Pass-word_1"),
          std::string("user*mail!"), std::string(127, 'Z')}) {
        // The 127 characters of the last case are the longest text allowed; scrambled they make
        // 128, the most that Descramble accepts.
        std::string scrambled = Scramble(key, text);
        ASSERT_EQ(scrambled.size(), text.size() + 1) << text;
        EXPECT_EQ(Descramble(key, scrambled), text);
    }
}

TEST(LobbyScrambler, KnownValueFromTheAlgorithm) {
    ScramblerTable table = ScramblerTable::FromSettings();
    // text "12" with key "0": positions 1, 2; pad positions p0, p1.
    int p0 = table.Pos(table.pad[0]);
    int p1 = table.Pos(table.pad[1]);
    std::string expected;
    // The leading 0 is the key's position. The key has one character, so it is used again for the
    // second one. The numbers rely on "0", "1" and "2" being the first three characters of the
    // alphabet.
    expected += table.alphabet[(0 + 1 + p0) % 70];
    expected += table.alphabet[(0 + 2 + p1) % 70];
    expected += table.alphabet[3];  // check: 1 + 2
    EXPECT_EQ(Scramble(table, "0", "12"), expected);
}

TEST(LobbyScrambler, CorruptedCheckCharacterFails) {
    std::string scrambled = Scramble("123456789012", "secret");
    ASSERT_FALSE(scrambled.empty());
    // Picks a letter that differs from the present one, which might already be "a".
    scrambled.back() = scrambled.back() == 'a' ? 'b' : 'a';
    EXPECT_EQ(Descramble("123456789012", scrambled), "");
}

TEST(LobbyScrambler, DifferentKeysGiveDifferentResults) {
    // The check character is the same in both results, as it depends on the text alone; the
    // difference lies in the characters before it.
    EXPECT_NE(Scramble("123456789012", "secret"), Scramble("210987654321", "secret"));
}

TEST(LobbyScrambler, RefusesBadInput) {
    struct Case {
        const char* key;
        const char* text;
    } cases[] = {
        {"123", "with blank"},   // blank is outside the alphabet
        {"123", "caf\xc3\xa9"},  // non-ASCII
        {"1 3", "abc"},          // key character outside the alphabet
        {"", "abc"},             // empty key
        {"123", ""},             // empty text
    };
    for (const Case& c : cases) EXPECT_EQ(Scramble(c.key, c.text), "") << c.key << "/" << c.text;
    // One character more than the limit.
    EXPECT_EQ(Scramble("1", std::string(128, 'a')), "");
    // A scrambled text needs at least two characters, one of text and the check character.
    EXPECT_EQ(Descramble("1", "a"), "");
    EXPECT_EQ(Descramble("", "ab"), "");
    EXPECT_EQ(Descramble("1", "a b"), "");
    EXPECT_EQ(Descramble("1", std::string(300, 'a')), "");
}

TEST(LobbyScrambler, InvalidTableScramblesNothing) {
    // Ten characters instead of 70, so the size test fails whatever the pad holds.
    ScramblerTable shortAlphabet{"0123456789", ScramblerTable::FromSettings().pad};
    EXPECT_FALSE(shortAlphabet.IsValid());
    EXPECT_EQ(Scramble(shortAlphabet, "1", "1"), "");
}

TEST(LobbyScrambler, BufferFormCopiesUpToTheLimit) {
    char out[8];
    EXPECT_EQ(ScrambleInto("1", "abc", out, sizeof out), 4);
    EXPECT_EQ(std::string(out), Scramble("1", "abc"));
    char small[3];
    // The full result has 4 characters, three of text and the check character; a buffer of 3 has
    // room for 2 and the zero.
    EXPECT_EQ(ScrambleInto("1", "abc", small, sizeof small), 2);  // truncated copy
    EXPECT_EQ(std::string(small), Scramble("1", "abc").substr(0, 2));
    char back[8];
    EXPECT_EQ(DescrambleInto("1", out, back, sizeof back), 3);
    EXPECT_STREQ(back, "abc");
    // back still holds "abc" from the call above, so the empty text afterwards shows that a failed
    // call clears the buffer.
    EXPECT_EQ(ScrambleInto("1", "a b", back, sizeof back), 0);
    EXPECT_STREQ(back, "");
}

}  // namespace
