// The dial-out gateway against sipp as the client's dialect speaks it, and
// against raw sockets where a test must see every byte of the gateway's
// answers and media.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "media/G711.h"
#include "media/RTPSender.h"
#include "platform/Socket.h"
#include "platform/audio/WavReader.h"
#include "service/RtpView.h"
#include "service/SipCallServer.h"
#include "service/tests/ServiceFixture.h"
#include "service/tests/SipTestCall.h"
#include "service/tests/UdpTestPeer.h"
#include "siptext/SIPMessage.h"
#include "siptext/SIPReader.h"

namespace {

// Calls the gateway of a running service over loopback and checks its answers, media, recordings
// and call log. Whole calls go through Sipp(), which runs a scenario as a child process and is
// judged by its exit status; where the 200 OK or the RTP itself matters, a test drives SipTestCall
// step by step. How the gateway treats a call is set on the board under "gateway" before dialling.
// An ended call can reach EndedCalls() after the caller is done, so tests wait with WaitEnded
// before reading the last record. TOVIRA_SOURCE_DIR must be set, since the scenarios are found
// under it.
std::string Source(const std::string& rel) {
    return std::string(std::getenv("TOVIRA_SOURCE_DIR")) + "/" + rel;
}

// A file that can't be opened reads as an empty string, so a missing log shows up as a failed text
// search in the caller.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The dial-out reader's rules for a 200 OK: the start line, only headers of
// its table (no Record-Route) up to and including Call-ID, and a body of
// v/o/s/c/t/m/a lines with "m=audio <port>". Returns what broke, or "".
std::string DialOutReaderFault(const std::string& ok) {
    // With position 0, rfind can match at the very start and nowhere else, so this is a prefix
    // test.
    if (ok.rfind("SIP/2.0 200 OK\r\n", 0) != 0) return "start line";
    // Long and compact names side by side. The colon is part of the name because only a prefix is
    // compared: a bare "c" would also accept CSeq and Contact.
    static const char* const kTable[] = {"From:",
                                         "f:",
                                         "To:",
                                         "t:",
                                         "Call-ID:",
                                         "i:",
                                         "CSeq:",
                                         "Via:",
                                         "v:",
                                         "Max-Forwards:",
                                         "Contact:",
                                         "m:",
                                         "Content-Type:",
                                         "c:",
                                         "Content-Length:",
                                         "l:",
                                         "Date:",
                                         "User-Agent:",
                                         "Allow:",
                                         "Accept-Language:",
                                         "Supported:",
                                         "k:",
                                         "Event:",
                                         "o:",
                                         "Allow-Events:",
                                         "u:",
                                         "Refer-To:",
                                         "r:",
                                         "Referred-By:",
                                         "b:",
                                         "Accept-Contact:",
                                         "a:",
                                         "Server:",
                                         "Timestamp:"};
    // This is the position of the CR LF that ends the last header, so the search for a line end in
    // the loop below can't run past the header.
    const size_t headerEnd = ok.find("\r\n\r\n");
    if (headerEnd == std::string::npos) return "no end of header";
    bool callId = false;
    size_t pos = ok.find("\r\n") + 2;
    while (pos < headerEnd) {
        const size_t end = ok.find("\r\n", pos);
        const std::string line = ok.substr(pos, end - pos);
        pos = end + 2;
        bool known = false;
        for (const char* name : kTable)
            known = known || strncasecmp(line.c_str(), name, strlen(name)) == 0;
        // The table binds only up to Call-ID; once callId is set, unknown headers pass. The flag
        // is updated after this check, so the Call-ID line itself still has to be in the table.
        if (!known && !callId) return "header outside the table before Call-ID: " + line;
        // Needed for a Record-Route after Call-ID, which the table check above lets through.
        if (strncasecmp(line.c_str(), "Record-Route:", 13) == 0) return "Record-Route";
        callId = callId || strncasecmp(line.c_str(), "Call-ID:", 8) == 0;
    }
    if (!callId) return "no Call-ID";
    // Skips the four bytes of the blank line's CR LF CR LF to reach the first body line.
    pos = headerEnd + 4;
    bool audio = false;
    while (pos < ok.size()) {
        const size_t end = ok.find("\r\n", pos);
        if (end == std::string::npos) return "body line without CR LF";
        const std::string line = ok.substr(pos, end - pos);
        pos = end + 2;
        if (line.empty()) continue;
        if (line.size() < 2 || line[1] != '=' ||
            std::string("voscmta").find(line[0]) == std::string::npos)
            return "body line " + line;
        // Offset 8 is the length of "m=audio ", so "m=audio 4000 RTP/AVP 0" gives 4000. Port 0,
        // which refuses a stream in SDP, doesn't count as audio.
        audio = audio || (line.rfind("m=audio ", 0) == 0 && std::atoi(line.c_str() + 8) > 0);
    }
    return audio ? "" : "no m=audio port";
}

class GatewayServerTest : public ServiceFixture {
protected:
    // The echo test sleeps for a fixed 1900 ms that counts on this value: 500 ms of ringback and
    // 1200 ms of announcement. A longer ringback needs a longer sleep there.
    void Configure(service::ServiceConfig& c) override { c.gatewayRingbackMs = 500; }
    int Port() { return m_runner->GatewayPort(); }
    service::SipCallServer& Gateway() { return m_runner->Gateway(); }

