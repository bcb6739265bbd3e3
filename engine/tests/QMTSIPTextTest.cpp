// The relay protocol's text: every message byte for byte, field reading,
// ports outside 1..65535, and the words a datagram is told apart by.
#include <gtest/gtest.h>

#include <set>

#include "engine/nat/QMTSIPText.h"

namespace {

// Compares whole strings, so field order, letter case, the single space after each colon and the
// closing LF are all fixed. A change to any of them breaks the wire format even if our own reader
// would still accept it.
TEST(QMTSIPText, EveryMessageIsBuiltByteForByte) {
    const std::string id = "AbCdEfGhIjKlMnOp";
    EXPECT_EQ(qmtsip::Register(id, "810000000001", "203.0.113.7", 40001),
              "QMTSIP 1.0: REGISTER\nTRANSACTIONID: AbCdEfGhIjKlMnOp\nUID: 810000000001\nEXA: "
              "203.0.113.7\n"
              "EXP: 40001\n");
    EXPECT_EQ(qmtsip::Trigger(id, "810000000001", "810000000002", "203.0.113.7", 40001),
              "QMTSIP 1.0: RPRTRIGGER\nTRANSACTIONID: AbCdEfGhIjKlMnOp\nFROM: 810000000001\nTO: "
              "810000000002\n"
              "EXA: 203.0.113.7\nEXP: 40001\n");
    EXPECT_EQ(
        qmtsip::Hello(id, "810000000001", "810000000002", "192.168.1.5", 5060),
        "QMTSIP 1.0: HELLO\nTRANSACTIONID: AbCdEfGhIjKlMnOp\nFROM: 810000000001\nTO: 810000000002\n"
        "LOA: 192.168.1.5\nLOP: 5060\n");
    // The two answers spell their third field "To: ".
    EXPECT_EQ(qmtsip::PacketSent(id, "810000000001", "810000000002", "203.0.113.7", 40001),
              "QMTSIP 1.0: 220 PACKET SENT\nTRANSACTIONID: AbCdEfGhIjKlMnOp\nFROM: 810000000001\n"
              "To: 810000000002\nEXA: 203.0.113.7\nEXP: 40001\n");
    // Unlike the 220 answer, this one carries no address or port.
    EXPECT_EQ(qmtsip::HelloAck(id, "810000000001", "810000000002"),
              "QMTSIP 1.0: 210 HELLO ACK\nTRANSACTIONID: AbCdEfGhIjKlMnOp\nFROM: 810000000001\n"
              "To: 810000000002\n");
    // Length without the terminating zero, which std::string leaves out.
    EXPECT_EQ(std::string(qmtsip::kHoleOpener).size(), 33u);
}

TEST(QMTSIPText, PortsOutsideTheRangeAreWrittenAndReadAsMinusOne) {
    // The search includes the LF on both sides, so -1 must be the whole value of its line.
    for (int bad : {0, -5, 65536, 100000})
        EXPECT_NE(qmtsip::Register("A", "1", "2", bad).find("\nEXP: -1\n"), std::string::npos)
            << bad;
    EXPECT_NE(qmtsip::Hello("A", "1", "2", "3", 0).find("\nLOP: -1\n"), std::string::npos);

    struct Case {
        const char* value;
        int port;
    };
    // Both ends of the range are tried with their neighbours. 99999999999 does not fit in 32 bits
    // and must not wrap into a valid port, "12ab" must not be read as 12, and in " 80" the extra
    // space belongs to the value and spoils it.
    const Case cases[] = {{"1", 1},      {"65535", 65535}, {"0", -1},
                          {"65536", -1}, {"-1", -1},       {"99999999999", -1},
                          {"12ab", -1},  {"", -1},         {" 80", -1}};
    for (const Case& c : cases) {
        const std::string text = std::string("QMTSIP 1.0: HELLO\nEXP: ") + c.value + "\n";
        EXPECT_EQ(qmtsip::PortField(text, "EXP"), c.port) << c.value;
    }
    // A missing field reads the same as a bad one, so a caller cannot tell the two apart by the
    // number.
    EXPECT_EQ(qmtsip::PortField("QMTSIP 1.0: HELLO\nLOA: 1.2.3.4\n", "LOP"), -1) << "absent";
}

TEST(QMTSIPText, FieldsAreReadByExactNameAtTheStartOfALine) {
    const std::string ack =
        qmtsip::PacketSent("IdIdIdIdIdIdIdId", "810000000001", "810000000002", "1.2.3.4", 9);
    EXPECT_EQ(qmtsip::Field(ack, "To"), "810000000002");
    // A field that isn't there reads as an empty string.
    EXPECT_EQ(qmtsip::Field(ack, "TO"), "") << "names are case-sensitive";
    EXPECT_EQ(qmtsip::Field(ack, "FROM"), "810000000001");
    EXPECT_EQ(qmtsip::Field(ack, "TRANSACTIONID"), "IdIdIdIdIdIdIdId");
    // A value that holds another field's name does not pose as it.
    const std::string sly =
        "QMTSIP 1.0: RPRTRIGGER\nFROM: xTO: 999\nTO: 810000000002\nEXA: 1.2.3.4";
    // The false "TO: 999" comes before the real line, so a plain search for the name would return
    // 999.
    EXPECT_EQ(qmtsip::Field(sly, "TO"), "810000000002");
    EXPECT_EQ(qmtsip::Field(sly, "EXA"), "1.2.3.4") << "the last line needs no LF";
    EXPECT_EQ(qmtsip::Field(sly, "EXP"), "");
}

TEST(QMTSIPText, DatagramsAreToldApartByTheirBeginning) {
    using K = qmtsip::Kind;
    // A text with the exact opening but unknown words is kOther. One whose opening differs by
    // letter case or a missing space is kNone, like SIP, the hole opener and an empty datagram.
    // "100 RPRTRIGGER FORWARDED" contains the request's word and must still be told from it.
    const std::pair<const char*, K> cases[] = {
        {"QMTSIP 1.0: REGISTER\nUID: 1\n", K::kRegister},
        {"QMTSIP 1.0: 200 REGISTERED\n", K::kRegistered},
        {"QMTSIP 1.0: RPRTRIGGER\nTO: 1\n", K::kTrigger},
        {"QMTSIP 1.0: 100 RPRTRIGGER FORWARDED\n", K::kTriggerForwarded},
        {"QMTSIP 1.0: 400 NON-REGISTERED T-NUMBER\n", K::kNotRegistered},
        {"QMTSIP 1.0: 410 PACKET NOT SENT\n", K::kNotSent},
        {"QMTSIP 1.0: 220 PACKET SENT\n", K::kPacketSent},
        {"QMTSIP 1.0: HELLO\n", K::kHello},
        {"QMTSIP 1.0: 210 HELLO ACK\n", K::kHelloAck},
        {"QMTSIP 1.0: 999 SOMETHING\n", K::kOther},
        {"qmtsip 1.0: HELLO\n", K::kNone},
        {"QMTSIP 1.0:HELLO\n", K::kNone},
        {"INVITE sip:a@b SIP/2.0\r\n", K::kNone},
        {"", K::kNone},
        {"This is a packet to open RPR NAT!", K::kNone},
    };
    for (const auto& [text, kind] : cases) EXPECT_EQ(qmtsip::Classify(text), kind) << text;
}

TEST(QMTSIPText, TransactionIdsAreSixteenLettersAndDoNotRepeat) {
    // A set drops duplicates, so a size of 200 at the end proves that all 200 ids differ.
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string id = qmtsip::NewTransactionId();
        ASSERT_EQ(id.size(), 16u);
        // Letters only: a digit or punctuation mark in an id fails too.
        for (char c : id) ASSERT_TRUE((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u) << "ids made in the same millisecond differ";
}

}  // namespace
