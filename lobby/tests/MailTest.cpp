/*
 * Checks mail sending against a live SMTP server, and the building of messages without one.
 * SmtpServer runs aiosmtpd in a child process whose handler writes the dialogue to one file and
 * the message to a second. A test starts the server, checks Ready, sends, waits with RecordAfter
 * for a command it expects and then searches the recorded text. The waiting matters because the
 * record is written by another process.
 */
#include <Lobby.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "lobby/mail/MailConnection.h"
#include "lobby/mail/MailMessage.h"
#include "platform/Socket.h"

namespace {

// Gives an empty text when the file does not exist yet, which lets RecordAfter poll before the
// server has written anything. Binary mode keeps the \r\n pairs that the tests compare.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// aiosmtpd, a real SMTP server, with a handler that records the dialogue.
class SmtpServer {
public:
    SmtpServer(const std::string& host, int port, const std::string& heloReply = "")
        : m_port(port) {
        char tmpl[] = "/tmp/lobbymail.XXXXXX";
        m_dir = mkdtemp(tmpl);
        m_record = m_dir + "/record";
        // The variables set below change the child's environment and leave that of the test
        // process alone. If fork fails, m_pid is -1 and the destructor must not pass it on: kill
        // with -1 signals every process it may reach.
        m_pid = fork();
        if (m_pid == 0) {
            setenv("SMTP_RECORD", m_record.c_str(), 1);
            if (!heloReply.empty()) setenv("SMTP_HELO_REPLY", heloReply.c_str(), 1);
            const std::string tests =
                std::string(std::getenv("TOVIRA_SOURCE_DIR")) + "/lobby/tests";
            // Lets Python import smtp_recorder, the module of the handler class named on the
            // command line.
            setenv("PYTHONPATH", tests.c_str(), 1);
            const std::string listen = host + ":" + std::to_string(port);
            execl("/usr/bin/python3", "python3", "-m", "aiosmtpd", "-n", "-l", listen.c_str(), "-c",
                  "smtp_recorder.Recorder", static_cast<char*>(nullptr));
            // Reached only if execl fails. _exit ends the child without running the exit handlers
            // or flushing the buffers it inherited from the test process.
            _exit(127);
        }
        // Ready once it accepts connections (generous: a cold Python start).
        for (int i = 0; i < 200 && !m_ready; ++i) {
            // 200 rounds of 50 ms give the server about 10 seconds; after that m_ready stays false
            // and the test decides whether to skip or fail.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // A new socket for each try, since the state of a socket is unspecified after a failed
            // connect. The successful one is closed without sending a command.
            int s = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<uint16_t>(port));
            inet_pton(AF_INET, host.c_str(), &a.sin_addr);
            if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) m_ready = true;
            close(s);
        }
    }
    ~SmtpServer() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        std::string cmd = "rm -rf '" + m_dir + "'";
        (void)!system(cmd.c_str());
    }
    bool Ready() const { return m_ready; }
    int Port() const { return m_port; }
    // Waits until the record holds `line`.
    std::string RecordAfter(const std::string& line, int timeoutMs = 10000) {
        // Polls every 50 ms. On a timeout the text so far is returned without an error, so the
        // caller has to check for the line itself and can print what did arrive.
        for (int waited = 0; waited < timeoutMs; waited += 50) {
            std::string text = ReadFile(m_record);
            if (text.find(line) != std::string::npos) return text;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return ReadFile(m_record);
    }
    // Reads once without waiting, so call it after RecordAfter("QUIT"): the client sends QUIT
    // after the message, and by then the data is there.
    std::string Data() { return ReadFile(m_record + ".data"); }

private:
    std::string m_dir, m_record;
    int m_port;
    pid_t m_pid = -1;
    bool m_ready = false;
};

// Binding to port 0 lets the system choose a free port. The socket is closed again so that the
// server can bind the number, which is therefore not reserved: start the server right after this
// call.
int FreePort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    BindSocket(s, "127.0.0.1", 0);
    int port = BoundPort(s);
    close(s);
    return port;
}

TEST(SendMail, TwoRecipientsGiveTwoRcptAndOneToHeader) {
    // The exported function speaks to port 25; a loopback address of its own
    // keeps it apart from anything else on the machine.
    SmtpServer smtp("127.0.0.25", 25);
    // Skips instead of failing, because listening on port 25 usually takes special rights. The
    // tests on a FreePort have no such excuse and assert.
    if (!smtp.Ready()) GTEST_SKIP() << "cannot run aiosmtpd on 127.0.0.25:25";
    SendMail("127.0.0.25", "Hello", "Ann <ann@example.org>;bob@example.org", "me@example.org",
             "line one\r\n.\r\nline three");
    const std::string record = smtp.RecordAfter("QUIT");
    EXPECT_NE(record.find("RCPT ann@example.org\n"), std::string::npos) << record;
    EXPECT_NE(record.find("RCPT bob@example.org\n"), std::string::npos);
    EXPECT_NE(record.find("MAIL me@example.org\n"), std::string::npos);
    EXPECT_NE(record.find("QUIT"), std::string::npos);
    const std::string data = smtp.Data();
    // The semicolon of the input becomes a comma in one header line, and an address without a name
    // gets its angle brackets.
    EXPECT_NE(data.find("To: Ann <ann@example.org>,<bob@example.org>\r\n"), std::string::npos)
        << data;
    EXPECT_NE(data.find("Subject: Hello\r\n"), std::string::npos);
    EXPECT_NE(data.find("X-Mailer: <QMT Mail>\r\n"), std::string::npos);
    // The server removes the transparency dot again: the lone dot arrived
    // doubled and did not end the data.
    EXPECT_NE(data.find("line one\r\n.\r\nline three\r\n"), std::string::npos);
}

