#include "httptext/TaggedText.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "platform/Socket.h"

using namespace httptext;

TEST(TaggedText, ReadsNestedCountedAndPrefixSharingElements) {
    const std::string reply = "<RES>OK</RES><USR CNT=2><USR10><UID>9</UID></USR10><USR1><UID>1</UID></USR1></USR>";
    EXPECT_EQ(GetTagValue(reply, "RES"), "OK");
    EXPECT_EQ(GetTagValue(reply, "USR"), "<USR10><UID>9</UID></USR10><USR1><UID>1</UID></USR1>");
    EXPECT_EQ(GetTagValue(reply, "USR1"), "<UID>1</UID>");  // USR10 comes first and is skipped
    EXPECT_EQ(GetTagAttr(reply, "USR", "CNT"), "2");
    size_t end = 0;
    EXPECT_EQ(GetTagValue(reply, "UID", 0, &end), "9");
    EXPECT_EQ(GetTagValue(reply, "UID", end), "1");
}

TEST(TaggedText, MissingOrUnterminatedElementsAreEmpty) {
    struct Case {
        const char* text;
        const char* tag;
    } cases[] = {
        {"<RES>OK", "RES"},         // no closing tag
        {"<RES", "RES"},            // opening tag cut short
        {"<ERR>1</ERR>", "RES"},    // absent
        {"", "RES"},
        {"<RESX>1</RESX>", "RES"},  // only a longer name
    };
    for (const auto& c : cases) EXPECT_EQ(GetTagValue(c.text, c.tag), "") << c.text;
    EXPECT_EQ(GetTagAttr("<ADV>x</ADV>", "ADV", "CNT"), "");
    EXPECT_EQ(GetTagAttr("<ADV CNT=3 X=1>x</ADV>", "ADV", "CNT"), "3 X=1");
    EXPECT_EQ(LeadingNumber("3 X=1"), 3);
    EXPECT_EQ(LeadingNumber("x"), 0);
}

TEST(TaggedText, UrlEncodingKeepsTheSafeSetOnly) {
    EXPECT_EQ(UrlEncodeValue("Az09*-._"), "Az09*-._");
    EXPECT_EQ(UrlEncodeValue("a b&c"), "a+b%26c");
    EXPECT_EQ(UrlEncodeValue("\xE9/="), "%E9%2F%3D");
    EXPECT_EQ(UrlEncodeValue(""), "");
}

// A one-shot HTTP server on loopback answering with a fixed response.
static int ServeOnce(const std::string& response, std::thread& server) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_TRUE(BindSocket(listener, "127.0.0.1", 0));
    listen(listener, 1);
    const int port = BoundPort(listener);
    server = std::thread([listener, response] {
        int c = accept(listener, nullptr, nullptr);
        char buf[2048];
        (void)!read(c, buf, sizeof buf);
        (void)!write(c, response.data(), response.size());
        close(c);
        close(listener);
    });
    return port;
}

TEST(TaggedText, FetchGivesTheBodyOrNothing) {
    std::thread server;
    int port = ServeOnce("HTTP/1.0 200 OK\r\nContent-Length: 13\r\n\r\n<RES>OK</RES>", server);
    EXPECT_EQ(FetchHttpText("http://127.0.0.1:" + std::to_string(port) + "/index.php?MD=X"), "<RES>OK</RES>");
    server.join();

    port = ServeOnce("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", server);
    EXPECT_EQ(FetchHttpText("http://127.0.0.1:" + std::to_string(port) + "/"), "");
    server.join();

    // Nothing listens on the port the last server used.
    EXPECT_EQ(FetchHttpText("http://127.0.0.1:" + std::to_string(port) + "/"), "");
}

TEST(TaggedText, NumberedTagsNamesTheEntriesPresent) {
    const std::string block = "<USR1><UID>1</UID></USR1><USR10 X=1>x</USR10><USR>y</USR><USR3<USR99999999999>";
    EXPECT_EQ(NumberedTags(block, "USR"), (std::set<int>{1, 10}));
    EXPECT_TRUE(NumberedTags("", "USR").empty());
    EXPECT_TRUE(NumberedTags("<USR7", "USR").empty());  // cut short
}
