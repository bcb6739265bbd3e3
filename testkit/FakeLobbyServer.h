#pragma once
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

// A lobby, lookup and voice-mail server stand-in on loopback for replies the
// development service cannot be made to give. Replies are set per command
// ("AUT", "STS", "ADR:LST", "HIS:GET", ...); every request is recorded.
class FakeLobbyServer {
public:
    using Params = std::map<std::string, std::string>;
    using Handler = std::function<std::string(const Params&)>;

    // port 0 picks a free one.
    explicit FakeLobbyServer(const std::string& host = "127.0.0.1", int port = 0);
    ~FakeLobbyServer();

    std::string Url() const;  // the URL queries are appended to
    int Port() const { return m_port; }

    void Reply(const std::string& command, std::string body);
    void Reply(const std::string& command, Handler handler);

    struct Request {
        std::string command;
        std::string target;  // path and query as received
        Params params;
    };
    std::vector<Request> Requests() const;
    std::vector<Request> Requests(const std::string& command) const;
    void ClearRequests();

private:
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    std::string m_host;
    int m_port = 0;
    mutable std::mutex m_lock;
    std::map<std::string, Handler> m_handlers;
    std::vector<Request> m_requests;
};
