#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace httptext {

// A tagged reply read once. Building it indexes where every element opens
// and closes, so a look-up costs a search in that index instead of a scan
// of the reply: reading n entries of a counted block is no longer n scans
// of the whole text. Every look-up gives exactly what GetTagValue and
// GetTagAttr give on the same text, or on the value of an element of it
// (a Span stands for such a value without copying it).
class CTaggedReply {
public:
    // A stretch [begin, end) of the reply.
    struct Span {
        size_t begin = 0;
        size_t end = 0;
    };

    explicit CTaggedReply(std::string text);
    CTaggedReply(const CTaggedReply&) = delete;
    CTaggedReply& operator=(const CTaggedReply&) = delete;

    const std::string& Text() const { return m_text; }
    Span Whole() const { return {0, m_text.size()}; }

    // The value of the first element named tag inside within, as
    // GetTagValue(text of within, tag) finds it; an empty span (at within's
    // end) when there is none. *found (when given) tells the two apart.
    Span Element(const std::string& tag, Span within, bool* found = nullptr) const;
    Span Element(const std::string& tag) const { return Element(tag, Whole()); }
    // The same as text.
    std::string Value(const std::string& tag, Span within) const;
    std::string Value(const std::string& tag) const { return Value(tag, Whole()); }
    // GetTagAttr(text of within, tag, attr).
    std::string Attr(const std::string& tag, const std::string& attr, Span within) const;
    std::string Attr(const std::string& tag, const std::string& attr) const {
        return Attr(tag, attr, Whole());
    }
    std::string TextOf(Span span) const { return m_text.substr(span.begin, span.end - span.begin); }

private:
    // Names longer than this are not indexed; a look-up of such a tag reads
    // the text itself.
    static constexpr size_t kLongestIndexedName = 64;

    struct Opening {
        size_t at;  // the '<'
        size_t gt;  // the '>' ending the opening tag, npos when none follows
    };

    static bool Indexable(const std::string& tag);
    void Index();

    std::string m_text;
    std::unordered_map<std::string_view, std::vector<Opening>> m_openings;  // "<NAME>" or "<NAME "
    std::unordered_map<std::string_view, std::vector<size_t>> m_closings;   // "</NAME>"
};

}  // namespace httptext
