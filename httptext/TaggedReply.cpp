#include "httptext/TaggedReply.h"

#include <algorithm>

#include "httptext/TaggedText.h"

namespace httptext {

CTaggedReply::CTaggedReply(std::string text) : m_text(std::move(text)) { Index(); }

bool CTaggedReply::Indexable(const std::string& tag) {
    return !tag.empty() && tag.size() <= kLongestIndexedName && tag[0] != '/' &&
           tag.find_first_of("<> ") == std::string::npos;
}

// One pass: at every '<' the name runs to the first '>' or blank (a '<'
// first means no element opens there). Openings ended by a blank learn
// their '>' when the pass reaches it.
void CTaggedReply::Index() {
    const std::string_view text = m_text;
    std::vector<std::pair<std::string_view, size_t>> waitingSlots;  // name, index in its list
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '>') {
            for (const auto& [name, slot] : waitingSlots) m_openings[name][slot].gt = i;
            waitingSlots.clear();
            continue;
        }
        if (c != '<') continue;
        size_t j = i + 1;
        while (j < text.size() && j - i - 1 <= kLongestIndexedName && text[j] != '>' &&
               text[j] != ' ' && text[j] != '<')
            ++j;
        if (j >= text.size() || (text[j] != '>' && text[j] != ' ')) continue;
        if (j - i - 1 > kLongestIndexedName || j == i + 1) continue;
        const std::string_view name = text.substr(i + 1, j - i - 1);
        if (name[0] == '/') {
            if (text[j] == '>' && name.size() > 1) m_closings[name.substr(1)].push_back(i);
            continue;
        }
        auto& list = m_openings[name];
        list.push_back({i, text[j] == '>' ? j : std::string::npos});
        if (text[j] == ' ') waitingSlots.emplace_back(name, list.size() - 1);
    }
}

CTaggedReply::Span CTaggedReply::Element(const std::string& tag, Span within, bool* found) const {
    if (found) *found = false;
    const Span none{within.end, within.end};
    if (within.end > m_text.size() || within.begin > within.end) return Span{};
    if (!Indexable(tag)) {
        size_t end = 0;
        const std::string_view part(m_text.data() + within.begin, within.end - within.begin);
        const std::string value = GetTagValue(part, tag, 0, &end);
        if (end == 0) return none;
        // The value ends where its closing tag starts.
        const size_t valueEnd = within.begin + end - (tag.size() + 3);
        if (found) *found = true;
        return {valueEnd - value.size(), valueEnd};
    }
    const auto openings = m_openings.find(tag);
    if (openings == m_openings.end()) return none;
    const auto& list = openings->second;
    // The first opening inside within whose name ends inside it too.
    auto open = std::lower_bound(list.begin(), list.end(), within.begin,
                                 [](const Opening& o, size_t at) { return o.at < at; });
    if (open == list.end() || open->at + 1 + tag.size() >= within.end) return none;
    if (open->gt == std::string::npos || open->gt >= within.end) return none;
    const auto closings = m_closings.find(tag);
    if (closings == m_closings.end()) return none;
    const auto& closes = closings->second;
    auto close = std::lower_bound(closes.begin(), closes.end(), open->gt + 1);
    if (close == closes.end() || *close + tag.size() + 3 > within.end) return none;
    if (found) *found = true;
    return {open->gt + 1, *close};
}

std::string CTaggedReply::Value(const std::string& tag, Span within) const {
    return TextOf(Element(tag, within));
}

std::string CTaggedReply::Attr(const std::string& tag, const std::string& attr, Span within) const {
    // Read once per reply, not per entry: the text itself is read here.
    if (within.end > m_text.size() || within.begin > within.end) return {};
    return GetTagAttr(std::string_view(m_text).substr(within.begin, within.end - within.begin), tag,
                      attr);
}

}  // namespace httptext
