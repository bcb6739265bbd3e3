/*
 * Finds cut points by skipping continuation bytes, those of the form 10xxxxxx.
 */
#include "language/core/Utf8.h"

namespace language {
namespace {
bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }
}  // namespace

std::string Utf8Prefix(const std::string& text, size_t maxCharacters) {
    size_t characters = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (IsContinuation(static_cast<unsigned char>(text[i]))) continue;
        if (characters++ == maxCharacters) return text.substr(0, i);
    }
    return text;
}

size_t Utf8FitBytes(const std::string& text, size_t maxBytes) {
    if (text.size() <= maxBytes) return text.size();
    // text[end] is the first byte left out. For a two-byte character and maxBytes 1 it is a
    // continuation byte, so end drops to 0.
    size_t end = maxBytes;
    while (end > 0 && IsContinuation(static_cast<unsigned char>(text[end]))) --end;
    return end;
}
}  // namespace language
