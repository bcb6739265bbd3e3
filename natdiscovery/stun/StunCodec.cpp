/*
 * Translates between StunPacket and the bytes of a STUN message, fills in new binding requests,
 * and offers a quicker test of whether a datagram has the form of STUN. EncodeStunPacket writes
 * through CWriter, which keeps counting past the end of the buffer so that one test at the end
 * finds an overflow. DecodeStunPacket and CheckStunDatagram both walk the attributes and leave the
 * values to DecodeAttribute, which relies on them for the bounds. The random generator behind the
 * ids is shared by all threads.
 */
#include "natdiscovery/stun/StunCodec.h"

#include <cstring>
#include <mutex>
#include <random>

namespace {

// Seeded once per process; every request draws fresh bytes.
uint32_t NextRandom() {
    // The generator is not thread-safe by itself, so the lock covers each draw.
    static std::mutex lock;
    static std::mt19937 generator{std::random_device{}()};
    std::lock_guard g(lock);
    return static_cast<uint32_t>(generator());
}

uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t Read32(const uint8_t* p) {
    // Widened before the shift, since a byte of 0x80 or more shifted by 24 would overflow an int.
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// The value is an ignored byte, a family byte (1 for IPv4), the port and the address, 8 bytes in
// all. The length is tested first, so a shorter value is never read.
bool DecodeAddress(const uint8_t* value, uint16_t length, StunAddr& addr) {
    if (length != 8 || value[1] != 1) return false;
    addr.family = value[1];
    addr.port = Read16(value + 2);
    addr.addr = Read32(value + 4);
    return true;
}

bool DecodeText(const uint8_t* value, uint16_t length, StunText& text) {
    if (length >= STUN_MAX_TEXT || length % 4 != 0) return false;
    std::memcpy(text.value, value, length);
    text.value[length] = 0;
    text.length = length;
    return true;
}

// Decodes one attribute by its type. Returns 1 when accepted, 0 when the
// value breaks its rule, -1 for a skipped type (0x8000 and above, unknown)
// and -2 for an unknown type that makes the message invalid.
int DecodeAttribute(uint16_t type, const uint8_t* value, uint16_t length, StunPacket& p) {
    switch (type) {
        case STUN_ATTR_MAPPED_ADDRESS:
            return p.hasMappedAddress = DecodeAddress(value, length, p.mappedAddress);
        case STUN_ATTR_RESPONSE_ADDRESS:
            return p.hasResponseAddress = DecodeAddress(value, length, p.responseAddress);
        case STUN_ATTR_CHANGE_REQUEST:
            if (length != 4) return 0;
            p.changeRequest = Read32(value);
            return p.hasChangeRequest = true;
        case STUN_ATTR_SOURCE_ADDRESS:
            return p.hasSourceAddress = DecodeAddress(value, length, p.sourceAddress);
        case STUN_ATTR_CHANGED_ADDRESS:
            return p.hasChangedAddress = DecodeAddress(value, length, p.changedAddress);
        case STUN_ATTR_USERNAME:
            return p.hasUsername = DecodeText(value, length, p.username);
        case STUN_ATTR_PASSWORD:
            return p.hasPassword = DecodeText(value, length, p.password);
        case STUN_ATTR_MESSAGE_INTEGRITY:
            if (length != 20) return 0;
            std::memcpy(p.messageIntegrity, value, 20);
            return p.hasMessageIntegrity = true;
        case STUN_ATTR_ERROR_CODE:
            if (length >= 262 || length < 4) return 0;
            p.errorClass = value[2];
            p.errorNumber = value[3];
            p.errorReason.length = static_cast<uint16_t>(length - 4);
            std::memcpy(p.errorReason.value, value + 4, length - 4);
            p.errorReason.value[length - 4] = 0;
            return p.hasErrorCode = true;
        case STUN_ATTR_UNKNOWN_ATTRIBUTES:
            if (length >= 10 || length % 4 != 0) return 0;
            // Only lengths 0, 4 and 8 get here, giving 0, 1 or 2 types. The types are read from
            // the front of the value: with 8 bytes, from offsets 0 and 2.
            p.unknownCount = static_cast<uint16_t>(length / 4);
            for (int i = 0; i < p.unknownCount; ++i) p.unknownTypes[i] = Read16(value + 2 * i);
            return p.hasUnknownAttributes = true;
        case STUN_ATTR_REFLECTED_FROM:
            return p.hasReflectedFrom = DecodeAddress(value, length, p.reflectedFrom);
        case STUN_ATTR_XOR_MAPPED_ADDRESS:
            if (!DecodeAddress(value, length, p.xorMappedAddress)) return 0;
            // The mask is the start of the id, so the id must be in the packet before its
            // attributes are decoded. With an id starting 0x21 0x12, a port sent as 0x3326 becomes
            // 0x1234.
            p.xorMappedAddress.port ^= static_cast<uint16_t>(p.id[0] << 8 | p.id[1]);
            p.xorMappedAddress.addr ^= Read32(p.id);
            return p.hasXorMappedAddress = true;
        case STUN_ATTR_SOFTWARE: {
            const uint16_t kept =
                length < STUN_MAX_TEXT ? length : static_cast<uint16_t>(STUN_MAX_TEXT - 1);
            std::memcpy(p.software.value, value, kept);
            p.software.value[kept] = 0;
            p.software.length = kept;
            p.hasSoftware = true;
            return -1;  // as for any optional type: it decides nothing
        }
        default:
            return type >= 0x8000 ? -1 : -2;
    }
}

class CWriter {
public:
    CWriter(uint8_t* buffer, size_t size) : m_buffer(buffer), m_size(size) {}
    void Put16(uint16_t v) {
        if (Room(2)) {
            m_buffer[m_at] = static_cast<uint8_t>(v >> 8);
            m_buffer[m_at + 1] = static_cast<uint8_t>(v);
        }
        // Advances even when nothing was written, so Length stays the size the message needs and
        // Overflowed can report the shortage.
        m_at += 2;
    }
    void Put32(uint32_t v) {
        Put16(static_cast<uint16_t>(v >> 16));
        Put16(static_cast<uint16_t>(v));
    }
    void PutBytes(const void* data, size_t n) {
        if (Room(n) && n) std::memcpy(m_buffer + m_at, data, n);
        m_at += n;
    }
    void PutZeros(size_t n) {
        if (Room(n) && n) std::memset(m_buffer + m_at, 0, n);
        m_at += n;
    }
    void PutAddress(uint16_t type, const StunAddr& a) {
        Put16(type);
        Put16(8);
        uint8_t head[2] = {0, 1};
        PutBytes(head, 2);
        Put16(a.port);
        Put32(a.addr);
    }
    void PutText(uint16_t type, const StunText& t) {
        const uint16_t n = t.length < STUN_MAX_TEXT ? t.length : STUN_MAX_TEXT - 4;
        Put16(type);
        Put16(n);
        PutBytes(t.value, n);
    }
    bool Overflowed() const { return m_at > m_size; }
    size_t Length() const { return m_at; }

private:
    bool Room(size_t n) const { return m_at + n <= m_size; }
    uint8_t* m_buffer;
    size_t m_size;
    size_t m_at = 0;
};

}  // namespace

// Test 2 asks for the answer from another address and port, test 3 from another port only. Numbers
// not listed, 1 among them, give 0, which asks for no change.
uint32_t StunTestFlags(int testNo) {
    switch (testNo) {
        case 2:
            return STUN_CHANGE_IP | STUN_CHANGE_PORT;
        case 3:
            return STUN_CHANGE_PORT;
        case 4:
            return STUN_CHANGE_IP;
        case 10:
            return STUN_CHANGE_PORT;
        default:
            return 0;
    }
}

void BuildBindingRequest(StunPacket& packet, const char* username, bool changePort, bool changeIp,
                         int testNo) {
    packet = StunPacket{};
    packet.msgType = STUN_BINDING_REQUEST;
    for (int i = 0; i < 16; i += 4) {
        const uint32_t r = NextRandom();
        for (int b = 0; b < 4; ++b) packet.id[i + b] = static_cast<uint8_t>(r >> (8 * b));
    }
    // A STUN server copies the id into its answer, so a nonzero test number in the first byte
    // tells which test an answer belongs to; 0 leaves that byte random.
    if (testNo != 0) packet.id[0] = static_cast<uint8_t>(testNo);
    packet.hasChangeRequest = true;
    packet.changeRequest = (changePort ? STUN_CHANGE_PORT : 0) | (changeIp ? STUN_CHANGE_IP : 0);
    if (username && *username) {
        const size_t n = strnlen(username, STUN_MAX_TEXT - 4);
        packet.hasUsername = true;
        packet.username.length = static_cast<uint16_t>(n);
        std::memcpy(packet.username.value, username, n);
        packet.username.value[n] = 0;
    }
}

// Writes the attributes in a fixed order and returns the message's size, or 0 when it does not
// fit, in which case the buffer may be partly written. The XOR-mapped address and the software
// text are not written, even when the packet has them.
size_t EncodeStunPacket(const StunPacket& p, uint8_t* buffer, size_t bufferSize,
                        const char* password) {
    if (!buffer) return 0;
    CWriter w(buffer, bufferSize);
    w.Put16(p.msgType);
    w.Put16(0);  // length, set at the end
    w.PutBytes(p.id, 16);
    if (p.hasMappedAddress) w.PutAddress(STUN_ATTR_MAPPED_ADDRESS, p.mappedAddress);
    if (p.hasResponseAddress) w.PutAddress(STUN_ATTR_RESPONSE_ADDRESS, p.responseAddress);
    if (p.hasChangeRequest) {
        w.Put16(STUN_ATTR_CHANGE_REQUEST);
        w.Put16(4);
        w.Put32(p.changeRequest);
    }
    if (p.hasSourceAddress) w.PutAddress(STUN_ATTR_SOURCE_ADDRESS, p.sourceAddress);
    if (p.hasChangedAddress) w.PutAddress(STUN_ATTR_CHANGED_ADDRESS, p.changedAddress);
    if (p.hasUsername) w.PutText(STUN_ATTR_USERNAME, p.username);
    if (p.hasPassword) w.PutText(STUN_ATTR_PASSWORD, p.password);
    if (p.hasErrorCode) {
        const uint16_t n = p.errorReason.length < 258 ? p.errorReason.length : 257;
        w.Put16(STUN_ATTR_ERROR_CODE);
        w.Put16(static_cast<uint16_t>(4 + n));
        // Two zero bytes put class and number at offsets 2 and 3, where DecodeAttribute reads
        // them; code 420 is class 4, number 20.
        w.Put16(0);
        const uint8_t code[2] = {p.errorClass, p.errorNumber};
        w.PutBytes(code, 2);
        w.PutBytes(p.errorReason.value, n);
    }
    if (p.hasUnknownAttributes) {
        // Length/4 types are read back, so each type takes four bytes of room.
        const uint16_t count = p.unknownCount < 2 ? p.unknownCount : 2;
        w.Put16(STUN_ATTR_UNKNOWN_ATTRIBUTES);
        w.Put16(static_cast<uint16_t>(count * 4));
        for (int i = 0; i < count; ++i) w.Put16(p.unknownTypes[i]);
        w.PutZeros(count * 2u);
    }
    if (p.hasReflectedFrom) w.PutAddress(STUN_ATTR_REFLECTED_FROM, p.reflectedFrom);
    if (password && *password) {
        w.Put16(STUN_ATTR_MESSAGE_INTEGRITY);
        w.Put16(20);
        w.PutZeros(20);
    }
    // The header's length field has 16 bits and does not count the header, so more than 65535
    // attribute bytes cannot be announced.
    if (w.Overflowed() || w.Length() - STUN_HEADER_SIZE > 0xFFFF) return 0;
    const size_t attrs = w.Length() - STUN_HEADER_SIZE;
    buffer[2] = static_cast<uint8_t>(attrs >> 8);
    buffer[3] = static_cast<uint8_t>(attrs);
    return w.Length();
}

// The packet is cleared first and filled along the way, so after false it may hold part of a
// message; use it only after true.
bool DecodeStunPacket(const uint8_t* data, size_t length, StunPacket& packet) {
    packet = StunPacket{};
    if (!data || length < STUN_HEADER_SIZE) return false;
    packet.msgType = Read16(data);
    packet.msgLength = Read16(data + 2);
    std::memcpy(packet.id, data + 4, 16);
    // The datagram must be exactly as long as the header says: one address attribute takes 4 + 8
    // bytes, so msgLength is 12 and length 32.
    if (length != packet.msgLength + STUN_HEADER_SIZE) return false;
    const uint8_t* at = data + STUN_HEADER_SIZE;
    size_t remaining = packet.msgLength;
    while (remaining > 0) {
        if (remaining < 4) return false;
        const uint16_t type = Read16(at);
        const uint16_t attrLength = Read16(at + 2);
        // The 4u makes the sum an unsigned int, so a length near 65535 cannot wrap, and the value
        // is known to lie inside the message before it is read.
        if (attrLength + 4u > remaining) return false;
        const int verdict = DecodeAttribute(type, at + 4, attrLength, packet);
        if (verdict == 0 || verdict == -2) return false;
        remaining -= attrLength + 4u;
        at += attrLength + 4u;
    }
    return true;
}

bool CheckStunDatagram(const uint8_t* data, size_t length) {
    if (!data || length < STUN_HEADER_SIZE) return false;
    const uint8_t* at = data + STUN_HEADER_SIZE;
    const uint8_t* end = data + length;
    // The declared length is not compared with the real one here, so each step below tests both
    // what is declared and what arrived.
    size_t remaining = Read16(data + 2);
    // Only the verdicts count; scratch is never given the message's id, so an XOR-mapped address
    // in it is not meaningful.
    StunPacket scratch;
    while (remaining > 0) {
        if (remaining < 4 || end - at < 4) return false;
        const uint16_t type = Read16(at);
        const uint16_t attrLength = Read16(at + 2);
        if (attrLength + 4u > remaining || static_cast<size_t>(end - at) < attrLength + 4u)
            return false;
        const int verdict = DecodeAttribute(type, at + 4, attrLength, scratch);
        // One accepted attribute settles it, and what follows is not looked at.
        if (verdict == 1) return true;
        if (verdict == 0 || verdict == -2) return false;
        remaining -= attrLength + 4u;
        at += attrLength + 4u;
    }
    // Reached with no attributes or only skipped ones, so a bare header with length 0 passes.
    return true;
}
