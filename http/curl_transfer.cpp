/*
 * Runs one HTTP or HTTPS request through libcurl, on a Ccurl_multi the caller shares or on one of
 * its own. start() builds a fresh easy handle from the options and takes the first step; after
 * that the loop's pre_select and post_select drive the multi, which calls finished() when libcurl
 * reports the end. In between, libcurl hands the reply to on_header and on_body, which keep it up
 * to a capacity or pass the body to a sink. finished() copies the outcome out of the easy handle,
 * and failure() sorts its code into a few kinds.
 */
#include "http/curl_transfer.h"

#include <algorithm>
#include <cstring>

#include <curl/curl.h>

#include "foundation/socket_set.h"
#include "foundation/text.h"
#include "http/curl_multi.h"

namespace {

// One path for all transfers, read in start(): a change reaches later starts only, and while it is
// empty libcurl keeps its default CA store.
std::string& ca_file() {
    static std::string path;
    return path;
}

constexpr long max_redirects = 5;

} // namespace

// A sink's body() returns this to pause; libcurl holds the chunk and delivers it again after
// resume().
const size_t Ccurl_transfer::pause = CURL_WRITEFUNC_PAUSE;

void Ccurl_transfer::set_ca_file(const std::string& path) {
    ca_file() = path;
}

Ccurl_transfer::Ccurl_transfer() = default;

Ccurl_transfer::~Ccurl_transfer() {
    release();
}

// The handle leaves the multi before it is cleaned up, and the lists go last because libcurl uses
// them without copying. The null pointers at the end let start() and the destructor both call
// this.
void Ccurl_transfer::release() {
    CURL* easy = static_cast<CURL*>(easy_);
    if (multi_ && easy && added_)
        multi_->remove(easy);
    added_ = false;
    if (easy)
        curl_easy_cleanup(easy);
    curl_slist_free_all(static_cast<curl_slist*>(headers_));
    curl_slist_free_all(static_cast<curl_slist*>(resolve_));
    easy_ = headers_ = resolve_ = nullptr;
}