    // Runs sipp (time-limited) in the test folder; its exit code.
    int Sipp(const std::string& scenario, const std::string& transport, const std::string& pin) {
        // The folder change lets a scenario use files that the tests put in m_dir by their bare
        // names. "-m 1" stops after one call, and the two time limits (10 s for a message, 40 s
        // for the run) turn a silent gateway into a non-zero exit. The log is appended to, so it
        // holds the runs of both transports.
        const std::string cmd = "cd " + m_dir + " && timeout 40 sipp -sf " + scenario + " -t " +
                                transport + " -key pin " + pin +
                                " -m 1 -i 127.0.0.1 -p 0 -mi 127.0.0.1 -mp 0" +
                                " -recv_timeout 10000 127.0.0.1:" + std::to_string(Port()) + " >>" +
                                m_dir + "/sipp.log 2>&1";
        const int status = std::system(cmd.c_str());
        // A shell ended by a signal has no exit code; -1 keeps that case apart from a sipp that
        // succeeded.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Looks every 20 ms, so the default 5000 ms means up to 250 looks. n is the total of ended
    // calls, not the number since the last wait, so a test with several calls has to count up.
    bool WaitEnded(size_t n, int ms = 5000) {
        for (int i = 0; i < ms / 20 && Gateway().EndedCalls().size() < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return Gateway().EndedCalls().size() >= n;
    }
};

TEST_F(GatewayServerTest, SippDialsANumberWithKeysOverUdpAndTcp) {
    // One second of 700 Hz as raw mu-law: no header, one byte a sample, 8000 bytes. It has to
    // exist before sipp starts.
    ASSERT_EQ(
        std::system(("sox -n -r 8000 -c 1 -e u-law -t raw " + m_dir + "/voice.ul synth 1 sine 700")
                        .c_str()),
        0);
    const std::string scenario = Source("service/tests/sipp/dialout_caller.xml");
    size_t calls = 0;
    // In sipp's terms u1 is UDP and t1 is TCP, each over one socket.
    for (const std::string transport : {"u1", "t1"}) {
        SCOPED_TRACE(transport);
        ASSERT_EQ(Sipp(scenario, transport, "81000001"), 0) << ReadAll(m_dir + "/sipp.log");
        // Waits for 1 ended call in the first round and 2 in the second; with a fixed 1, the TCP
        // round could read the UDP call's record.
        ASSERT_TRUE(WaitEnded(++calls));
        const auto call = Gateway().EndedCalls().back();
        EXPECT_EQ(call.account, kAki);
        EXPECT_EQ(call.number, "123");
        EXPECT_EQ(call.keys, "9");
        EXPECT_EQ(call.endReason, "caller hung up");
        // The recording holds the second of 700 Hz that sipp sent.
        audio::CWavReader wav;
        ASSERT_TRUE(wav.Load(call.recording)) << wav.Error();
        const auto& s = wav.Samples();
        // The margin of 400 samples is 50 ms, or two and a half packets of 20 ms.
        EXPECT_NEAR(static_cast<double>(s.size()), 8000.0, 400.0);
        int crossings = 0;
        for (size_t i = 1; i < s.size(); ++i) crossings += (s[i - 1] < 0) != (s[i] < 0);
        // A sine changes sign twice a period, so a full second of 700 Hz gives about 1400
        // crossings, and 1400 / 2 * 8000 / 8000 = 700. Dividing by the real length keeps the
        // result right for a slightly short recording; max avoids a division by zero for an empty
        // one.
        EXPECT_NEAR(crossings / 2.0 * 8000.0 / std::max<size_t>(s.size(), 1), 700.0, 20.0);
    }
    const std::string log = ReadAll(m_dir + "/service.db.gateway/calls.log");
    // The account is the T-number that the dialled PIN belongs to.
    EXPECT_NE(log.find("account=810000000001\tnumber=123\tkeys=9\t"), std::string::npos) << log;
    EXPECT_EQ(log.find("81000001\t"), std::string::npos) << "the PIN stays out of the log";
}

TEST_F(GatewayServerTest, WrongPinIsRefusedAndBusyAnswers486) {
    std::string scenario = ReadAll(Source("service/tests/sipp/dialout_refused.xml"));
    const size_t at = scenario.find("REFUSAL_CODE");
    // The second case dials with a PIN that other tests get through with, so its 486 comes from
    // the busy mode and not from the PIN.
    for (const auto& [pin, code, mode] :
         {std::tuple{"12345678", "403", ""}, std::tuple{"81000001", "486", "busy"}}) {
        SCOPED_TRACE(code);
        m_ctx->board.Set("gateway", mode);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before sipp reads it. 12 is the length of the placeholder REFUSAL_CODE.
        std::ofstream(m_dir + "/refused.xml")
            << scenario.substr(0, at) << code << scenario.substr(at + 12);
        for (const std::string transport : {"u1", "t1"})
            EXPECT_EQ(Sipp(m_dir + "/refused.xml", transport, pin), 0)
                << transport << ReadAll(m_dir + "/sipp.log");
    }
    // A refused INVITE leaves no live call and no ended record either, after four attempts.
    EXPECT_EQ(Gateway().LiveCalls(), 0u);
    EXPECT_TRUE(Gateway().EndedCalls().empty());
}

TEST_F(GatewayServerTest, AnswerFitsTheDialOutReaderAndTheLineEchoesUntilTheGatewayHangsUp) {
    // Has the gateway end the call itself, which AnswerBye and the end reason below depend on.
    m_ctx->board.Set("gateway", "bye:4");
    SipTestCall call(Port(), "raw-1@127.0.0.1");
    ASSERT_TRUE(call.Dial("723", "81000002")) << call.Status();
    EXPECT_EQ(DialOutReaderFault(call.OkText()), "") << call.OkText();
    ASSERT_GT(call.ServerMediaPort(), 0);
    // Without the ACK the 200 OK comes again.
    EXPECT_FALSE(call.Sip().ReceiveStarting("SIP/2.0 200 OK", 1500).empty());
    // Sent only now because an ACK ends the repeats of the 200 OK that the check above waits for.
    call.Ack();
    // OPTIONS in the call is answered.
    EXPECT_NE(call.Request("OPTIONS", 2).find("Allow: INVITE"), std::string::npos);

    // The prompt comes from the gateway's SIP host; the client's own sender
    // dials 4 and # (four packets per key, the last a bare header).
    sockaddr_in from{};
    service::RtpView rtp;
    const std::string prompt = call.Media().Receive(2000, &from);
    ASSERT_TRUE(rtp.Parse(reinterpret_cast<const uint8_t*>(prompt.data()),
                          static_cast<int>(prompt.size())));
    // Payload type 0 is G.711 mu-law.
    EXPECT_EQ(rtp.payloadType, 0);
    EXPECT_EQ(from.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    CRTPSender sender(1234, 0);
    int16_t block[160] = {};
    uint32_t t = 0;
    // Telephone-event codes: 0 to 9 are the digits and 11 is "#". The "#" closes the number, which
    // is why the record below holds "4" alone.
    for (int key : {4, 11}) {
        sender.QueueToneJob(key, 10);
        // Six turns of 20 ms leave room for the four packets of a key. t runs on from the first
        // key to the second, so the sender's clock never goes back.
        for (int i = 0; i < 6; ++i, t += 20) {
            sender.QueueVoice(block, 160, t);
            uint8_t packet[CVoicePacket::kCapacity];
            const int n = sender.TakeNext(t, t, t, packet);
            // A turn with nothing to send gives no positive length and is skipped.
            if (n > 0) call.Media().SendTo(call.ServerMediaPort(), packet, static_cast<size_t>(n));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // Ringback (0.5 s) and the announcement (1.2 s), then our voice comes back.
    std::this_thread::sleep_for(std::chrono::milliseconds(1900));
    call.ReceivedLevel(0);
    // Half a second of voice, 25 packets. The check below asks for 10 of them back, which allows
    // for delay at both ends.
    for (int i = 0; i < 25; ++i) {
        call.SendVoice(8000);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_GE(call.PacketsAtLevel(8000.0, 800.0, 300), 10) << "the echo of our level";

    ASSERT_TRUE(call.AnswerBye(5000));
    // Once the BYE is answered, no repeated BYE or other message may be waiting.
    EXPECT_EQ(call.Sip().Receive(0), "");
    ASSERT_TRUE(WaitEnded(1));
    const auto ended = Gateway().EndedCalls().back();
    EXPECT_EQ(ended.account, kBen);
    EXPECT_EQ(ended.number, "4");
    EXPECT_EQ(ended.endReason, "gateway hung up");
}

TEST_F(GatewayServerTest, CallHungUpTheMomentItIsAnsweredWhileRtpArrives) {
    // The caller's BYE and its RTP reach the gateway together, in one wake
    // of its thread: the call ends there and its media must not be touched
    // afterwards. A stream of RTP keeps the media socket readable.
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        // Each round uses its own Call-ID, so no round can be taken for a repeat of the one
        // before.
        SipTestCall call(Port(), "zero-" + std::to_string(i) + "@127.0.0.1");
        ASSERT_TRUE(call.Dial("723", "81000001")) << call.Status();
        call.Ack();
        // Written here and read by the sending thread, hence atomic.
        std::atomic<bool> stop{false};
        std::thread voice([&] {
            while (!stop) {
                call.SendVoice(0);
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        });
        // Lets the stream get going before the BYE; the same pause after the answer keeps RTP
        // arriving when the call is already over.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const std::string answer = call.Request("BYE", 2);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        stop = true;
        voice.join();
        // Checked only after the join: a fatal assertion returns from the test, and destroying a
        // thread that is still joinable would end the whole program.
        EXPECT_EQ(answer.rfind("SIP/2.0 200", 0), 0u) << answer;
        ASSERT_TRUE(WaitEnded(static_cast<size_t>(i) + 1));
        EXPECT_EQ(Gateway().EndedCalls().back().endReason, "caller hung up");
    }
    EXPECT_EQ(Gateway().LiveCalls(), 0u);
    // The gateway still takes calls.
    SipTestCall after(Port(), "zero-after@127.0.0.1");
    // A call accepted after the five rounds shows that the gateway's thread survived them.
    EXPECT_TRUE(after.Dial("723", "81000001")) << after.Status();
}

TEST_F(GatewayServerTest, WithoutAnOfferedAddressMediaGoesWhereTheCallersComesFrom) {
    SipTestCall call(Port(), "raw-3@127.0.0.1");
    ASSERT_TRUE(call.Dial("723", "81000001", 3000, false)) << call.Status();
    call.Ack();
    EXPECT_EQ(call.Media().Receive(300), "") << "nowhere to send yet";
    // A single packet is enough to show the gateway the caller's address.
    call.SendVoice(0);
    int packets = 0;
    call.ReceivedLevel(500, &packets);
    EXPECT_GE(packets, 10) << "the prompt, to where our RTP came from";
}

// This INVITE comes straight from the test and carries no PIN. LabCommandTest has the other half,
// where kamailio forwards such a number and the gateway logs it under the account "proxy".
TEST_F(GatewayServerTest, TelephoneNumbersWithoutPinOnlyFromTheProxy) {
    SipTestCall call(Port(), "raw-2@127.0.0.1");
    EXPECT_FALSE(call.Dial("+81312345678", ""));
    EXPECT_EQ(call.Status(), 403);
    EXPECT_EQ(Gateway().LiveCalls(), 0u);
}

}  // namespace
