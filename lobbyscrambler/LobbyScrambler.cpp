/*
 * Scrambles a text by adding, for each character, the alphabet positions of the text, the repeated
 * key and the pad, modulo 70; descrambling subtracts them again. The check character is the sum of
 * the plain positions, so it can be tested only once the text is recovered. Both directions check
 * the table first and report failure as an empty string. The short forms fetch the table from the
 * settings on each call, and the buffer forms build on those.
 */
#include "lobbyscrambler/LobbyScrambler.h"

#include <cstring>

#include "platform/DeploymentSettings.h"

namespace lobbyscrambler {

namespace {
constexpr size_t kAlphabetSize = 70;
constexpr size_t kPadSize = 128;

// Cuts a result that does not fit: 4 characters into a buffer of 3 leave 2 and the terminating
// zero, and the return value is 2. The first test also keeps outLen - 1 from going negative before
// the cast.
int CopyOut(const std::string& result, char* out, int outLen) {
    if (out == nullptr || outLen <= 0) return 0;
    size_t n = result.size();
    if (n > static_cast<size_t>(outLen - 1)) n = static_cast<size_t>(outLen - 1);
    std::memcpy(out, result.data(), n);
    out[n] = '\0';
    return static_cast<int>(n);
}
}  // namespace

ScramblerTable ScramblerTable::FromSettings() {
    return ScramblerTable{deployment::Get(deployment::kScramblerAlphabet),
                          deployment::Get(deployment::kScramblerPad)};
}

bool ScramblerTable::IsValid() const {
    if (alphabet.size() != kAlphabetSize || pad.size() != kPadSize) return false;
    for (size_t i = 0; i < alphabet.size(); ++i) {
        // find gives the first position of a character, so a repeated one yields an index below i.
        if (alphabet.find(alphabet[i]) != i) return false;  // duplicate
    }
    for (char c : pad) {
        // Because of this check, Descramble can use the pad's positions without testing them for
        // -1.
        if (Pos(c) < 0) return false;
    }
    return true;
}

int ScramblerTable::Pos(char c) const {
    size_t p = alphabet.find(c);
    return p == std::string::npos ? -1 : static_cast<int>(p);
}

std::string Scramble(const ScramblerTable& table, const std::string& key, const std::string& text) {
    if (!table.IsValid() || key.empty() || text.empty() || text.size() > kMaxPlainLength) return {};
    std::string out(text.size() + 1, '\0');
    int sum = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // A key shorter than the text starts over. The length limit of 127 keeps i inside the pad.
        int b = table.Pos(key[i % key.size()]);
        int c = table.Pos(text[i]);
        int d = table.Pos(table.pad[i]);
        if (b < 0 || c < 0 || d < 0) return {};
        sum += c;
        // With positions b = 60, c = 20 and d = 5, the sum 85 gives position 15.
        out[i] = table.alphabet[(b + c + d) % kAlphabetSize];
    }
    out[text.size()] = table.alphabet[sum % kAlphabetSize];
    return out;
}

std::string Descramble(const ScramblerTable& table, const std::string& key,
                       const std::string& text) {
    // The pad covers one position more than the longest plain text, so a
    // scrambled text is at most kPadSize characters.
    if (!table.IsValid() || key.empty() || text.size() < 2 || text.size() > kPadSize) return {};
    // The last character is the check character and is not part of the text.
    size_t n = text.size() - 1;
    std::string out(n, '\0');
    int sum = 0;
    for (size_t i = 0; i < n; ++i) {
        int t = table.Pos(text[i]);
        int b = table.Pos(key[i % key.size()]);
        if (t < 0 || b < 0) return {};
        // 700 is a multiple of 70, so it leaves the remainder alone and keeps the value positive:
        // the lowest is 0 + 700 - 69 - 69 = 562. For the example in Scramble, 15 + 700 - 5 - 60 =
        // 650, and 650 % 70 = 20 is the plain position again.
        int e = t + 700 - table.Pos(table.pad[i]) - b;
        if (e < 0) return {};
        e %= kAlphabetSize;
        out[i] = table.alphabet[e];
        sum += e;
    }
    // On a mismatch the recovered text is dropped as a whole.
    if (text[n] != table.alphabet[sum % kAlphabetSize]) return {};
    return out;
}

std::string Scramble(const std::string& key, const std::string& text) {
    return Scramble(ScramblerTable::FromSettings(), key, text);
}

std::string Descramble(const std::string& key, const std::string& text) {
    return Descramble(ScramblerTable::FromSettings(), key, text);
}

int ScrambleInto(const char* key, const char* text, char* out, int outLen) {
    // Comes before the null check, so that out holds an empty text on that path too.
    if (out != nullptr && outLen > 0) out[0] = '\0';
    if (key == nullptr || text == nullptr) return 0;
    return CopyOut(Scramble(key, text), out, outLen);
}

int DescrambleInto(const char* key, const char* text, char* out, int outLen) {
    if (out != nullptr && outLen > 0) out[0] = '\0';
    if (key == nullptr || text == nullptr) return 0;
    return CopyOut(Descramble(key, text), out, outLen);
}

std::string RegistrationKey() { return deployment::Get(deployment::kRegistrationKey); }

}  // namespace lobbyscrambler
