/*
 * Runs short jobs for the lobby client on detached threads and guards the strings they share with
 * it. StartWorker counts a job in and its thread counts it out, which is what the destructor waits
 * for before it releases the lists. The string getters return copies made under m_sharedLock, so
 * no caller reads a string while another thread changes it.
 */
#include <Brisca.h>
#include <Lobby.h>

#include <condition_variable>
#include <thread>

// The short-lived status, keep-alive and history threads. Each holds the
// tracker alive; the lobby client's destructor waits until all have ended,
// so none outlives the object it reads.
struct CLobby::Workers {
    std::mutex lock;
    std::condition_variable idle;
    int running = 0;
};

CLobby::CLobby() : m_workers(std::make_shared<Workers>()) {}

CLobby::~CLobby() {
    {
        std::unique_lock<std::mutex> lock(m_workers->lock);
        m_workers->idle.wait(lock, [this] { return m_workers->running == 0; });
    }
    ReleaseAdrBooks();
    ReleaseMirrorUrl();
}

bool CLobby::StartWorker(void (*body)(CLobby*, std::string), std::string arg) {
    std::shared_ptr<Workers> workers = m_workers;
    {
        std::lock_guard<std::mutex> lock(workers->lock);
        // Counted before the thread exists; otherwise the destructor could see 0 and finish while
        // a job is starting.
        ++workers->running;
    }
    try {
        std::thread([this, workers, body, arg = std::move(arg)]() mutable {
            try {
                body(this, std::move(arg));
            } catch (...) {
            }
            // From here on the thread uses only workers: once the count is 0, the client may be
            // gone.
            std::lock_guard<std::mutex> lock(workers->lock);
            --workers->running;
            workers->idle.notify_all();
        }).detach();
    } catch (...) {
        // No thread will count this job out, so it is done here, or the destructor would wait
        // forever.
        std::lock_guard<std::mutex> lock(workers->lock);
        --workers->running;
        workers->idle.notify_all();
        return false;
    }
    return true;
}

std::string CLobby::LocalIP() {
    std::lock_guard<std::mutex> lock(m_sharedLock);
    return m_szLocalIP;
}

std::string CLobby::UID() {
    std::lock_guard<std::mutex> lock(m_sharedLock);
    return m_szUID;
}

std::string CLobby::AID() {
    std::lock_guard<std::mutex> lock(m_sharedLock);
    return m_szAID;
}

bool CLobby::HasAID() { return !AID().empty(); }

std::string CLobby::CurrentServerUrl() {
    std::lock_guard<std::mutex> lock(m_sharedLock);
    return m_strCurrentServer;
}

void CLobby::SetCurrentServer(int index) {
    m_nCurrentServer = index;
    std::string url;
    {
        // Copies the slot, so a slot changed later takes effect only after another call. The lock
        // ends before the call engine is called.
        std::lock_guard<std::mutex> lock(m_sharedLock);
        m_strCurrentServer = index >= 0 && index < kMaxServers ? m_arrServer[index] : std::string();
        url = m_strCurrentServer;
    }
    // The call engine asks the same server for NAT facts.
    m_natbuddy.SetCurrentServerURL(url.c_str());
}