bool Ccurl_transfer::start(const Coptions& o) {
    release();
    // Failed until the handle is added, so every early return below reads as a failure.
    status_ = ts_failed;
    started_ = false;
    capacity_ = o.reply_capacity;
    header_bytes_ = 0;
    capped_ = false;
    header_ended_ = false;
    body_.clear();
    header_.clear();
    redirect_url_.clear();
    sink_ = o.sink;
    result_ = CURLE_FAILED_INIT;
    os_error_ = 0;
    http_status_ = 0;
    redirects_ = 0;
    error_.clear();
    effective_url_.clear();
    // libcurl writes into this buffer for as long as the handle lives, so it must not be resized
    // before the next release(). The zeros make an unwritten buffer read as empty text.
    error_buffer_.assign(CURL_ERROR_SIZE, '\0');
    multi_ = o.multi;
    if (!multi_) {
        // Made once and kept over later starts, so its connection cache lasts too.
        if (!own_multi_)
            own_multi_ = std::make_unique<Ccurl_multi>();
        multi_ = own_multi_.get();
    }
    CURL* easy = multi_->ready() ? curl_easy_init() : nullptr;
    easy_ = easy;
    if (!easy)
        return false;

    curl_slist* headers = nullptr;
    for (const std::string& h : o.headers)
        headers = curl_slist_append(headers, h.c_str());
    headers_ = headers;
    curl_slist* resolve = nullptr;
    if (!o.resolve.empty())
        resolve = curl_slist_append(nullptr, o.resolve.c_str());
    resolve_ = resolve;

    bool ok = curl_easy_setopt(easy, CURLOPT_URL, o.url.c_str()) == CURLE_OK;
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer_.data());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // Tracker traffic goes straight to the tracker, whatever proxy the
    // environment names.
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, o.follow_redirects ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, max_redirects);
    curl_easy_setopt(
        easy, CURLOPT_HTTP_VERSION,
        static_cast<long>(o.keep_alive ? CURL_HTTP_VERSION_1_1 : CURL_HTTP_VERSION_1_0));
    long families = o.family == AF_INET6  ? CURL_IPRESOLVE_V6
                    : o.family == AF_INET ? CURL_IPRESOLVE_V4
                                          : CURL_IPRESOLVE_WHATEVER;
    curl_easy_setopt(easy, CURLOPT_IPRESOLVE, families);
    // Closes the connection after the reply instead of leaving it in the multi's cache.
    if (!o.keep_alive)
        curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    // Decodes gzip bodies; the request names it through the caller's header.
    if (o.gzip)
        curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip");
    if (!o.range.empty())
        curl_easy_setopt(easy, CURLOPT_RANGE, o.range.c_str()); // copied by libcurl
    // Zero keeps libcurl's own size; a read_size of 100 becomes 1024.
    if (o.read_size > 0)
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE,
                         std::clamp<long>(o.read_size, 1024, CURL_MAX_READ_SIZE));
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    if (resolve)
        curl_easy_setopt(easy, CURLOPT_RESOLVE, resolve);
    if (o.bind || o.bind_ipa) {
        // The "host!" prefix makes libcurl take the text as an address, not as an interface name.
        // bind wins over bind_ipa.
        std::string where = "host!" + (o.bind ? o.bind.address_text() : ipa_text(o.bind_ipa));
        curl_easy_setopt(easy, CURLOPT_INTERFACE, where.c_str()); // copied by libcurl
    }
    // At least 1, since libcurl reads 0 as its default connect timeout and as no low-speed check.
    // There is no limit on the total time: only a slow connect or too little data for this long
    // ends the transfer.
    long stall = std::max(1, o.stall_seconds);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, stall);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, stall);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca_file().empty())
        curl_easy_setopt(easy, CURLOPT_CAINFO, ca_file().c_str());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Ccurl_transfer::on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Ccurl_transfer::on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    if (!ok || !multi_->add(*this, easy)) {
        error_ = "bad URL";
        return false;
    }
    // Set before act(), which may run finished() at once; setting these afterwards would overwrite
    // its result.
    added_ = true;
    started_ = true;
    status_ = ts_running;
    // The first step: libcurl has set its timer to now.
    multi_->act(CURL_SOCKET_TIMEOUT, 0);
    return status_ != ts_failed;
}

// libcurl may deliver the held data before curl_easy_pause returns, so the sink must be ready for
// body() during this call.
void Ccurl_transfer::resume() {
    if (status_ == ts_running && easy_)
        curl_easy_pause(static_cast<CURL*>(easy_), CURLPAUSE_CONT);
}

// Asks the live handle, so a sink can learn the status while the body still arrives; http_status_
// is filled only at the end.
long Ccurl_transfer::current_status() const {
    long code = 0;
    if (easy_)
        curl_easy_getinfo(static_cast<CURL*>(easy_), CURLINFO_RESPONSE_CODE, &code);
    return code;
}

// With a capacity of 1000 and 900 received, 100 more bytes fit and 101 do not. capped_ lets
// finished() tell this stop from other write errors.
bool Ccurl_transfer::keep(size_t bytes) {
    // Only what fits is kept; a short count tells libcurl to stop.
    if (received() + bytes <= capacity_)
        return true;
    capped_ = true;
    return false;
}

size_t Ccurl_transfer::on_header(char* data, size_t size, size_t count, void* self) {
    Ccurl_transfer& t = *static_cast<Ccurl_transfer*>(self);
    size_t bytes = size * count;
    // Each reply of a redirect chain starts with its status line; only the
    // last one's header counts.
    if (bytes >= 5 && std::memcmp(data, "HTTP/", 5) == 0) {
        // Dropping the count as well keeps earlier replies from using up the capacity.
        t.header_bytes_ = 0;
        t.header_ended_ = false;
        t.header_.clear();
    }
    if ((bytes == 2 && data[0] == '\r' && data[1] == '\n') || (bytes == 1 && data[0] == '\n'))
        t.header_ended_ = true;
    if (!t.keep(bytes))
        return 0;
    t.header_bytes_ += bytes;
    t.header_.append(data, bytes);
    return bytes;
}

