#pragma once

#include <curl/curl.h>

#include <memory>

namespace kestrune {

// Initialises libcurl for the whole process. Safe to call from any thread and
// any number of times; only the first call does the work. The transport calls
// it before every handle it makes, and main() calls it once at start-up so
// the work happens before any thread runs.
void curl_global_start();

struct CurlEasyCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
// An owned easy handle: one per request or connection, never shared.
using CurlEasy = std::unique_ptr<CURL, CurlEasyCleanup>;

// A new easy handle with the settings every transfer of the desk shares, or
// an empty owner when libcurl cannot make one.
CurlEasy make_curl_easy();

struct CurlSlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistFree>;

}  // namespace kestrune
