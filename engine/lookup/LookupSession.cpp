#include "engine/lookup/LookupSession.h"

#include "httptext/LookupQuery.h"
#include "httptext/LookupUrl.h"
#include "httptext/TaggedText.h"

CLookupSession::CLookupSession(CLookupResult* result, std::string url)
    : m_result(result), m_url(std::move(url)) {}

std::string CLookupSession::QueryUrl() const {
    std::string base = m_url;
    if (base.empty()) base = httptext::LookupServerUrl();
    return httptext::LookupQueryUrl(base, m_uid);
}

CLookupResult CLookupSession::ReadReply(const std::string& reply) {
    const httptext::LookupReply read = httptext::ReadLookupReply(reply);
    CLookupResult r;
    r.gateway = read.gateway;
    r.relayServer = read.relayServer;
    r.sipProxy = read.sipProxy;
    r.stunServers = read.stunServers;
    return r;
}

void CLookupSession::Run() {
    const std::string reply = httptext::FetchHttpText(QueryUrl());
    *m_result = ReadReply(reply);
}
