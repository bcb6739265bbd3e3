#pragma once
#include <cstdint>
#include <cstring>

// A request from the dial pad to the dial-out SIP thread. Fixed-width text
// fields keep at most width - 1 characters and a NUL.
struct CDialOutEvent {
    char name[64] = {};  // "INVITE", "BYE", "SendDTMFString", "SendDTMFDigit"
    char gatewayUser[64] = {};
    char gatewayHost[64] = {};
    int gatewayPort = 0;  // 0: 5060
    char pin[132] = {};
    char digits[64] = {};
    uint32_t queuedAt = 0;

    void Clear() { *this = CDialOutEvent(); }

    template <size_t N>
    static void Copy(char (&field)[N], const char* text, size_t most = N - 1) {
        const size_t n = text ? std::min(std::strlen(text), std::min(most, N - 1)) : 0;
        std::memcpy(field, text ? text : "", n);
        field[n] = '\0';
    }
};
