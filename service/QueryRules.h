#pragma once
#include <string>

namespace service {

// What a parameter may hold before the service acts on it. Anything that
// ends up in a stored row or in a reply passes one of these first.
namespace query_rules {

// Twelve decimal digits.
bool IsTNumber(const std::string& s);
// Printable UTF-8 of at most maxBytes bytes, without control characters
// and without "<" or ">" (which would end an element of a tagged reply).
bool IsSafeText(const std::string& s, size_t maxBytes);
// Dotted IPv4 address, four numbers 0..255.
bool IsIPv4(const std::string& s);
// A host name or dotted address: letters, digits, "." and "-", 1..maxBytes.
bool IsHostName(const std::string& s, size_t maxBytes);
// 1..maxBytes characters of the scrambler's alphabet.
bool IsScrambled(const std::string& s, size_t maxBytes);
// The software ID: 1..16 of letters, digits and "#*._-".
bool IsSoftwareId(const std::string& s);
// Sixteen letters or digits.
bool IsAccessId(const std::string& s);
// A decimal number (optional leading "-") within lo..hi.
bool ParseInt(const std::string& s, long lo, long hi, long& out);
// "YYYY/MM/DD", a real calendar date from year 1900 on.
bool IsDate(const std::string& s);
// What the descrambled e-mail address must look like: some@thing, no blanks.
bool IsMailAddress(const std::string& s);

}  // namespace query_rules
}  // namespace service
