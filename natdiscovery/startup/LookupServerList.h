#pragma once
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/WorkerThread.h"

// The service server lists the lookup server announces (dial-out gateway,
// relay server, SIP proxy, STUN servers), fetched on a worker thread until
// one fetch succeeds. Lists are newest first.
class CLookupServerList : public CWorkerThread {
public:
    enum { FETCH_IDLE = 0, FETCH_WANTED = 1, FETCH_DONE = 2 };
    static constexpr int kListCount = 4;
    static constexpr size_t kReplyCapacity = 2048;

    // lookupUrl gives the lookup server's URL at each fetch.
    explicit CLookupServerList(std::function<std::string()> lookupUrl);
    ~CLookupServerList() override;

    void WantFetch();
    // Called on the fetching thread right after a fetch succeeded; set it
    // before Start.
    void SetOnFetched(std::function<void()> onFetched) { m_onFetched = std::move(onFetched); }
    bool IsFetched() const { return m_fetchState == FETCH_DONE; }

    // One fetch now; false leaves the lists as they were.
    bool Fetch();
    // Replaces the lists with what a reply names (its first 2048 bytes).
    void ParseReply(const std::string& reply);

    bool ResetPosition(int type);
    bool GetNext(char* buf);
    // A copy of one list, newest first.
    std::vector<std::string> Names(int type) const;

protected:
    void Run() override;

private:
    std::function<std::string()> m_lookupUrl;
    std::function<void()> m_onFetched;
    std::atomic<int> m_fetchState{FETCH_IDLE};
    mutable std::mutex m_lock;
    std::vector<std::string> m_lists[kListCount];
    int m_cursorList = -1;
    size_t m_cursor = 0;
};
