#pragma once
#include <string>

namespace service {

// The local time now in a strftime format ("%Y/%m/%d %H:%M:%S").
std::string LocalTimeText(const char* format);

}  // namespace service
