/*
 * Copies a SIP message line by line up to the first line this reader does not accept, then has
 * CSIPMessage parse only that part. The start line is kept unchecked, and an empty line switches
 * from header to body rules.
 */
#include "dialout/src/DialOutReader.h"

#include <strings.h>

#include <cstring>
#include <string>

namespace dialoutread {
namespace {
bool IsKnownHeader(const std::string& line) {
    // Stops the reading in any letter case, before the shared header table is asked.
    if (strncasecmp(line.c_str(), "Record-Route:", 13) == 0) return false;
    return CSIPMessage::HeaderCode(line) >= 0;
}

bool IsBodyLine(const std::string& line) {
    for (const char* p : {"v=", "o=", "s=", "c=", "t=", "m=", "a="})
        if (line.compare(0, 2, p) == 0) return true;
    return false;
}
}  // namespace

void Read(const char* text, CSIPMessage& message) {
    // The text up to where this reader stops, then the shared reader on it.
    std::string kept;
    const char* pos = text;
    bool inBody = false;
    bool first = true;
    // A last line without CR LF is not kept.
    while (const char* end = std::strstr(pos, "\r\n")) {
        const std::string line(pos, static_cast<size_t>(end - pos));
        if (first) {
            first = false;
        } else if (!inBody && line.empty()) {
            inBody = true;
        } else if (!inBody && !IsKnownHeader(line)) {
            break;
        } else if (inBody && !line.empty() && !IsBodyLine(line)) {
            break;
        }
        kept.append(pos, static_cast<size_t>(end - pos) + 2);
        pos = end + 2;
    }
    message.Parse(kept.c_str());
}

}  // namespace dialoutread
