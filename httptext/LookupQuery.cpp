/*
 * Builds the lookup request and turns its tagged reply into a LookupReply. Reading first narrows
 * the text by the caller's rules, then takes each value from that narrowed text, so a tag beyond
 * the cut reads as empty. Nothing is kept between calls.
 */
#include "httptext/LookupQuery.h"

#include <cstdio>
#include <string_view>

#include "httptext/TaggedText.h"
#include "platform/DeploymentSettings.h"

namespace httptext {

std::string LookupQueryUrl(const std::string& lookupUrl, const std::string& uid) {
    return lookupUrl + "?MD=getsvr&SERVER=all&UID=" + UrlEncodeValue(uid) +
           "&DOMAINNAME=" + UrlEncodeValue(deployment::Get(deployment::kServiceDomain));
}

LookupReply ReadLookupReply(const std::string& fullReply, const LookupReadRules& rules) {
    std::string_view text(fullReply);
    text = text.substr(0, rules.replyLength);
    if (rules.endAtZero) text = text.substr(0, text.find('\0'));
    LookupReply r;
    r.gateway = GetTagValue(text, "FARLINE");
    r.relayServer = GetTagValue(text, "RPR");
    r.sipProxy = GetTagValue(text, "SIPPROXY");
    r.firstStun = GetTagValue(text, "STUN1");
    const std::string stunElement = GetTagValue(text, "STUN");
    const std::string_view list = rules.stunListInElement ? std::string_view(stunElement) : text;
    const int count = LeadingNumber(GetTagValue(list, "NUM").substr(0, rules.numLength));
    // The limit guards against a huge NUM: with the defaults, 5000 gives 1000 entries. Missing
    // entries are still added, so index i - 1 stays STUNi.
    for (int i = 1; i <= count && i <= rules.maxStunEntries; ++i) {
        char tag[16];
        std::snprintf(tag, sizeof tag, "STUN%d", i);
        r.stunServers.push_back(GetTagValue(list, tag));
    }
    return r;
}

}  // namespace httptext
