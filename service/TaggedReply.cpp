/*
 * Builds a reply by appending to one string, starting with the RES line that Ok or Ng writes, so
 * fields appear in the order they are added.
 */
#include "service/TaggedReply.h"

#include "service/ErrorText.h"

namespace service {

TaggedReply TaggedReply::Ok() {
    TaggedReply r;
    r.Add("RES", "OK");
    return r;
}

TaggedReply TaggedReply::Ng(int error) {
    TaggedReply r;
    r.m_ok = false;
    r.Add("RES", "NG");
    r.Add("ERR", std::to_string(error) + ":" + ErrorText(error));
    return r;
}

// Has no line break, so elements can be joined inside a block; Add puts one after it.
std::string TaggedReply::Element(const std::string& tag, const std::string& value) {
    return "<" + tag + ">" + value + "</" + tag + ">";
}

TaggedReply& TaggedReply::Add(const std::string& tag, const std::string& value) {
    m_text += Element(tag, value) + "\n";
    return *this;
}

// The count is written as given, not checked against inner: USR, 0 and an empty text give <USR
// CNT=0></USR>.
TaggedReply& TaggedReply::AddBlock(const std::string& tag, int count, const std::string& inner) {
    m_text += "<" + tag + " CNT=" + std::to_string(count) + ">" + inner + "</" + tag + ">\n";
    return *this;
}

}  // namespace service
