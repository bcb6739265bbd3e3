#pragma once
#include <string>

// Cutting UTF-8 text without splitting a character.
namespace language {
// The first maxCharacters characters of text.
std::string Utf8Prefix(const std::string& text, size_t maxCharacters);
// The largest byte count, at most maxBytes, that ends on a character
// boundary of text.
size_t Utf8FitBytes(const std::string& text, size_t maxBytes);
}  // namespace language
