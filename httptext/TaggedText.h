#pragma once
#include <functional>
#include <set>
#include <string>
#include <string_view>

// The HTTP fetch and the tagged-reply reader that every client of the
// service's servers shares. Replies are plain text with elements such as
// <RES>OK</RES> and <USR CNT=2><USR1>...</USR1></USR>.
namespace httptext {

// GET url and return the body, or an empty text when anything fails (the
// callers treat a reply without the expected tags as a failure); a body over
// the deployment's limit, or a fetch that cancelled (asked at least every
// 100 ms) ends, gives an empty text too. useProxy forces the environment's
// proxy; proxy credentials are used when not empty.
std::string FetchHttpText(const std::string& url, int useProxy = 0,
                          const std::string& proxyUser = "", const std::string& proxyPassword = "",
                          std::function<bool()> cancelled = {});

// Digits, ASCII letters and "*-._" pass; a blank becomes "+"; every other
// byte becomes "%XX" (upper-case hexadecimal of the byte).
std::string UrlEncodeValue(const std::string& text);

// The value of the first element named tag at or after offset start; *end
// (when given) receives the offset just past its closing tag. An element
// whose name only begins with tag (USR10 for USR1) is skipped. Empty when
// absent or unterminated.
std::string GetTagValue(std::string_view text, const std::string& tag, size_t start = 0,
                        size_t* end = nullptr);

// The text after "attr=" up to the end of the opening tag of the first
// element named tag (so with two attributes the first one's value runs on;
// callers take the leading number). Empty when absent.
std::string GetTagAttr(std::string_view text, const std::string& tag, const std::string& attr);

// The decimal number at the start of text (0 when none): what callers take
// from an attribute value.
int LeadingNumber(const std::string& text);

// The numbers n for which text holds an element named prefix + n (an
// opening "<USR7>" or "<USR7 ..." for prefix "USR"). Lets readers of counted
// blocks skip absent entries without searching the whole reply for each.
std::set<int> NumberedTags(const std::string& text, const std::string& prefix);

}  // namespace httptext
