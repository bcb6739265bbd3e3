#pragma once
#include <string>

#include "engine/lookup/LookupResult.h"
#include "platform/WorkerThread.h"

// The one-shot query that names the service's servers: one HTTP GET on its
// own thread, then the thread ends.
class CLookupSession : public CWorkerThread {
public:
    static constexpr size_t kReplyLimit = 2048;  // longer replies are cut

    // url empty: the profile's "LookupServer", else the built-in URL.
    explicit CLookupSession(CLookupResult* result, std::string url = "");

    void SetUser(const std::string& uid) { m_uid = uid; }
    // Kept in memory only; the query does not send it.
    void SetPassword(const std::string& pwd) { m_pwd = pwd; }

    // The query's URL for the current user.
    std::string QueryUrl() const;
    // Reads the tags of a reply into a result (the reply cut at 2048 bytes).
    static CLookupResult ReadReply(const std::string& reply);

protected:
    void Run() override;

private:
    CLookupResult* m_result;
    std::string m_url;
    std::string m_uid;
    std::string m_pwd;
};
