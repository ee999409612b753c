/*
 * Downloads a URL into a string with one blocking libcurl transfer. libcurl hands each piece to
 * `take`, which appends it or stops the transfer at the limit; `fetch_url` then turns the outcome
 * into a message. After a failure `body` may hold a part of the file.
 */
#include "rpc/fetch_url.h"

#include <curl/curl.h>

namespace {

struct Csink {
    std::string* body;
    size_t limit;
    bool too_large = false;
};

size_t take(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Csink*>(user);
    size_t n = size * count;
    // Tested before appending, so `body` never exceeds the limit; exactly `limit` bytes still
    // pass.
    if (sink->body->size() + n > sink->limit) {
        sink->too_large = true;
        return 0; // ends the transfer
    }
    sink->body->append(data, n);
    return n;
}

} // namespace

std::string fetch_url(const std::string& url, size_t limit, std::string& body) {
    body.clear();
    CURL* curl = curl_easy_init();
    if (!curl)
        return "cannot start a transfer";
    Csink sink{&body, limit};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS, CURLPROTO_HTTP | CURLPROTO_HTTPS);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS, CURLPROTO_HTTP | CURLPROTO_HTTPS);
#endif
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    // Keeps libcurl from using signals for timeouts, which would disturb a program with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, take);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    // HTTP statuses from 400 up become errors instead of delivering the error page as the body.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    CURLcode code = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    // Tested first, because the stopped transfer also sets `code`, to a less helpful write error.
    if (sink.too_large)
        return "the file at the URL is larger than " + std::to_string(limit) + " bytes";
    if (code != CURLE_OK)
        return std::string("cannot fetch the URL: ") + curl_easy_strerror(code);
    return {};
}
