// The STUN codec and the lighter datagram check, as one table of datagrams,
// plus answers captured from two real servers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "natdiscovery/stun/StunCodec.h"
#include "natdiscovery/stun/StunTransport.h"

namespace {

// Two digits make one byte and a single digit left at the end is dropped. Text that is not hex
// makes std::stoi throw, which fails the test.
std::vector<uint8_t> Hex(const std::string& text) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

// A header (type 0x0101, the given length field, ID 0x01 then zeros) and
// attribute bytes.
std::vector<uint8_t> Message(const std::string& attrs, int lengthField = -1) {
    std::vector<uint8_t> body = Hex(attrs);
    // A negative lengthField means the true attribute length. Other values let the header
    // contradict the datagram, as the table needs.
    const size_t len = lengthField < 0 ? body.size() : static_cast<size_t>(lengthField);
    // The length is written high byte first: 12 becomes 00 0c.
    std::vector<uint8_t> m = {0x01, 0x01, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len),
                              0x01};
    // Pads the ID with zeros to the full 20-byte header, so that the attributes start where the
    // decoder looks for them.
    m.resize(20, 0);
    m.insert(m.end(), body.begin(), body.end());
    return m;
}

// Type 0001, length 0008, a zero byte, family 01, port d431 and address 7f000001. Cases that call
// substr(8) drop type and length, 8 digits, and put their own in front of the same value.
const std::string kMapped = "000100080001d4317f000001";  // 127.0.0.1:54321

// One datagram with two expected verdicts: decodes for DecodeStunPacket and checks for
// CheckStunDatagram.
struct DatagramCase {
    const char* name;
    std::vector<uint8_t> data;
    bool decodes;
    bool checks;
};

}  // namespace

TEST(StunCodec, DecodeAndCheckTable) {
    // The two verdicts differ where the first attribute is good but something else is not: a wrong
    // length field, or a malformed second attribute that the lighter check never reaches. In the
    // case cut by the datagram's end, substr(0, 16) leaves 8 bytes, so 4 of the 8 value bytes are
    // missing and both refuse it. A bare header passes both.
    const std::vector<DatagramCase> cases = {
        {"header only", Message(""), true, true},
        {"19 bytes", std::vector<uint8_t>(19, 0), false, false},
        {"mapped address", Message(kMapped), true, true},
        {"length field short of the datagram", Message(kMapped, 0), false, true},
        {"length field past the datagram", Message(kMapped, 24), false, true},
        {"attribute cut by the datagram's end", Message(kMapped.substr(0, 16), 12), false, false},
        {"valid first, malformed second", Message(kMapped + "000500070001d4317f0000"), false, true},
        {"type 0x8022 skipped", Message("802200045465737400010008" + kMapped.substr(8)), true,
         true},
        {"type 0x0021 refused", Message("00210004abcdabcd" + kMapped), false, false},
        {"XOR-MAPPED-ADDRESS of the later revision", Message(kMapped + "0020000800018d1c7e4ef998"),
         true, true},
        {"family 2", Message("000100080002d4317f000001"), false, false},
        {"address of 7 bytes", Message("000100070001d4317f0000"), false, false},
        {"change request of 5 bytes", Message("0003000500000000060000"), false, false},
        {"username of 6 bytes", Message("00060006616263646566"), false, false},
        {"username of 8 bytes", Message("000600086162636465666768"), true, true},
        {"integrity of 20 bytes", Message("00080014" + std::string(40, '0')), true, true},
        {"error code of 3 bytes", Message("00090003000004"), false, false},
        {"error code 4 bytes + reason", Message("000900080000040154657374"), true, true},
        {"unknown attributes length 8", Message("000a000800200021aaaabbbb"), true, true},
        {"unknown attributes length 12", Message("000a000c00200021aaaabbbbccccdddd"), false, false},
        {"unknown attributes length 6", Message("000a0006002000210000"), false, false},
        {"attribute header cut short", Message("0001"), false, false},
        {"attribute runs past the end", Message("00010010" + kMapped.substr(8)), false, false},
    };
    for (const DatagramCase& c : cases) {
        StunPacket packet;
        EXPECT_EQ(DecodeStunPacket(c.data.data(), c.data.size(), packet), c.decodes) << c.name;
        EXPECT_EQ(CheckStunDatagram(c.data.data(), c.data.size()), c.checks) << c.name;
    }
}