size_t Ccurl_transfer::on_body(char* data, size_t size, size_t count, void* self) {
    Ccurl_transfer& t = *static_cast<Ccurl_transfer*>(self);
    size_t bytes = size * count;
    // A sink gets the body without the capacity check, and its return value goes straight to
    // libcurl.
    if (t.sink_)
        return t.sink_->body(data, bytes);
    if (!t.keep(bytes)) {
        // With 900 of 1000 bytes received, a chunk of 300 gives room 100; returning 100 makes
        // libcurl stop with CURLE_WRITE_ERROR. The min keeps the unsigned subtraction from
        // wrapping.
        size_t room = t.capacity_ - std::min(t.capacity_, t.received());
        t.body_.append(data, room);
        return room;
    }
    t.body_.append(data, bytes);
    return bytes;
}

// Tells a failure before any request went out from a later one; it can be asked until release()
// drops the handle.
bool Ccurl_transfer::request_sent() const {
    long size = 0;
    if (easy_)
        curl_easy_getinfo(static_cast<CURL*>(easy_), CURLINFO_REQUEST_SIZE, &size);
    return size > 0;
}

int Ccurl_transfer::pre_select(Csocket_set& read, Csocket_set& write, Csocket_set& error) {
    if (status_ != ts_running)
        return -1;
    return multi_->pre_select(read, write, error);
}

void Ccurl_transfer::post_select(const Csocket_set& read, const Csocket_set& write,
                                 const Csocket_set& error) {
    if (status_ == ts_running)
        multi_->post_select(read, write, error);
}

// Called from the multi's collect(), which has already removed the handle, so added_ is cleared to
// keep release() from removing it again. The handle itself stays alive for the queries below.
void Ccurl_transfer::finished(int code) {
    CURL* easy = static_cast<CURL*>(easy_);
    added_ = false;
    result_ = code;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &http_status_);
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_error_);
    curl_easy_getinfo(easy, CURLINFO_REDIRECT_COUNT, &redirects_);
    char* url = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url)
        effective_url_ = url;
    url = nullptr;
    // libcurl names this URL when it did not follow a redirect, as with follow_redirects off.
    if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &url) == CURLE_OK && url)
        redirect_url_ = url;
    error_ = error_buffer_.data();
    // error_ therefore holds text even after a success; status_ tells the outcome.
    if (error_.empty())
        error_ = curl_easy_strerror(static_cast<CURLcode>(code));
    // A reply that ends inside its header is no reply.
    if (result_ == CURLE_OK && !header_ended_)
        result_ = CURLE_WEIRD_SERVER_REPLY;
    // A reply cut at the capacity is read as far as it came.
    bool done = result_ == CURLE_OK || (capped_ && result_ == CURLE_WRITE_ERROR);
    status_ = done ? ts_done : ts_failed;
}

Ccurl_transfer::t_failure Ccurl_transfer::failure() const {
    switch (result_) {
    case CURLE_COULDNT_CONNECT:
        return tf_connect;
    // Covers both the connect timeout and the low-speed limit set in start().
    case CURLE_OPERATION_TIMEDOUT:
        return tf_stall;
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
        return tf_receive;
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
        return tf_reply;
    // A 302 to another scheme has http_status_ 302, so it gives tf_other.
    case CURLE_UNSUPPORTED_PROTOCOL:
        // No status line (HTTP/0.9), or a redirect to another scheme.
        return http_status_ == 0 && redirects_ == 0 ? tf_reply : tf_other;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_CRL_BADFILE:
        return tf_tls;
    default:
        return tf_other;
    }
}
