/*
 * Asks the lookup server for the service's servers on a worker thread and turns the tagged reply
 * into the caller's result. No lock guards the user or the result, so set the user before the
 * thread starts and read the result only after it has ended.
 */
#include "engine/lookup/LookupSession.h"

#include <cstdio>

#include "httptext/LookupUrl.h"
#include "httptext/TaggedText.h"
#include "platform/DeploymentSettings.h"
#include "platform/profile/ProfileStore.h"

CLookupSession::CLookupSession(CLookupResult* result, std::string url)
    : m_result(result), m_url(std::move(url)) {}

std::string CLookupSession::QueryUrl() const {
    std::string base = m_url;
    if (base.empty()) base = httptext::LookupServerUrl();
    return base + "?MD=getsvr&SERVER=all&UID=" + httptext::UrlEncodeValue(m_uid) +
           "&DOMAINNAME=" + httptext::UrlEncodeValue(deployment::Get(deployment::kServiceDomain));
}

CLookupResult CLookupSession::ReadReply(const std::string& fullReply) {
    // The reply buffer holds 2048 bytes with its terminating NUL.
    const std::string reply = fullReply.substr(0, kReplyLimit - 1);
    CLookupResult r;
    r.gateway = httptext::GetTagValue(reply, "FARLINE");
    r.relayServer = httptext::GetTagValue(reply, "RPR");
    r.sipProxy = httptext::GetTagValue(reply, "SIPPROXY");
    (void)httptext::GetTagValue(reply, "STUN");
    const int count = httptext::LeadingNumber(httptext::GetTagValue(reply, "NUM").substr(0, 63));
    // The cap of 1000 bounds the list whatever NUM claims. NUM 2 reads STUN1 and STUN2; zero or
    // less leaves the list empty.
    for (int i = 1; i <= count && i <= 1000; ++i) {
        char tag[16];
        std::snprintf(tag, sizeof tag, "STUN%d", i);
        r.stunServers.push_back(httptext::GetTagValue(reply, tag));
    }
    return r;
}

void CLookupSession::Run() {
    // The result is replaced whole through a borrowed pointer, so its target must outlive the
    // thread.
    const std::string reply = httptext::FetchHttpText(QueryUrl());
    *m_result = ReadReply(reply);
}
