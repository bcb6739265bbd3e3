#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testkit/TestFiles.h"

// tshark on the loopback interface: a capture running beside a test, and
// the RTP packets it decoded.
namespace tshark {

struct CapturedPacket {
    double time;
    int payloadType;
    int sequence;
    int event;  // -1 when none decoded
    bool end;
};

// The packets tshark decodes as RTP, per source port.
inline std::map<int, std::vector<CapturedPacket>> Decode(const std::string& pcap, int portA,
                                                         int portB) {
    std::string cmd =
        "tshark -r '" + pcap + "' -d udp.port==" + std::to_string(portA) +
        ",rtp -d udp.port==" + std::to_string(portB) +
        ",rtp -Y rtp -T fields -E separator=, -e frame.time_epoch -e udp.srcport "
        "-e rtp.p_type -e rtp.seq -e rtpevent.event_id -e rtpevent.end_of_event 2>/dev/null";
    std::map<int, std::vector<CapturedPacket>> bySource;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return bySource;
    char line[512];
    while (fgets(line, sizeof line, p)) {
        std::stringstream ss(line);
        std::string f[6];
        for (auto& field : f) std::getline(ss, field, ',');
        if (f[0].empty() || f[1].empty()) continue;
        CapturedPacket c{
            std::stod(f[0]), std::atoi(f[2].c_str()), std::atoi(f[3].c_str()),
            f[4].empty() ? -1 : std::atoi(f[4].c_str()),
            f[5].find("1") != std::string::npos || f[5].find("True") != std::string::npos};
        bySource[std::atoi(f[1].c_str())].push_back(c);
    }
    pclose(p);
    return bySource;
}

// A capture of the given UDP ports on lo, written to dir/call.pcap.
class CCapture {
public:
    // Port 0: the whole range of call media ports.
    CCapture(const std::string& dir, int portA, int portB) : m_dir(dir) {
        std::string filter = portA == 0 ? std::string("udp portrange 20000-21000")
                                        : "udp port " + std::to_string(portA) + " or udp port " +
                                              std::to_string(portB);
        std::string cmd = "timeout 60 tshark -i lo -f '" + filter + "' -w '" + Pcap() + "' >'" +
                          dir + "/tshark.log' 2>&1 & echo $! >'" + dir + "/tshark.pid'";
        if (std::system(cmd.c_str()) != 0) return;
        for (int i = 0; i < 100; ++i) {
            if (Log().find("Capturing on") != std::string::npos) {
                m_running = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    bool Running() const { return m_running; }
    std::string Log() const { return testkit::ReadText(m_dir + "/tshark.log"); }
    std::string Pcap() const { return m_dir + "/call.pcap"; }
    // tshark writes out its capture on SIGINT; true once it has ended.
    bool Finish() {
        std::string pid =
            std::to_string(std::atoi(testkit::ReadText(m_dir + "/tshark.pid").c_str()));
        if (pid == "0") return false;
        return std::system(("kill -INT " + pid + "; for i in $(seq 50); do kill -0 " + pid +
                            " 2>/dev/null || exit 0; sleep 0.1; done; exit 1")
                               .c_str()) == 0;
    }

private:
    std::string m_dir;
    bool m_running = false;
};

// Checks one direction of a call: about 50 packets a second, no sequence
// number missing, no interval as long as two blocks (35 ms: a skipped or
// doubled slot leaves 40 ms, while a busy machine may hold one packet back
// a few ms); returns the keys whose end packets were seen. The pacing
// figures themselves are bench/media's.
inline std::string CheckStream(const std::vector<CapturedPacket>& packets) {
    EXPECT_GT(packets.size(), 50u);
    if (packets.size() < 2) return {};
    double seconds = packets.back().time - packets.front().time;
    EXPECT_NEAR((packets.size() - 1) / seconds, 50.0, 2.0);
    int lost = 0;
    double worst = 0;
    for (size_t i = 1; i < packets.size(); ++i) {
        lost += (packets[i].sequence - packets[i - 1].sequence + 65536) % 65536 - 1;
        worst = std::max(worst, packets[i].time - packets[i - 1].time);
    }
    EXPECT_EQ(lost, 0);
    EXPECT_LT(worst, 0.035) << "longest interval " << worst * 1000 << " ms";
    std::string keys;
    for (const auto& p : packets) {
        if (p.payloadType == 101 && p.event >= 0 && p.event <= 11 && p.end)
            keys += "0123456789*#"[p.event];
    }
    return keys;
}

}  // namespace tshark
