/*
 * Answers GET requests on a background thread by looking up a reply for the command in the query.
 * The constructor binds, starts the thread and waits for its loop; the destructor stops and joins
 * it. Server threads and the test share m_handlers and m_requests, so each access takes m_lock.
 */
#include "testkit/FakeLobbyServer.h"

#include <httplib.h>

#include <chrono>

FakeLobbyServer::FakeLobbyServer(const std::string& host, int port)
    : m_server(std::make_unique<httplib::Server>()), m_host(host) {
    m_server->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
        Request r;
        r.target = req.target;
        for (const auto& [k, v] : req.params) r.params[k] = v;
        r.command = r.params["MD"];
        // MD=ADR with ACT=LST becomes "ADR:LST", the key Reply must have been given; without ACT
        // it is "ADR:".
        if (r.command == "ADR" || r.command == "HIS") r.command += ":" + r.params["ACT"];
        Handler handler;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_requests.push_back(r);
            auto it = m_handlers.find(r.command);
            // The handler is copied out and run after the lock is released, so it can call Reply
            // or Requests itself without a deadlock.
            if (it != m_handlers.end()) handler = it->second;
        }
        res.set_content(handler ? handler(r.params) : std::string(), "text/html");
    });
    // Binding before the thread starts makes m_port final when the constructor returns, -1 if
    // binding failed.
    m_port = port == 0 ? m_server->bind_to_any_port(host)
                       : (m_server->bind_to_port(host, port) ? port : -1);
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // A stop before the loop runs would be lost and the join would hang:
    // wait until it runs (requests queue on the bound socket meanwhile).
    for (int i = 0; i < 1000 && !m_server->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

FakeLobbyServer::~FakeLobbyServer() {
    m_server->stop();
    if (m_thread.joinable()) m_thread.join();
}

std::string FakeLobbyServer::Url() const {
    return "http://" + m_host + ":" + std::to_string(m_port) + "/lobby";
}

void FakeLobbyServer::Reply(const std::string& command, std::string body) {
    Reply(command, [body](const Params&) { return body; });
}

void FakeLobbyServer::Reply(const std::string& command, Handler handler) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_handlers[command] = std::move(handler);
}

std::vector<FakeLobbyServer::Request> FakeLobbyServer::Requests() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_requests;
}

std::vector<FakeLobbyServer::Request> FakeLobbyServer::Requests(const std::string& command) const {
    std::vector<Request> out;
    // Filters the copy made by the other overload and takes no lock here, since one thread cannot
    // lock m_lock twice.
    for (const auto& r : Requests()) {
        if (r.command == command) out.push_back(r);
    }
    return out;
}

void FakeLobbyServer::ClearRequests() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_requests.clear();
}