TEST(StunCodec, DecodedValues) {
    StunPacket p;
    // Three attributes in one message, so a wrong step from one to the next would spoil the values
    // read after it.
    std::vector<uint8_t> m =
        Message(kMapped + "000a000800200021aaaabbbb" + "000900080000040154657374");
    ASSERT_TRUE(DecodeStunPacket(m.data(), m.size(), p));
    EXPECT_EQ(p.id[0], 1);
    EXPECT_EQ(p.mappedAddress.port, 54321);
    EXPECT_EQ(p.mappedAddress.addr, 0x7f000001u);
    ASSERT_TRUE(p.hasUnknownAttributes);
    // The 8-byte value is expected to give a count of 2, with 0x0020 and 0x0021 as the first
    // entries.
    ASSERT_EQ(p.unknownCount, 2);
    EXPECT_EQ(p.unknownTypes[0], 0x0020);
    EXPECT_EQ(p.unknownTypes[1], 0x0021);
    // The value 00000401 splits into class 4 and number 1, which together stand for error 401. The
    // reason is the text after these four bytes.
    EXPECT_EQ(p.errorClass, 4);
    EXPECT_EQ(p.errorNumber, 1);
    EXPECT_STREQ(p.errorReason.value, "Test");
    // Absent attributes read as zero.
    EXPECT_FALSE(p.hasChangedAddress);
    EXPECT_EQ(p.changedAddress.addr, 0u);
}

// Flag 2 asks for another port and 4 for another address, so test 2 asks for both, tests 3 and 10
// for the port only, and tests 1 and 7 for neither.
TEST(StunCodec, RequestBytesPerTest) {
    struct {
        int test;
        uint8_t flags;
    } table[] = {{1, 0}, {2, 6}, {3, 2}, {10, 2}, {7, 0}};
    for (auto t : table) {
        const uint32_t f = StunTestFlags(t.test);
        StunPacket p;
        BuildBindingRequest(p, "", (f & STUN_CHANGE_PORT) != 0, (f & STUN_CHANGE_IP) != 0, t.test);
        uint8_t buf[STUN_ENCODE_CAPACITY];
        const size_t n = EncodeStunPacket(p, buf, sizeof buf, "");
        // 20 bytes of header, 4 of attribute header and 4 of flags. The length field checked below
        // leaves the header out and is therefore 8.
        ASSERT_EQ(n, 28u) << t.test;
        EXPECT_EQ(buf[0], 0);
        EXPECT_EQ(buf[1], 1);
        EXPECT_EQ(buf[3], 8);
        EXPECT_EQ(buf[4], t.test) << "test number in ID byte 0";
        // CHANGE-REQUEST is present even when its flags are 0. They form a 32-bit value, high byte
        // first, so only the last byte can differ here.
        const uint8_t attr[8] = {0, 3, 0, 4, 0, 0, 0, t.flags};
        EXPECT_EQ(std::memcmp(buf + 20, attr, 8), 0) << t.test;
    }
    // Fresh random bytes beside the test number.
    StunPacket a, b;
    BuildBindingRequest(a, "", false, false, 1);
    BuildBindingRequest(b, "", false, false, 1);
    // The comparison starts at byte 1 because byte 0 holds the same test number in both. Equal IDs
    // by chance are out of the question with 15 random bytes.
    EXPECT_NE(std::memcmp(a.id + 1, b.id + 1, 15), 0);
}

TEST(StunCodec, EncodeOrderUsernameIntegrityAndRoundTrip) {
    StunPacket p;
    BuildBindingRequest(p, "user", true, true, 2);
    // The changed address is set before the mapped one, yet the encoder must write them in its own
    // fixed order.
    p.hasChangedAddress = true;
    p.changedAddress = {3479, 0x7f000002u, 2};  // family is always written as 1
    p.hasMappedAddress = true;
    p.mappedAddress = {1234, 0x0a000001u, 1};
    uint8_t buf[STUN_ENCODE_CAPACITY];
    const size_t n = EncodeStunPacket(p, buf, sizeof buf, "secret");
    // header, mapped(12), change(8), changed(12), username(8), integrity(24)
    ASSERT_EQ(n, 20u + 12 + 8 + 12 + 8 + 24);
    // Each index is the low byte of an attribute type, one past the attribute's start: 20, 32, 40,
    // 52 and 60, following the sizes added up above.
    EXPECT_EQ(buf[21], STUN_ATTR_MAPPED_ADDRESS);
    EXPECT_EQ(buf[33], STUN_ATTR_CHANGE_REQUEST);
    EXPECT_EQ(buf[41], STUN_ATTR_CHANGED_ADDRESS);
    EXPECT_EQ(buf[53], STUN_ATTR_USERNAME);
    EXPECT_EQ(buf[61], STUN_ATTR_MESSAGE_INTEGRITY);
    StunPacket back;
    ASSERT_TRUE(DecodeStunPacket(buf, n, back));
    EXPECT_EQ(back.changedAddress.port, 3479);
    // Set to 2 before encoding and read back as 1, which shows that the encoder ignores the
    // caller's family.
    EXPECT_EQ(back.changedAddress.family, 1);
    EXPECT_EQ(back.changeRequest, 6u);
    EXPECT_STREQ(back.username.value, "user");
    EXPECT_TRUE(back.hasMessageIntegrity);
    // Too small a buffer is refused, not overrun.
    EXPECT_EQ(EncodeStunPacket(p, buf, 40, "secret"), 0u);
}

