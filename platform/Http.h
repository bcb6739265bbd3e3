#pragma once
#include <string>

// HTTP GET over libcurl. Nothing is cached; the proxy is the environment's
// (http_proxy, https_proxy, no_proxy); HTTPS checks certificates. Time limits
// come from the deployment settings (connect 10 s, whole request 30 s).
struct HttpOptions {
    // Use the environment's proxy even for hosts no_proxy names.
    bool forceProxy = false;
    std::string proxyUser;
    std::string proxyPassword;
    // 0: the deployment setting.
    long connectTimeoutMs = 0;
    long totalTimeoutMs = 0;
};

struct HttpResponse {
    bool ok = false;   // a response arrived (any status)
    long status = 0;   // HTTP status, 0 without a response
    std::string body;  // what was read, possibly partial
    std::string error; // libcurl's reason when !ok
};

HttpResponse HttpGet(const std::string& url, const HttpOptions& options = {});
