#pragma once
#include <cstddef>
#include <cstdint>

// Classic STUN (RFC 3489) messages: the Binding Request we send and the
// answers we read. Only Binding Requests are ever built; answers are told
// apart by the first transaction ID byte, which carries a test number.

// An IPv4 transport address, port and address in host byte order.
struct StunAddr {
    uint16_t port = 0;
    uint32_t addr = 0;
    uint8_t family = 0;
};

inline constexpr uint16_t STUN_BINDING_REQUEST = 0x0001;
inline constexpr uint32_t STUN_CHANGE_IP = 0x04;
inline constexpr uint32_t STUN_CHANGE_PORT = 0x02;
inline constexpr size_t STUN_HEADER_SIZE = 20;
inline constexpr size_t STUN_MAX_TEXT = 256;

// Attribute types known to the codec.
enum StunAttrType : uint16_t {
    STUN_ATTR_MAPPED_ADDRESS = 1,
    STUN_ATTR_RESPONSE_ADDRESS = 2,
    STUN_ATTR_CHANGE_REQUEST = 3,
    STUN_ATTR_SOURCE_ADDRESS = 4,
    STUN_ATTR_CHANGED_ADDRESS = 5,
    STUN_ATTR_USERNAME = 6,
    STUN_ATTR_PASSWORD = 7,
    STUN_ATTR_MESSAGE_INTEGRITY = 8,
    STUN_ATTR_ERROR_CODE = 9,
    STUN_ATTR_UNKNOWN_ATTRIBUTES = 10,
    STUN_ATTR_REFLECTED_FROM = 11,
    // Sent beside MAPPED-ADDRESS by servers of the later STUN revision
    // (stund among them); accepted so their answers are not thrown away.
    STUN_ATTR_XOR_MAPPED_ADDRESS = 0x0020,
    // The server's name and version; optional to understand, kept when
    // present (cut to fit) and never a reason to refuse a message.
    STUN_ATTR_SOFTWARE = 0x8022,
};

// A text attribute, kept with its length and a terminating zero.
struct StunText {
    uint16_t length = 0;
    char value[STUN_MAX_TEXT + 8] = {};
};

// One decoded (or to-be-encoded) message. Cleared before each decode, so an
// absent attribute reads as zero.
struct StunPacket {
    uint16_t msgType = 0;
    uint16_t msgLength = 0;
    uint8_t id[16] = {};

    bool hasMappedAddress = false;
    StunAddr mappedAddress;
    bool hasResponseAddress = false;
    StunAddr responseAddress;
    bool hasChangeRequest = false;
    uint32_t changeRequest = 0;
    bool hasSourceAddress = false;
    StunAddr sourceAddress;
    bool hasChangedAddress = false;
    StunAddr changedAddress;
    bool hasUsername = false;
    StunText username;
    bool hasPassword = false;
    StunText password;
    bool hasMessageIntegrity = false;
    uint8_t messageIntegrity[20] = {};
    bool hasErrorCode = false;
    uint8_t errorClass = 0;
    uint8_t errorNumber = 0;
    StunText errorReason;
    bool hasUnknownAttributes = false;
    uint16_t unknownCount = 0;
    uint16_t unknownTypes[4] = {};
    bool hasReflectedFrom = false;
    StunAddr reflectedFrom;
    bool hasXorMappedAddress = false;
    // Taken back from its XOR with the first four bytes of the transaction
    // ID (the magic cookie of the later revision, which stund uses too).
    StunAddr xorMappedAddress;
    bool hasSoftware = false;
    StunText software;
};

// Clears packet and fills it as a Binding Request: random transaction ID
// (ID byte 0 = testNo when testNo is not 0), CHANGE-REQUEST with the given
// flags, USERNAME when username is not empty.
void BuildBindingRequest(StunPacket& packet, const char* username, bool changePort, bool changeIp,
                         int testNo);

// Encodes packet into buffer; returns the encoded length, or 0 when it does
// not fit. MESSAGE-INTEGRITY (20 zero bytes) is added when password is not
// empty.
size_t EncodeStunPacket(const StunPacket& packet, uint8_t* buffer, size_t bufferSize,
                        const char* password);

// Full decode: the datagram length must match the header and every known
// attribute must be well formed.
bool DecodeStunPacket(const uint8_t* data, size_t length, StunPacket& packet);

// The lighter check offered to other libraries: the first known attribute
// decides; never reads past length.
bool CheckStunDatagram(const uint8_t* data, size_t length);

// The CHANGE-REQUEST flags each test number carries.
uint32_t StunTestFlags(int testNo);
