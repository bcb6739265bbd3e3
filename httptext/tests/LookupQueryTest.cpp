// The lookup reply's reader, under the call engine's rules (the default)
// and under NAT discovery's (the STUN entries inside the "STUN" element).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "httptext/LookupQuery.h"

namespace {

// Rules that take the STUN list from inside the STUN element, end the text at a zero byte and stop
// at 999 entries. The cases that pass {} instead run under the default rules.
httptext::LookupReadRules InElement() {
    httptext::LookupReadRules rules;
    rules.replyLength = httptext::kLookupReplyLimit;
    rules.endAtZero = true;
    rules.stunListInElement = true;
    rules.numLength = std::string::npos;
    rules.maxStunEntries = 999;
    return rules;
}

// Each row pairs a reply and its rules with the five fields expected from it. The row cut at the
// buffer's end has 2030 blanks, a 10-byte opening tag, one value byte and an 11-byte closing tag,
// 2052 bytes in all, so the closing tag crosses the 2048-byte limit and the value counts as
// unterminated.
TEST(LookupReply, ReadsTheTags) {
    struct {
        const char* name;
        // A std::string and not a plain pointer, so that a reply can carry a zero byte.
        std::string reply;
        httptext::LookupReadRules rules;
        // The expected list keeps its numbering: an entry absent from the reply stands as an empty
        // string at its place.
        std::vector<std::string> stun;
        const char* proxy;
        const char* relay;
        const char* gateway;
        // Checked apart from the list, because STUN1 is read even when a missing NUM or STUN
        // element leaves the list empty.
        const char* firstStun;
    } cases[] = {
        {"all",
         "<RES>OK</RES><FARLINE>gw.test</FARLINE><RPR>relay.test:7000</RPR><SIPPROXY>proxy.test</"
         "SIPPROXY>"
         "<NUM>2</NUM><STUN1>s1.test</STUN1><STUN2>s2.test</STUN2>",
         {},
         {"s1.test", "s2.test"},
         "proxy.test",
         "relay.test:7000",
         "gw.test",
         "s1.test"},
        {"a missing entry stays as an empty one",
         "<NUM>3</NUM><STUN1>a</STUN1><STUN3>c</STUN3>",
         {},
         {"a", "", "c"},
         "",
         "",
         "",
         "a"},
        {"no NUM, no list", "<STUN1>a</STUN1><SIPPROXY>p</SIPPROXY>", {}, {}, "p", "", "", "a"},
        {"tags are case-sensitive", "<sipproxy>p</sipproxy><rpr>r</rpr>", {}, {}, "", "", "", ""},
        {"an unterminated tag is empty", "<SIPPROXY>p", {}, {}, "", "", "", ""},
        {"beyond 2048 bytes nothing is read",
         std::string(2050, ' ') + "<SIPPROXY>p</SIPPROXY>",
         {},
         {},
         "",
         "",
         "",
         ""},
        {"cut at the buffer's end",
         std::string(2030, ' ') + "<SIPPROXY>p</SIPPROXY>",
         {},
         {},
         "",
         "",
         "",
         ""},
        {"an empty reply", "", {}, {}, "", "", "", ""},
        {"at most 1000 entries, missing ones too",
         "<NUM>1001</NUM><STUN1>1</STUN1>",
         {},
         {},
         "",
         "",
         "",
         "1"},
        {"the list inside the STUN element",
         "<STUN><NUM>2</NUM><STUN1>a</STUN1><STUN2>b</STUN2></STUN>",
         InElement(),
         {"a", "b"},
         "",
         "",
         "",
         "a"},
        {"no STUN element, no list",
         "<NUM>1</NUM><STUN1>a</STUN1>",
         InElement(),
         {},
         "",
         "",
         "",
         "a"},
        {"inside the element at most 999 entries",
         "<STUN><NUM>1000</NUM><STUN1>1</STUN1></STUN>",
         InElement(),
         {},
         "",
         "",
         "",
         "1"},
        {"the text ends at a zero byte",
         std::string("<RPR>r</RPR>\0<SIPPROXY>p</SIPPROXY>", 34),
         InElement(),
         {},
         "",
         "r",
         "",
         ""},
    };
    // The two caps: the first entry, then empty ones up to the cap.
    cases[8].stun = {"1"};
    // A NUM of 1001 gives 1000 entries. The rows are picked by position, so a row added before
    // them shifts the indexes 8 and 11.
    cases[8].stun.resize(1000);
    cases[11].stun = {"1"};
    // Here a NUM of 1000 gives 999 entries, the cap that InElement sets.
    cases[11].stun.resize(999);
    for (const auto& c : cases) {
        const httptext::LookupReply r = httptext::ReadLookupReply(c.reply, c.rules);
        EXPECT_EQ(r.stunServers, c.stun) << c.name;
        EXPECT_EQ(r.sipProxy, c.proxy) << c.name;
        EXPECT_EQ(r.relayServer, c.relay) << c.name;
        EXPECT_EQ(r.gateway, c.gateway) << c.name;
        EXPECT_EQ(r.firstStun, c.firstStun) << c.name;
    }
}

}  // namespace
