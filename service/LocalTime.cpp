/*
 * Formats the current local time, giving an empty string when the result needs more than 63
 * characters.
 */
#include "service/LocalTime.h"

#include <ctime>

namespace service {

std::string LocalTimeText(const char* format) {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    return std::strftime(buf, sizeof buf, format, &tm) ? buf : "";
}

}  // namespace service
