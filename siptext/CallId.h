#pragma once
#include <string>

namespace sipbuild {

// A fresh Call-ID for a call this side starts: "Call-", a decimal number of
// 64 bits from the kernel's random source, "@" and host. Two calls started
// in the same millisecond, or by two programs on one address, get different
// values, and a stranger cannot guess the value of a running call.
// Thread-safe; never fails (without the kernel's source it draws from
// std::random_device).
std::string NewCallId(const std::string& host);

// "tag=" and 64 random bits in 16 lowercase hex digits (a From or To tag).
std::string NewTag();
// "z9hG4bK" and 64 random bits in 16 lowercase hex digits (a Via branch).
std::string NewBranch();

}  // namespace sipbuild
