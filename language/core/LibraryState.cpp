#include "language/core/LibraryState.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace language {
namespace {
std::atomic<bool> g_loaded{false};

struct UnloadList {
    std::mutex lock;
    std::vector<std::function<void()>> work;
};
UnloadList& Unloads() {
    static UnloadList* list = new UnloadList;  // outlives every static object
    return *list;
}

// Made when the library is loaded, destroyed when it is unloaded.
struct CLibraryLifetime {
    CLibraryLifetime() { g_loaded = true; }
    ~CLibraryLifetime() {
        std::vector<std::function<void()>> work;
        {
            std::lock_guard g(Unloads().lock);
            work.swap(Unloads().work);
        }
        for (auto it = work.rbegin(); it != work.rend(); ++it) (*it)();
        g_loaded = false;
    }
} g_lifetime;
}  // namespace

bool IsLoaded() { return g_loaded; }

void AtUnload(std::function<void()> work) {
    std::lock_guard g(Unloads().lock);
    Unloads().work.push_back(std::move(work));
}
}  // namespace language