TEST(SendMail, LineBreaksInHeaderFieldsStartNoCommand) {
    SmtpServer smtp("127.0.0.25", 25);
    if (!smtp.Ready()) GTEST_SKIP() << "cannot run aiosmtpd on 127.0.0.25:25";
    SendMail("127.0.0.25", "Hi\r\nBcc: eve@example.org",
             "Ann <ann@example.org>;Eve <eve@example.org\r\nRCPT TO: <mallory@example.org>",
             "me@example.org", "body");
    const std::string record = smtp.RecordAfter("QUIT");
    EXPECT_NE(record.find("RCPT ann@example.org"), std::string::npos) << record;
    // The second recipient's address holds a line break and a complete RCPT command. Had the break
    // reached the server, mallory would be on record as a recipient.
    EXPECT_EQ(record.find("RCPT mallory@example.org"), std::string::npos) << record;
    const std::string data = smtp.Data();
    // CR and LF are each replaced by a blank, hence the two blanks after "Hi". The Bcc text stays
    // part of the subject and starts no header line.
    EXPECT_NE(data.find("Subject: Hi  Bcc: eve@example.org\r\n"), std::string::npos) << data;
    EXPECT_EQ(data.find("\r\nBcc:"), std::string::npos);
}

TEST(MailConnection, RefusedHeloClosesWithoutQuit) {
    const int port = FreePort();
    SmtpServer smtp("127.0.0.1", port, "500 go away");
    ASSERT_TRUE(smtp.Ready());
    {
        // The inner block destroys the connection before the record is read, so a QUIT sent by its
        // destructor would count too.
        CMailConnection connection("127.0.0.1", port);
        EXPECT_FALSE(connection.Connect());
        // The server's code is kept, but its own text "go away" is replaced by a fixed message.
        EXPECT_EQ(connection.GetLastError(), "500:SMTP server error");
        EXPECT_FALSE(connection.IsConnected());
    }
    // RecordAfter returns as soon as HELO is there, so this pause gives an unwanted QUIT time to
    // show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string record = smtp.RecordAfter("HELO");
    EXPECT_NE(record.find("HELO"), std::string::npos);
    EXPECT_EQ(record.find("QUIT"), std::string::npos);
    EXPECT_EQ(record.find("MAIL"), std::string::npos);
}

TEST(MailConnection, MisplacedBracketLeavesNoRecipient) {
    const int port = FreePort();
    SmtpServer smtp("127.0.0.1", port);
    ASSERT_TRUE(smtp.Ready());
    CMailConnection connection("127.0.0.1", port);
    ASSERT_TRUE(connection.Connect());
    CMailMessage message;
    message.m_strFrom = "me@example.org";
    // The closing bracket stands before the opening one, so the piece is rejected and the list
    // stays empty.
    message.AddMultipleRecipients("ann@example.org> Ann <");
    EXPECT_TRUE(message.m_arrRecipients.empty());
    // The refusal comes before MAIL is sent, so the session is still open and Disconnect can end
    // it with a regular QUIT.
    EXPECT_FALSE(connection.SendMessage(message));
    EXPECT_EQ(connection.GetLastError(), "No Recipients");
    EXPECT_TRUE(connection.Disconnect());
    const std::string record = smtp.RecordAfter("QUIT");
    EXPECT_NE(record.find("QUIT"), std::string::npos);
    EXPECT_EQ(record.find("MAIL"), std::string::npos);
}

TEST(MailMessage, RecipientsAndDotProtection) {
    CMailMessage m;
    // Pieces are split at ";". The name is what stands before "<", trailing blank included; a
    // piece without brackets is an address, and a missing ">" lets the address run to the end.
    m.AddMultipleRecipients("A B <a@x>;c@y;;D <d@z");
    ASSERT_EQ(m.m_arrRecipients.size(), 4u);
    EXPECT_EQ(m.m_arrRecipients[0].name, "A B ");
    EXPECT_EQ(m.m_arrRecipients[0].address, "a@x");
    EXPECT_EQ(m.m_arrRecipients[1].address, "c@y");
    EXPECT_EQ(m.m_arrRecipients[2].address, "");  // empty pieces are kept
    EXPECT_EQ(m.m_arrRecipients[3].address, "d@z");

    CMailMessage first;
    first.AddMultipleRecipients("a@x;b> <c");  // stops at the second piece
    EXPECT_EQ(first.m_arrRecipients.size(), 1u);

    // A line holding a lone dot gets a second one, and a missing final line break is added, even
    // to an empty body. In the third case two dot lines share the \r\n between them, so a search
    // that resumes behind the whole first match would miss the second.
    struct Case {
        const char* body;
        const char* sent;
    } cases[] = {
        {"a\r\n.\r\nb", "a\r\n..\r\nb\r\n"},
        {".\r\nx\r\n", "..\r\nx\r\n"},
        {"a\r\n.\r\n.\r\nb\r\n", "a\r\n..\r\n..\r\nb\r\n"},
        {"", "\r\n"},
    };
    for (const Case& c : cases) {
        CMailMessage msg;
        msg.m_strBody = c.body;
        EXPECT_EQ(msg.ProtectedBody(), c.sent) << c.body;
    }
}

}  // namespace
