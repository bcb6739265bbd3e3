#pragma once
#include <string>

// The dial-out PIN travels XOR-ed with a per-user key beside the lower-case
// hexadecimal MD5 digest of the PIN.
namespace pincipher {

// "0"-"9" and "a"-"f" give 0 to 15; every other character, capitals
// included, gives 15 (so a digest written in capitals does not match).
int HexValue(char c);
// The PIN (PINE XOR key, up to its first zero byte) when its MD5 digest is
// the first 16 bytes md5pin spells; "" otherwise, and "" when the key is
// shorter than PINE (part of the PIN could not be deciphered).
std::string Decipher(const std::string& key, const std::string& pine, const std::string& md5pin);
// The lower-case hexadecimal MD5 digest of text (for tests and servers).
std::string Md5Hex(const std::string& text);

}  // namespace pincipher