TEST(StunCodec, AnswersOfRealServersDecode) {
    // Each row has the raw answer and the values expected from it. The mapped port is whatever
    // port the capturing socket had, hence the odd numbers.
    struct {
        const char* server;
        const char* hex;
        uint16_t mappedPort;
        uint16_t changedPort;
        bool xorMapped;
        const char* software;
    } answers[] = {
        // stund 0.97, test I on loopback (carries XOR-MAPPED-ADDRESS and SOFTWARE)
        {"stund",
         "01010044014ef9998a15a479bebb85bab5821ba80001000800018c527f0000010004000800010d967f0000010"
         "00500080001"
         "0d977f0000020020000800018d1c7e4ef99880220010566f766964612e6f726720302e393700",
         0x8c52, 3479, true, "Vovida.org 0.97"},
        // coturn 4.6.1 in STUN-only mode, test I on loopback
        {"coturn",
         "01010040014b1954c58bf9b789117e82aa3dfec700010008000196597f0000010004000800010d967f0000010"
         "00500080001"
         "0d977f00000280220018436f7475726e2d342e362e312027476f7273742700000000",
         0x9659, 3479, false, "Coturn-4.6.1 'Gorst'"},
    };
    for (auto a : answers) {
        const std::vector<uint8_t> d = Hex(a.hex);
        StunPacket p;
        ASSERT_TRUE(DecodeStunPacket(d.data(), d.size(), p)) << a.server;
        EXPECT_EQ(p.id[0], 1) << a.server;
        EXPECT_EQ(p.mappedAddress.addr, 0x7f000001u) << a.server;
        EXPECT_EQ(p.mappedAddress.port, a.mappedPort) << a.server;
        EXPECT_EQ(p.changedAddress.addr, 0x7f000002u) << a.server;
        EXPECT_EQ(p.changedAddress.port, a.changedPort) << a.server;
        EXPECT_TRUE(CheckStunDatagram(d.data(), d.size())) << a.server;
        // Only the first answer carries the XOR form, so the second also proves that the flag
        // stays false when the attribute is absent.
        EXPECT_EQ(p.hasXorMappedAddress, a.xorMapped) << a.server;
        if (a.xorMapped) {
            EXPECT_EQ(p.xorMappedAddress.addr, 0x7f000001u) << a.server;
            // In the stund answer the port 8d1c XOR 014e, the first two ID bytes, gives 8c52, and
            // 7e4ef998 XOR 014ef999 gives 7f000001: the same address as in the plain attribute.
            EXPECT_EQ(p.xorMappedAddress.port, a.mappedPort) << a.server;
        }
        EXPECT_TRUE(p.hasSoftware) << a.server;
        // Both names are padded with zeros inside the attribute's length, 16 bytes for 15
        // characters and 24 for 20. The comparison ends at the first zero.
        EXPECT_STREQ(p.software.value, a.software) << a.server;
    }
}

TEST(StunServerText, ParsesHostAndPort) {
    // The ports next to both limits are tried from each side. "-5" is a whole number and is
    // refused by the range, while "99x" is no number and gets the default. Only "localhost" needs
    // the resolver, since the other hosts start with a digit or are empty.
    struct {
        const char* text;
        bool ok;
        uint32_t addr;
        uint16_t port;
    } table[] = {
        {"10.0.0.1", true, 0x0a000001u, 3478},
        {"10.0.0.1:80", false, 0, 0},
        {"10.0.0.1:1025", true, 0x0a000001u, 1025},
        {"10.0.0.1:1024", false, 0, 0},
        {"10.0.0.1:64999", true, 0x0a000001u, 64999},
        {"10.0.0.1:65000", false, 0, 0},
        {"10.0.0.1:0x1F90", true, 0x0a000001u, 8080},
        {"10.0.0.1:017620", true, 0x0a000001u, 8080},  // leading 0: octal
        {"10.0.0.1:99x", true, 0x0a000001u, 3478},
        {"10.0.0.1:", true, 0x0a000001u, 3478},
        {"10.0.0.1:-5", false, 0, 0},
        {"localhost:3479", true, 0x7f000001u, 3479},
        {"", false, 0, 0},
        {":3478", false, 0, 0},
        {"1.2.3.999", false, 0, 0},
    };
    for (auto t : table) {
        StunAddr a;
        EXPECT_EQ(ResolveStunServer(t.text, a), t.ok) << t.text;
        // A refused text leaves the address unwritten, so the zeros in those rows are fillers and
        // are not compared.
        if (t.ok) {
            EXPECT_EQ(a.addr, t.addr) << t.text;
            EXPECT_EQ(a.port, t.port) << t.text;
        }
    }
    StunAddr a;
    EXPECT_FALSE(ResolveStunServer(nullptr, a));
}
