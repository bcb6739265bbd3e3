#include "natdiscovery/startup/LookupServerList.h"

#include <cstdio>
#include <cstring>

#include "httptext/TaggedText.h"
#include "platform/DeploymentSettings.h"

namespace {
constexpr size_t kEntryLength = 99;

void PutFront(std::vector<std::string>& list, const std::string& value) {
    if (value.empty()) return;
    list.insert(list.begin(), value.substr(0, kEntryLength));
}
}  // namespace

CLookupServerList::CLookupServerList(std::function<std::string()> lookupUrl)
    : m_lookupUrl(std::move(lookupUrl)) {}

CLookupServerList::~CLookupServerList() { Stop(35000); }

void CLookupServerList::WantFetch() {
    int idle = FETCH_IDLE;
    m_fetchState.compare_exchange_strong(idle, FETCH_WANTED);
}

bool CLookupServerList::Fetch() {
    const std::string base = m_lookupUrl ? m_lookupUrl() : std::string();
    if (base.empty()) return false;
    const std::string url = base + "?MD=getsvr&SERVER=all&UID=0&DOMAINNAME=" +
                            httptext::UrlEncodeValue(deployment::Get(deployment::kServiceDomain));
    // The fetch runs without the lists' lock; the lists change in one step.
    // A stop ends a fetch the lookup server never answers.
    std::string reply =
        httptext::FetchHttpText(url, 0, "", "", [this] { return ShouldStop() == 1; });
    if (reply.empty()) return false;
    if (reply.size() > kReplyCapacity) reply.resize(kReplyCapacity);
    ParseReply(reply);
    m_fetchState = FETCH_DONE;
    return true;
}

void CLookupServerList::ParseReply(const std::string& reply) {
    // Text up to a zero byte, as the reply buffer would hold it.
    const std::string text(reply.c_str());
    std::vector<std::string> lists[kListCount];
    PutFront(lists[0], httptext::GetTagValue(text, "FARLINE"));
    PutFront(lists[1], httptext::GetTagValue(text, "RPR"));
    PutFront(lists[2], httptext::GetTagValue(text, "SIPPROXY"));
    const std::string stun = httptext::GetTagValue(text, "STUN");
    const int count = httptext::LeadingNumber(httptext::GetTagValue(stun, "NUM"));
    for (int i = 1; i <= count && i <= 999; ++i) {
        char tag[16];
        std::snprintf(tag, sizeof tag, "STUN%d", i);
        PutFront(lists[3], httptext::GetTagValue(stun, tag));
    }
    std::lock_guard g(m_lock);
    for (int i = 0; i < kListCount; ++i) m_lists[i] = std::move(lists[i]);
    m_cursorList = -1;
    m_cursor = 0;
}

bool CLookupServerList::ResetPosition(int type) {
    if (!IsFetched()) return false;
    if (type < 0 || type >= kListCount) return false;
    std::lock_guard g(m_lock);
    m_cursorList = type;
    m_cursor = 0;
    return true;
}

bool CLookupServerList::GetNext(char* buf) {
    if (!IsFetched() || !buf) return false;
    std::lock_guard g(m_lock);
    if (m_cursorList < 0 || m_cursor >= m_lists[m_cursorList].size()) return false;
    const std::string& entry = m_lists[m_cursorList][m_cursor++];
    std::strncpy(buf, entry.c_str(), kEntryLength);
    buf[kEntryLength] = 0;
    return true;
}

std::vector<std::string> CLookupServerList::Names(int type) const {
    if (type < 0 || type >= kListCount) return {};
    std::lock_guard g(m_lock);
    return m_lists[type];
}

void CLookupServerList::Run() {
    // A failed fetch is tried again 100 ms later; once the lists are in,
    // nothing is left to do until the stop.
    while (ShouldStop() == 0) {
        const int state = m_fetchState;
        if ((state == FETCH_IDLE || state == FETCH_WANTED) && Fetch() && m_onFetched) m_onFetched();
        if (WaitForWork(IsFetched() ? CManualResetEvent::kInfinite : 100)) break;
    }
}
