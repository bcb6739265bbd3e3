#pragma once
#include <string>

// The lobby scrambler: a keyed character substitution with a trailing check
// character, spoken by both the lobby client and the lobby server.
// Passwords, e-mail addresses and telephone numbers travel through it.
//
// Its alphabet (70 characters), pad text (128 characters of the alphabet)
// and the registration key (12 characters, used as the key when a new
// account is registered) are deployment settings, so both ends agree.
namespace lobbyscrambler {

// The constants one scrambling step works with.
struct ScramblerTable {
    std::string alphabet;
    std::string pad;

    // The table of the deployment settings.
    static ScramblerTable FromSettings();
    // 70 distinct alphabet characters and 128 pad characters, all in the
    // alphabet; an invalid table scrambles nothing.
    bool IsValid() const;
    // Index of c in the alphabet, or -1.
    int Pos(char c) const;
};

// The longest text that can be scrambled (the pad is one longer, for the
// check character's position on the way back).
inline constexpr size_t kMaxPlainLength = 127;

// Scramble text with key: text.size() + 1 characters (the last is the
// check character), or an empty text when the key is empty, the text is
// empty or longer than kMaxPlainLength, or a character of key or text is
// outside the alphabet.
std::string Scramble(const ScramblerTable& table, const std::string& key, const std::string& text);
std::string Scramble(const std::string& key, const std::string& text);

// The inverse: the original text, or empty when the key or text is empty,
// a character is outside the alphabet or the check character is wrong.
std::string Descramble(const ScramblerTable& table, const std::string& key,
                       const std::string& text);
std::string Descramble(const std::string& key, const std::string& text);

// The buffer form both ends use: the result copied into out (at most
// outLen - 1 characters and a terminating zero). Returns the length of the
// copy, 0 on failure (out then holds an empty text when outLen > 0).
int ScrambleInto(const char* key, const char* text, char* out, int outLen);
int DescrambleInto(const char* key, const char* text, char* out, int outLen);

// The key used instead of a T-number when a new account is registered.
std::string RegistrationKey();

}  // namespace lobbyscrambler
