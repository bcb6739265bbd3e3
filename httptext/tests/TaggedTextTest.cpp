#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "httptext/TaggedText.h"
#include "platform/Socket.h"
#include "testkit/SilentServer.h"

using namespace httptext;

TEST(TaggedText, ReadsNestedCountedAndPrefixSharingElements) {
    const std::string reply =
        "<RES>OK</RES><USR CNT=2><USR10><UID>9</UID></USR10><USR1><UID>1</UID></USR1></USR>";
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
        {"<RES>OK", "RES"},       // no closing tag
        {"<RES", "RES"},          // opening tag cut short
        {"<ERR>1</ERR>", "RES"},  // absent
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
    EXPECT_EQ(FetchHttpText("http://127.0.0.1:" + std::to_string(port) + "/index.php?MD=X"),
              "<RES>OK</RES>");
    server.join();

    port = ServeOnce("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", server);
    EXPECT_EQ(FetchHttpText("http://127.0.0.1:" + std::to_string(port) + "/"), "");
    server.join();

    // Nothing listens on the port the last server used.
    EXPECT_EQ(FetchHttpText("http://127.0.0.1:" + std::to_string(port) + "/"), "");
}

TEST(TaggedText, NumberedTagsNamesTheEntriesPresent) {
    const std::string block =
        "<USR1><UID>1</UID></USR1><USR10 X=1>x</USR10><USR>y</USR><USR3<USR99999999999>";
    EXPECT_EQ(NumberedTags(block, "USR"), (std::set<int>{1, 10}));
    EXPECT_TRUE(NumberedTags("", "USR").empty());
    EXPECT_TRUE(NumberedTags("<USR7", "USR").empty());  // cut short
}

// A loopback server that answers every request with a body of endless
// bytes (no length, ended by closing) until the client hangs up or cap bytes
// are out. Sent() tells how far it got.
class EndlessServer {
public:
    explicit EndlessServer(size_t cap = size_t{64} << 20, const std::string& header = "") {
        m_listener = socket(AF_INET, SOCK_STREAM, 0);
        EXPECT_TRUE(BindSocket(m_listener, "127.0.0.1", 0));
        listen(m_listener, 4);
        m_port = BoundPort(m_listener);
        m_thread = std::thread([this, cap, header] {
            const int c = accept(m_listener, nullptr, nullptr);
            char buf[2048];
            (void)!read(c, buf, sizeof buf);
            const std::string head = "HTTP/1.0 200 OK\r\n" + header + "\r\n";
            (void)!send(c, head.data(), head.size(), MSG_NOSIGNAL);
            const std::string chunk(65536, 'x');
            while (m_sent < cap) {
                const ssize_t n = send(c, chunk.data(), chunk.size(), MSG_NOSIGNAL);
                if (n <= 0) break;
                m_sent += static_cast<size_t>(n);
            }
            close(c);
        });
    }
    ~EndlessServer() {
        shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        close(m_listener);
    }
    std::string Url() const {
        return "http://127.0.0.1:" + std::to_string(m_port) + "/index.php?MD=AUT";
    }
    size_t Sent() const { return m_sent; }

private:
    int m_listener = -1;
    int m_port = 0;
    std::atomic<size_t> m_sent{0};
    std::thread m_thread;
};

TEST(TaggedText, AReplyBeyondTheBodyLimitIsAFailureAndNotKept) {
    {
        EndlessServer server;
        EXPECT_EQ(FetchHttpText(server.Url()).size(), 0u);
        // The fetch hung up soon after the limit (1 MB) instead of taking it all.
        EXPECT_LT(server.Sent(), size_t{8} << 20);
    }
    {
        // A declared length over the limit is refused before the body comes.
        EndlessServer server(size_t{2} << 20, "Content-Length: 2097152\r\n");
        EXPECT_EQ(FetchHttpText(server.Url()).size(), 0u);
    }
    {
        // Exactly the limit is still a reply.
        EndlessServer server(size_t{1} << 20, "Content-Length: 1048576\r\n");
        EXPECT_EQ(FetchHttpText(server.Url()).size(), size_t{1} << 20);
    }
}

TEST(TaggedText, ACancelledFetchEndsWithinItsPollInterval) {
    SilentServer server;
    std::atomic<bool> stop{false};
    std::thread stopper([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop = true;
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(FetchHttpText(server.Url(), 0, "", "", [&stop] { return stop.load(); }), "");
    const auto took = std::chrono::steady_clock::now() - start;
    stopper.join();
    // 300 ms until the stop, at most 100 ms to notice it; the server alone
    // would hold the fetch for its whole 30 s.
    EXPECT_LT(took, std::chrono::milliseconds(1300));
    EXPECT_GE(took, std::chrono::milliseconds(300));
}
