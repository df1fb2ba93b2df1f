#include "foundation/net/curl_global.h"

#include <mutex>

namespace kestrune {

namespace {
constexpr const char* kUserAgent = "KestruneVaxel/1.0";
}

void curl_global_start() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CurlEasy make_curl_easy() {
    curl_global_start();
    CurlEasy easy(curl_easy_init());
    if (!easy) return easy;
    CURL* h = easy.get();
    curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
    // Signals for name-resolution timeouts are not thread-safe; every thread
    // of the desk may be inside a transfer.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // Certificate and host name checks stay on for every transfer.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    return easy;
}

}  // namespace kestrune
