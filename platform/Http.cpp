/*
 * Fetches a URL with libcurl on the calling thread. HttpGet fills a one-use easy handle from the
 * options, taking limits left at 0 from the deployment settings, and hands it to Perform, which
 * drives it through a multi handle so that it can ask about cancellation between waits. Received
 * data goes through AppendBody into the response body until the size limit stops it. The outcome
 * is then sorted into success, cancelled, too large or another libcurl error.
 */
#include "platform/Http.h"

#include <curl/curl.h>

#include <cstdlib>
#include <mutex>

#include "platform/DeploymentSettings.h"

namespace {
// curl_global_init has to run once before other libcurl use, even when several threads make their
// first fetch together.
std::once_flag g_curlInit;
constexpr long kCancelPollMs = 100;

struct BodySink {
    std::string* body;
    size_t limit;
    bool overflowed = false;
};

// The body never grows past the limit, so the subtraction cannot wrap below zero. With a limit of
// 10 and 8 bytes held, a chunk of 3 exceeds the 2 left and is refused whole.
size_t AppendBody(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<BodySink*>(user);
    const size_t n = size * count;
    if (n > sink->limit - sink->body->size()) {
        sink->overflowed = true;
        return 0;  // anything short of n ends the transfer
    }
    sink->body->append(data, n);
    return n;
}

// Runs the transfer in slices of at most kCancelPollMs, asking between
// them whether the caller gave up.
CURLcode Perform(CURL* curl, const std::function<bool()>& cancelled, bool& wasCancelled) {
    CURLM* multi = curl_multi_init();
    if (!multi) return CURLE_OUT_OF_MEMORY;
    CURLcode result = CURLE_OK;
    if (curl_multi_add_handle(multi, curl) != CURLM_OK) {
        curl_multi_cleanup(multi);
        return CURLE_FAILED_INIT;
    }
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            result = CURLE_RECV_ERROR;
            break;
        }
        if (running == 0) {
            int left = 0;
            // Stays an error unless libcurl reports the transfer as done, so a missing result is
            // not taken for success.
            result = CURLE_RECV_ERROR;
            while (CURLMsg* message = curl_multi_info_read(multi, &left))
                if (message->msg == CURLMSG_DONE) result = message->data.result;
            break;
        }
        if (cancelled && cancelled()) {
            wasCancelled = true;
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        // Returns early on network activity; the limit bounds how long a cancel request goes
        // unnoticed while the network is idle.
        if (curl_multi_poll(multi, nullptr, 0, kCancelPollMs, nullptr) != CURLM_OK) {
            result = CURLE_RECV_ERROR;
            break;
        }
    }
    curl_multi_remove_handle(multi, curl);
    curl_multi_cleanup(multi);
    return result;
}

// For an https URL the order is https_proxy, HTTPS_PROXY, all_proxy, ALL_PROXY. An empty variable
// is passed over, and without a match the result is empty.
std::string EnvironmentProxy(const std::string& url) {
    const bool https = url.rfind("https://", 0) == 0;
    for (const char* name : {https ? "https_proxy" : "http_proxy",
                             https ? "HTTPS_PROXY" : "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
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
    const long connectMs = options.connectTimeoutMs > 0
                               ? options.connectTimeoutMs
                               : deployment::GetInt(deployment::kHttpConnectTimeoutMs);
    const long totalMs = options.totalTimeoutMs > 0
                             ? options.totalTimeoutMs
                             : deployment::GetInt(deployment::kHttpTotalTimeoutMs);
    const std::string agent = deployment::Get(deployment::kApplicationName);
    const long long maxBody = options.maxBodyBytes > 0
                                  ? static_cast<long long>(options.maxBodyBytes)
                                  : deployment::GetInt(deployment::kHttpMaxBodyBytes);
    BodySink sink{&response.body, static_cast<size_t>(maxBody > 0 ? maxBody : 0)};

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    // Keeps libcurl from using signals for time-outs, which do not mix with several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, connectMs);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, totalMs);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    const std::string caFile = deployment::Get(deployment::kHttpsCaFile);
    if (!caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    // Lets libcurl refuse a declared length over the limit up front; AppendBody covers replies
    // that declare none. At 0 libcurl checks nothing, while AppendBody still refuses a non-empty
    // chunk.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(sink.limit));
    // A name lookup still running when the fetch is cancelled is left to end
    // by itself instead of being waited for.
    curl_easy_setopt(curl, CURLOPT_QUICK_EXIT, 1L);
    // Never served from a cache on the way.
    curl_slist* headers = curl_slist_append(nullptr, "Cache-Control: no-cache");
    headers = curl_slist_append(headers, "Pragma: no-cache");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    std::string proxy;
    if (options.forceProxy) {
        proxy = EnvironmentProxy(url);
        if (!proxy.empty()) {
            curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
            // An empty list overrides no_proxy from the environment, so no host bypasses the
            // proxy.
            curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
        }
    }
    if (!options.proxyUser.empty()) {
        curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, options.proxyUser.c_str());
        curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, options.proxyPassword.c_str());
    }

    bool cancelled = false;
    const CURLcode rc = Perform(curl, options.cancelled, cancelled);
    if (rc == CURLE_OK) {
        response.ok = true;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    } else if (cancelled) {
        response.body.clear();
        response.error = "cancelled";
    } else if (sink.overflowed || rc == CURLE_FILESIZE_EXCEEDED) {
        response.body.clear();
        response.error = "the reply is larger than " + std::to_string(sink.limit) + " bytes";
    } else {
        // Unlike the two cases above, this one keeps a partial body.
        response.error = curl_easy_strerror(rc);
    }
    // libcurl does not copy the header list, so it can be freed only after the transfer.
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return response;
}
