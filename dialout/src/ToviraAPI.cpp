/*
 * Offers blocking HTTP fetches into a caller's buffer and tag lookup in the replies.
 */
#include <Farline.h>

#include <cstring>

#include "httptext/TaggedText.h"

CToviraAPI::CToviraAPI() = default;
CToviraAPI::~CToviraAPI() = default;

int CToviraAPI::SyncGet(std::string url, char* buffer, int size) {
    if (!buffer || size <= 0) return -1;
    // The buffer holds an empty string even when the fetch fails.
    buffer[0] = '\0';
    const std::string body = httptext::FetchHttpText(url);
    if (body.empty()) return -1;
    // Longer replies are cut without an error: size 10 keeps 9 bytes and the NUL.
    const size_t n = std::min(body.size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, body.data(), n);
    buffer[n] = '\0';
    return 0;
}

std::string CToviraAPI::GetTagValue(char* reply, char* tag) {
    if (!reply || !tag) return "";
    return httptext::GetTagValue(reply, tag);
}
