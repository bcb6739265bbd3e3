#include "Http.h"

#include <curl/curl.h>

#include <cstdlib>
#include <mutex>

#include "DeploymentSettings.h"

namespace {
std::once_flag g_curlInit;

size_t AppendBody(char* data, size_t size, size_t count, void* user) {
    auto* body = static_cast<std::string*>(user);
    body->append(data, size * count);
    return size * count;
}

std::string EnvironmentProxy(const std::string& url) {
    const bool https = url.rfind("https://", 0) == 0;
    for (const char* name : {https ? "https_proxy" : "http_proxy", https ? "HTTPS_PROXY" : "HTTP_PROXY",
                             "all_proxy", "ALL_PROXY"}) {
        if (const char* v = std::getenv(name); v && *v) return v;
    }
    return {};
}
}  // namespace

HttpResponse HttpGet(const std::string& url, const HttpOptions& options) {
    std::call_once(g_curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    HttpResponse response;
    CURL* curl = curl_easy_init();
    if (!curl) {
        response.error = "cannot create an HTTP handle";
        return response;
    }
    const long connectMs = options.connectTimeoutMs > 0 ? options.connectTimeoutMs
                                                         : deployment::GetInt(deployment::kHttpConnectTimeoutMs);
    const long totalMs =
        options.totalTimeoutMs > 0 ? options.totalTimeoutMs : deployment::GetInt(deployment::kHttpTotalTimeoutMs);
    const std::string agent = deployment::Get(deployment::kApplicationName);

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, connectMs);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, totalMs);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);
    // Never served from a cache on the way.
    curl_slist* headers = curl_slist_append(nullptr, "Cache-Control: no-cache");
    headers = curl_slist_append(headers, "Pragma: no-cache");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    std::string proxy;
    if (options.forceProxy) {
        proxy = EnvironmentProxy(url);
        if (!proxy.empty()) {
            curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
            curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
        }
    }
    if (!options.proxyUser.empty()) {
        curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, options.proxyUser.c_str());
        curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, options.proxyPassword.c_str());
    }

    const CURLcode rc = curl_easy_perform(curl);
    if (rc == CURLE_OK) {
        response.ok = true;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    } else {
        response.error = curl_easy_strerror(rc);
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return response;
}
