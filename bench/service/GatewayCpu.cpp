// CPU per call of the dial-out gateway: N simultaneous calls, each caller
// sending 20 ms u-law packets that the simulated telephone records and
// (after ringback and the announcement) echoes back. Prints the gateway
// thread's CPU time per call-second and per packet, and how many packets
// came back; the same run's caller side is measured on its own thread.
//
//   bench_gateway_cpu [--calls N] [--seconds S]   (defaults 100 calls, 20 s)
// Exits non-zero when a call is not answered or the echo does not come.
#include <arpa/inet.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "media/G711.h"
#include "media/RTPPacket.h"
#include "platform/Socket.h"
#include "service/GatewayCall.h"
#include "service/SipCallServer.h"
#include "siptext/SIPMessage.h"
#include "siptext/SIPReader.h"

namespace {

using Clock = std::chrono::steady_clock;

// Every call is taken, recorded into the folder: the gateway's telephone
// without the PIN look-up of the real policy.
class BenchPolicy : public service::SipCallServer::Policy {
public:
    explicit BenchPolicy(std::string folder) : m_folder(std::move(folder)) {}
    // Takes the call whatever the request says. The only refusal is a 500 when the media socket
    // cannot be opened on the loopback address.
    service::SipCallServer::Admission Admit(const CSIPMessage&, const std::string&, bool,
                                            const std::string&, int64_t nowMs) override {
        service::SipCallServer::Admission a;
        service::GatewayCall::Options o;
        o.ringbackMs = 1000;
        // The counter is raised first, so recordings are named 1.wav, 2.wav and so on, and no two
        // calls share a file.
        o.recordPath = m_folder + "/" + std::to_string(++m_n) + ".wav";
        auto call = std::make_unique<service::GatewayCall>(false, "5551234", o, nowMs);
        if (!call->OpenMedia("127.0.0.1", nullptr))
            return service::SipCallServer::Admission::Refuse(500, "X", "");
        a.account = "bench";
        // The call object is handed over to the admission; the policy keeps no pointer to it.
        a.media = std::move(call);
        return a;
    }

private:
    std::string m_folder;
    int m_n = 0;
};

// CPU time of the calling thread alone, in seconds. Time spent asleep adds nothing, and a
// difference means something only when both readings come from the same thread.
double ThreadCpu() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    int calls = 100, seconds = 20;
    // Options are read as name and value pairs; an unknown pair is skipped, and so is a last name
    // without a value. Text that is no number becomes 0 and is then raised to the minimum, 1 call
    // or 3 seconds.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--calls") calls = std::max(1, std::atoi(argv[i + 1]));
        if (std::string(argv[i]) == "--seconds") seconds = std::max(3, std::atoi(argv[i + 1]));
    }
    char dirTemplate[] = "/tmp/bench-gateway-XXXXXX";
    const std::string dir = mkdtemp(dirTemplate) ? dirTemplate : "/tmp";
    BenchPolicy policy(dir);
    service::SipCallServer::Options options;
    // Port 0 lets the system choose a free port, so the real one is asked for only after Start has
    // succeeded.
    options.port = 0;
    options.folder = dir;
    options.log = false;
    service::SipCallServer gateway(policy, options);
    std::string error;
    if (!gateway.Start(&error)) {
        std::fprintf(stderr, "bench_gateway_cpu: %s\n", error.c_str());
        return 1;
    }
    const sockaddr_in server =
        MakeAddress(in_addr{htonl(INADDR_LOOPBACK)}, static_cast<uint16_t>(gateway.Port()));

    // Set up every call: INVITE, 200 OK, ACK.
    struct Caller {
        // A gatewayRtp of 0 means the call is not answered: it keeps the wait below going, and
        // later keeps the caller from sending voice.
        int sip = -1, rtp = -1, gatewayRtp = 0;
        uint16_t seq = 0;
    };
    std::vector<Caller> callers(static_cast<size_t>(calls));
    int answered = 0;
    for (int i = 0; i < calls; ++i) {
        Caller& c = callers[static_cast<size_t>(i)];
        c.sip = CreateUdpSocket();
        c.rtp = CreateUdpSocket();
        BindSocket(c.sip, "127.0.0.1", 0);
        BindSocket(c.rtp, "127.0.0.1", 0);
        const std::string me = "127.0.0.1:" + std::to_string(BoundPort(c.sip));
        // The offer names this caller's own RTP port, where the echo will arrive, and payload type
        // 0, which is u-law, as its only codec.
        const std::string sdp =
            "v=0\r\no=b 1 1 IN IP4 127.0.0.1\r\ns=b\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio " +
            std::to_string(BoundPort(c.rtp)) + " RTP/AVP 0\r\n";
        const std::string invite =
            "INVITE sip:723@127.0.0.1 SIP/2.0\r\nFrom: sip:81000001@" + me +
            "\r\nTo: sip:723@127.0.0.1\r\nCall-ID: bench-" + std::to_string(i) +
            "\r\nCSeq: 1 INVITE\r\nContact: <sip:81000001@" + me +
            ">\r\nContent-Type: application/sdp\r\nContent-Length: " + std::to_string(sdp.size()) +
            "\r\nVia: SIP/2.0/UDP " + me + "\r\n\r\n" + sdp;
        sendto(c.sip, invite.data(), invite.size(), 0, reinterpret_cast<const sockaddr*>(&server),
               sizeof server);
        char buf[4096];
        // Calls are set up one after another. Each gets at most 40 waits of 100 ms, so about 4 s
        // of silence gives it up; a provisional answer also uses up a try.
        for (int tries = 0; tries < 40 && !c.gatewayRtp; ++tries) {
            if (WaitReadable(c.sip, 100) != 1) continue;
            const ssize_t n = recv(c.sip, buf, sizeof buf - 1, 0);
            if (n <= 0) continue;
            buf[n] = 0;
            if (std::strncmp(buf, "SIP/2.0 200 OK", 14) != 0) continue;
            CSIPMessage ok;
            ok.Parse(buf);
            c.gatewayRtp = sipread::SdpPort(ok);
            // From, To and Call-ID are copied from the 200 OK rather than from the INVITE, so that
            // a tag the gateway added to To comes back in the ACK and matches the dialog.
            const std::string ack = "ACK sip:723@127.0.0.1 SIP/2.0\r\n" + ok.From() + "\r\n" +
                                    ok.To() + "\r\n" + ok.CallId() +
                                    "\r\nCSeq: 1 ACK\r\nVia: SIP/2.0/UDP " + me +
                                    "\r\nContent-Length: 0\r\n\r\n";
            sendto(c.sip, ack.data(), ack.size(), 0, reinterpret_cast<const sockaddr*>(&server),
                   sizeof server);
        }
        answered += c.gatewayRtp > 0;
    }

    // Voice from every caller every 20 ms; what comes back is counted.
    std::atomic<bool> done{false};
    std::atomic<long> received{0};
    const int ep = epoll_create1(0);
    for (auto& c : callers) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = c.rtp;
        epoll_ctl(ep, EPOLL_CTL_ADD, c.rtp, &ev);
    }
    // Receiving has its own thread so that its cost stays out of the sending thread's CPU figure.
    // The 50 ms timeout bounds how long it takes to notice done when no packets come.
    std::thread sink([&] {
        epoll_event events[64];
        char buf[1500];
        while (!done) {
            const int n = epoll_wait(ep, events, 64, 50);
            // Each ready socket is read until it is empty. Any datagram counts, whatever it holds.
            for (int e = 0; e < n; ++e)
                while (recv(events[e].data.fd, buf, sizeof buf, MSG_DONTWAIT) > 0) ++received;
        }
    });
    uint8_t packet[rtp::kHeaderBytes + rtp::kVoicePayloadBytes];
    int16_t samples[rtp::kVoicePayloadBytes];
    // A sawtooth from -4000 to 3600 that repeats every 20 samples, which is 400 Hz at 8000 samples
    // a second. It is coded once, since every packet carries the same payload.
    for (int i = 0; i < rtp::kVoicePayloadBytes; ++i)
        samples[i] = static_cast<int16_t>((i % 20) * 400 - 4000);
    EncodeULaw(samples, packet + rtp::kHeaderBytes, rtp::kVoicePayloadBytes);
    // RTP version 2 with no padding, extension or contributing sources.
    packet[0] = 0x80;
    packet[1] = rtp::kPayloadULaw;
    // Both baselines are read after the last call is set up, so the signalling above is not
    // charged to the packets.
    const double gatewayCpu0 = gateway.ThreadCpuSeconds();
    const double callerCpu0 = ThreadCpu();
    const auto start = Clock::now();
    long sent = 0;
    // Fifty ticks of 20 ms make a second: 20 s are 1000 ticks, and 100 answered calls then send
    // 100,000 packets.
    for (long tick = 0; tick < seconds * 50L; ++tick) {
        // Each tick is timed from the common start, not from the previous tick, so a late wake-up
        // is caught up instead of adding to the delay.
        std::this_thread::sleep_until(start + std::chrono::milliseconds(tick * 20));
        for (auto& c : callers) {
            if (!c.gatewayRtp) continue;
            // The one buffer is reused for every caller, so both header fields are rewritten
            // before each send. The sequence number belongs to the caller and wraps from 65535 to
            // 0; the timestamp advances by one payload per tick, as u-law uses one byte per
            // sample.
            rtp::Put16(packet + 2, c.seq++);
            rtp::Put32(packet + 4, static_cast<uint32_t>(tick * rtp::kVoicePayloadBytes));
            const sockaddr_in to =
                MakeAddress(in_addr{htonl(INADDR_LOOPBACK)}, static_cast<uint16_t>(c.gatewayRtp));
            sendto(c.rtp, packet, sizeof packet, 0, reinterpret_cast<const sockaddr*>(&to),
                   sizeof to);
            ++sent;
        }
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    // Read before the gateway is stopped, so that ending the calls is not part of the figure.
    const double gatewayCpu = gateway.ThreadCpuSeconds() - gatewayCpu0;
    const double callerCpu = ThreadCpu() - callerCpu0;
    // The receiving thread must have ended before the sockets and the epoll descriptor it uses are
    // closed.
    done = true;
    sink.join();
    gateway.Stop();
    for (auto& c : callers) {
        CloseSocket(c.sip);
        CloseSocket(c.rtp);
    }
    close(ep);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);

    // Only answered calls count: 100 calls over 20 s are 2000 call-seconds, so 10 s of gateway CPU
    // would be 0.5 % of a core per call.
    const double callSeconds = answered * wall;
    std::printf("gateway cpu: %d calls answered of %d, %.1f s, %ld packets in, %ld packets out\n",
                answered, calls, wall, sent, received.load());
    std::printf(
        "  gateway thread %.3f s CPU: %.2f%% of a core per call, %.1f us per packet in and out\n",
        gatewayCpu, callSeconds > 0 ? 100.0 * gatewayCpu / callSeconds : 0.0,
        sent + received > 0 ? 1e6 * gatewayCpu / static_cast<double>(sent + received.load()) : 0.0);
    std::printf("  (the callers' sending thread in the same run: %.2f%% of a core per call)\n",
                callSeconds > 0 ? 100.0 * callerCpu / callSeconds : 0.0);
    // Not every packet can be expected back, because the echo starts only after the ringback and
    // the announcement. More than half is enough: over 50,000 of 100,000 sent.
    const bool ok = answered == calls && received > sent / 2;
    if (!ok) std::printf("  FAILED\n");
    return ok ? 0 : 1;
}
