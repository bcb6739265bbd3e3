/*
 * Fetches replies over HTTP, encodes values for queries and reads tagged text by plain searching,
 * without building a tree. The functions share no state. Missing tags give empty text, which
 * LeadingNumber turns into 0, so a caller can chain them without checks in between.
 */
#include "httptext/TaggedText.h"

#include <cctype>
#include <cstdio>

#include "platform/Http.h"

namespace httptext {

std::string FetchHttpText(const std::string& url, int useProxy, const std::string& proxyUser,
                          const std::string& proxyPassword, std::function<bool()> cancelled) {
    HttpOptions options;
    options.cancelled = std::move(cancelled);
    options.forceProxy = useProxy != 0;
    options.proxyUser = proxyUser;
    options.proxyPassword = proxyPassword;
    HttpResponse r = HttpGet(url, options);
    // A refused or broken exchange gives what was read, possibly nothing.
    if (!r.ok) return r.body;
    // A complete exchange with another status, such as 404, gives empty text, so an error page is
    // not read as a reply.
    return r.status >= 200 && r.status < 300 ? r.body : std::string();
}

std::string UrlEncodeValue(const std::string& text) {
    std::string out;
    out.reserve(text.size() * 3);
    // Unsigned, because isalnum must not be given a negative value. The test against 0x80 keeps
    // bytes of non-ASCII letters encoded in any locale: C3 A9 becomes %C3%A9.
    for (unsigned char c : text) {
        if (std::isalnum(c) && c < 0x80) {
            out += static_cast<char>(c);
        } else if (c == '*' || c == '-' || c == '.' || c == '_') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

std::string GetTagValue(std::string_view text, const std::string& tag, size_t start, size_t* end) {
    const std::string open = "<" + tag;
    const std::string close = "</" + tag + ">";
    size_t from = start;
    while (from <= text.size()) {
        const size_t at = text.find(open, from);
        if (at == std::string_view::npos) return {};
        const size_t after = at + open.size();
        // Skips longer names that begin alike: a search for STUN passes over STUN1, because a
        // digit follows.
        if (after < text.size() && (text[after] == '>' || text[after] == ' ')) {
            const size_t gt = text.find('>', after);
            if (gt == std::string_view::npos) return {};
            const size_t closeAt = text.find(close, gt + 1);
            if (closeAt == std::string_view::npos) return {};
            // Set only on success, so a caller that starts with 0 can tell an empty element from a
            // missing one.
            if (end) *end = closeAt + close.size();
            return std::string(text.substr(gt + 1, closeAt - gt - 1));
        }
        from = after;
    }
    return {};
}

std::string GetTagAttr(std::string_view text, const std::string& tag, const std::string& attr) {
    const size_t at = text.find("<" + tag);
    if (at == std::string_view::npos) return {};
    const std::string key = attr + "=";
    const size_t k = text.find(key, at);
    const size_t gt = text.find('>', at);
    if (k == std::string_view::npos || gt == std::string_view::npos || k > gt) return {};
    // The value runs to the closing bracket, with any quotes and later attributes included.
    return std::string(text.substr(k + key.size(), gt - k - key.size()));
}

int LeadingNumber(const std::string& text) {
    long long n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        n = n * 10 + (c - '0');
        // Stopping at the int maximum inside the loop keeps n from overflowing, however many
        // digits follow.
        if (n > 0x7FFFFFFF) return 0x7FFFFFFF;
    }
    return static_cast<int>(n);
}

std::set<int> NumberedTags(const std::string& text, const std::string& prefix) {
    std::set<int> found;
    const std::string open = "<" + prefix;
    size_t at = 0;
    while ((at = text.find(open, at)) != std::string::npos) {
        size_t p = at + open.size();
        long long n = 0;
        size_t digits = 0;
        // Ten digits fit any int. With an eleventh, p stops on a digit and the check below rejects
        // the tag.
        while (p < text.size() && text[p] >= '0' && text[p] <= '9' && digits < 10) {
            n = n * 10 + (text[p] - '0');
            ++p;
            ++digits;
        }
        if (digits > 0 && p < text.size() && (text[p] == '>' || text[p] == ' ') && n <= 0x7FFFFFFF)
            found.insert(static_cast<int>(n));
        at += open.size();
    }
    return found;
}

}  // namespace httptext
