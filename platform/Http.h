#pragma once
#include <cstddef>
#include <functional>
#include <string>

// HTTP GET over libcurl. Nothing is cached; the proxy is the environment's
// (http_proxy, https_proxy, no_proxy); HTTPS checks certificates. Time limits
// come from the deployment settings (connect 10 s, whole request 30 s), and
// so does the largest body taken (1 MB): a longer one ends the fetch as a
// failure with nothing kept, so an endless reply cannot eat the memory.
struct HttpOptions {
    // Use the environment's proxy even for hosts no_proxy names.
    bool forceProxy = false;
    std::string proxyUser;
    std::string proxyPassword;
    // 0: the deployment setting.
    long connectTimeoutMs = 0;
    long totalTimeoutMs = 0;
    size_t maxBodyBytes = 0;
    // Asked at least every 100 ms while the fetch waits on the network
    // (name lookup included); true ends it at once as a failure with
    // nothing kept. Called on the fetching thread.
    std::function<bool()> cancelled;
};

struct HttpResponse {
    bool ok = false;    // a response arrived (any status)
    long status = 0;    // HTTP status, 0 without a response
    std::string body;   // what was read, possibly partial
    std::string error;  // libcurl's reason when !ok
};

// Blocks the calling thread until the exchange ends, fails, times out, is
// cancelled or overflows the body limit.
HttpResponse HttpGet(const std::string& url, const HttpOptions& options = {});
