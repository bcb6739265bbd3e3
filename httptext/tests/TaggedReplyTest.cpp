#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "httptext/TaggedReply.h"
#include "httptext/TaggedText.h"

using httptext::CTaggedReply;

namespace {

// What the index gives must be what the plain reader gives, on the whole
// text and on the value of every element the plain reader finds in it.
void ExpectSameAsThePlainReader(const std::string& text, const std::vector<std::string>& tags,
                                std::vector<CTaggedReply::Span> spans = {}) {
    const CTaggedReply reply(text);
    spans.push_back(reply.Whole());
    for (const auto& tag : tags) {
        bool found = false;
        const auto span = reply.Element(tag, reply.Whole(), &found);
        if (found) spans.push_back(span);
    }
    for (const auto& span : spans) {
        const std::string part = reply.TextOf(span);
        for (const auto& tag : tags) {
            size_t end = 0;
            const std::string plain = httptext::GetTagValue(part, tag, 0, &end);
            bool found = false;
            const auto indexed = reply.Element(tag, span, &found);
            ASSERT_EQ(found, end != 0) << "tag " << tag << " in [" << part << "]";
            ASSERT_EQ(reply.TextOf(indexed), plain) << "tag " << tag << " in [" << part << "]";
            ASSERT_EQ(reply.Attr(tag, "CNT", span), httptext::GetTagAttr(part, tag, "CNT"))
                << "tag " << tag << " in [" << part << "]";
        }
    }
}

const std::vector<std::string> kTags = {
    "RES", "USR", "USR1", "USR10", "UID", "A", "CNT", "/USR", std::string(70, 'L'), "U S", ""};

TEST(TaggedReply, ReadsWhatThePlainReaderReadsInTrickyReplies) {
    const std::string texts[] = {
        "<RES>OK</RES><USR CNT=2><USR10><UID>9</UID></USR10><USR1><UID>1</UID></USR1></USR>",
        "<USR1>a</USR1 ><USR1>b</USR1>",            // a closing tag with a blank is no close
        "<USR CNT=3 X=1><USR1 X=2>v</USR1></USR>",  // attributes on both levels
        "<USR1>unterminated<USR1>x</USR1>",         // the first opening has the first close
        "<USR<USR1>y</USR1>",                       // an opening cut by another '<'
        "<USR1 no end",                             // no '>' after a blank
        "<A><A>nested</A></A>",                     // the first close ends the first opening
        "</USR><USR>after</USR>",
        "<" + std::string(70, 'L') + ">long name</" + std::string(70, 'L') + ">",
        "<U S>blank in the tag</U S>",
        "",
        "<><></>",
        "<USR1>",
    };
    for (const auto& text : texts) {
        // Every prefix and every suffix: the borders of a stretch cut tags.
        std::vector<CTaggedReply::Span> spans;
        for (size_t i = 0; i <= text.size(); ++i) {
            spans.push_back({0, i});
            spans.push_back({i, text.size()});
        }
        ExpectSameAsThePlainReader(text, kTags, spans);
    }
}

TEST(TaggedReply, ReadsWhatThePlainReaderReadsInRandomReplies) {
    std::mt19937 random(20261218);
    const std::string pieces[] = {"<", ">",   "</", " ",    "USR", "1",
                                  "0", "UID", "A",  "CNT=", "x",   "\0"};
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const int length = static_cast<int>(random() % 40);
        for (int i = 0; i < length; ++i) text += pieces[random() % std::size(pieces)];
        // Any stretch of it, too, not only the values of its elements.
        std::vector<CTaggedReply::Span> spans;
        for (int i = 0; i < 4; ++i) {
            const size_t a = random() % (text.size() + 1), b = random() % (text.size() + 1);
            spans.push_back({std::min(a, b), std::max(a, b)});
        }
        ExpectSameAsThePlainReader(text, kTags, spans);
    }
}

TEST(TaggedReply, LooksUpFromAnOffsetInsideAValue) {
    const CTaggedReply reply("<USR CNT=2><USR1><UID>1</UID></USR1><USR2><UID>2</UID></USR2></USR>");
    const auto block = reply.Element("USR");
    EXPECT_EQ(reply.Value("UID", reply.Element("USR2", block)), "2");
    EXPECT_EQ(reply.Value("UID", reply.Element("USR3", block)), "");
    EXPECT_EQ(reply.Attr("USR", "CNT"), "2");
}

}  // namespace
