#pragma once
#include <cstddef>
#include <string>

// A request from the facade to the SIP thread. Fixed-width fields keep at
// most width - 1 characters and a NUL.
struct CUserEvent {
    std::string text;
    char name[64] = {};
    char calleeUser[64] = {};
    char calleeHost[64] = {};
    char displayName[64] = {};
    int calleePort = 0;
    char ownUser[132] = {};
    std::string outboundProxy;
    std::string calleeDomain;
    std::string ownDomain;
    int callType = 0;
    char digits[64] = {};

    void Clear() { *this = CUserEvent(); }
};

template <size_t N>
void CopyField(char (&field)[N], const std::string& value) {
    const size_t n = value.size() < N - 1 ? value.size() : N - 1;
    value.copy(field, n);
    field[n] = '\0';
}
