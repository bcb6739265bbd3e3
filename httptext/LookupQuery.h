#pragma once
#include <cstddef>
#include <string>
#include <vector>

// The "?MD=getsvr" lookup: which servers the service uses. Its one query
// text and its one reply reader, for every client that asks (the call
// engine, NAT discovery's server lists, the dial-out library).
namespace httptext {

// The reply buffer of the lookup: 2048 bytes with its terminating zero.
constexpr size_t kLookupReplyLimit = 2048;

// lookupUrl + "?MD=getsvr&SERVER=all&UID=" + uid + "&DOMAINNAME=" + the
// deployment's service domain, both values form-encoded.
std::string LookupQueryUrl(const std::string& lookupUrl, const std::string& uid);

// How a client reads the reply. The defaults are the call engine's: the
// reply cut to 2047 characters, NUM read (its first 63 characters) and the
// STUN entries searched in the whole reply, at most 1000 of them.
struct LookupReadRules {
    size_t replyLength = kLookupReplyLimit - 1;  // characters of the reply read
    bool endAtZero = false;                      // the text ends at a zero byte
    bool stunListInElement = false;              // NUM and STUNn searched inside <STUN>
    size_t numLength = 63;                       // characters of NUM's value read
    int maxStunEntries = 1000;
};

// What a lookup reply names; a missing tag reads as an empty value.
struct LookupReply {
    std::string gateway;      // "FARLINE"
    std::string relayServer;  // "RPR", "host:port"
    std::string sipProxy;     // "SIPPROXY"
    std::string firstStun;    // the first "STUN1" anywhere in the reply
    // "STUN1" ... "STUNn" for the count in "NUM" (missing or unreadable: 0),
    // in that order; a missing entry is an empty one.
    std::vector<std::string> stunServers;
};

LookupReply ReadLookupReply(const std::string& reply, const LookupReadRules& rules = {});

}  // namespace httptext
