#pragma once
#include <string>

namespace service {

// Builds the tagged text the clients read: <RES>OK</RES>, <ERR>553:...</ERR>,
// blocks such as <USR CNT=2><USR1>...</USR1><USR2>...</USR2></USR>.
// Values are written as they are: every value that reaches a reply has been
// checked to hold no "<" or ">" (QueryRules), so it cannot end an element.
class TaggedReply {
public:
    static TaggedReply Ok();
    // RES NG with ERR "number:text" (the text of ErrorText).
    static TaggedReply Ng(int error);

    TaggedReply& Add(const std::string& tag, const std::string& value);
    TaggedReply& Add(const std::string& tag, long long value) {
        return Add(tag, std::to_string(value));
    }
    // A numbered block: <TAG CNT=n> + inner + </TAG>; the inner text is a
    // sequence of elements built with Element().
    TaggedReply& AddBlock(const std::string& tag, int count, const std::string& inner);
    static std::string Element(const std::string& tag, const std::string& value);

    const std::string& Text() const { return m_text; }
    bool IsOk() const { return m_ok; }

private:
    std::string m_text;
    bool m_ok = true;
};

}  // namespace service
