#include "natdiscovery/startup/LookupServerList.h"

#include <cstring>

#include "httptext/LookupQuery.h"
#include "httptext/TaggedText.h"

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
    const std::string url = httptext::LookupQueryUrl(base, "0");
    // The fetch runs without the lists' lock; the lists change in one step.
    // A stop ends a fetch the lookup server never answers.
    const std::string reply =
        httptext::FetchHttpText(url, 0, "", "", [this] { return ShouldStop() == 1; });
    if (reply.empty()) return false;
    ParseReply(reply);
    m_fetchState = FETCH_DONE;
    return true;
}

void CLookupServerList::ParseReply(const std::string& reply) {
    // The reply as its buffer holds it (2048 bytes, up to a zero byte); the
    // STUN entries are those inside the "STUN" element.
    httptext::LookupReadRules rules;
    rules.replyLength = kReplyCapacity;
    rules.endAtZero = true;
    rules.stunListInElement = true;
    rules.numLength = std::string::npos;
    rules.maxStunEntries = 999;
    const httptext::LookupReply read = httptext::ReadLookupReply(reply, rules);
    std::vector<std::string> lists[kListCount];
    PutFront(lists[0], read.gateway);
    PutFront(lists[1], read.relayServer);
    PutFront(lists[2], read.sipProxy);
    for (const std::string& stun : read.stunServers) PutFront(lists[3], stun);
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
