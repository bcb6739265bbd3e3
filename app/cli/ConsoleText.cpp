/*
 * Turns untrusted bytes into text that a terminal prints instead of obeying. The input is walked
 * once from the front: ASCII is decided byte by byte, and a higher byte goes to a strict UTF-8
 * decoder, whose length and code point choose between copying the sequence whole and writing its
 * bytes as hex escapes.
 */
#include "app/cli/ConsoleText.h"

#include <cstdio>

namespace {
void Escape(std::string& out, unsigned char byte) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02x", byte);
    out += hex;
}

// The length of the well-formed UTF-8 sequence at text[i] (2 to 4), and its
// code point; 0 when the bytes there are not one.
size_t Utf8Sequence(std::string_view text, size_t i, unsigned* codePoint) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    size_t length;
    unsigned cp;
    unsigned minimum;
    // 0xC0 and 0xC1 could only begin overlong forms, and leads above 0xF4 lie past U+10FFFF, so
    // these and stray continuation bytes get 0.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, cp = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, cp = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, cp = lead & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    if (i + length > text.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        const unsigned char c = static_cast<unsigned char>(text[i + k]);
        if ((c & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (c & 0x3F);
    }
    // The lead byte does not rule out everything: E0 80 80 decodes to 0, below its minimum of
    // 0x800.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    *codePoint = cp;
    return length;
}
}  // namespace

std::string EscapeForTerminal(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (c == '\\') {
                // Doubled, so that a typed "\x1b" cannot be mistaken for an escaped ESC byte.
                out += "\\\\";
            } else if (c < 0x20 || c == 0x7F) {
                Escape(out, c);
            } else {
                out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        unsigned cp = 0;
        const size_t length = Utf8Sequence(text, i, &cp);
        if (length == 0) {
            // Only one byte is consumed, so a valid character right after a bad byte is still
            // found.
            Escape(out, c);
            ++i;
        } else if (cp < 0xA0) {  // C1 controls, which some terminals obey
            for (size_t k = 0; k < length; ++k)
                Escape(out, static_cast<unsigned char>(text[i + k]));
            i += length;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    return out;
}
