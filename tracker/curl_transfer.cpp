/*
 * Runs one HTTP or HTTPS transfer at a time through libcurl without blocking, inside a caller's
 * select loop. start sets up the handles and takes the first step; after that the caller repeats
 * pre_select, its own select and post_select until the status leaves ts_running. libcurl reports
 * the sockets and the timer it wants through callbacks, which store them for those two methods.
 * act drives libcurl, and collect turns its completion message into the final status and error
 * details.
 */
#include "tracker/curl_transfer.h"

#include <algorithm>
#include <cstring>

#include <curl/curl.h>

#include "foundation/socket_set.h"
#include "foundation/text.h"

namespace {

// One path shared by all transfers. start reads it, so a change affects only transfers started
// later; while it is empty, libcurl's own default stays in force.
std::string& ca_file() {
    static std::string path;
    return path;
}

// A static local runs the global initialisation once, on the first start. Its result is
// remembered, so after a failure later starts fail as well.
bool curl_ready() {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

// A long because curl_easy_setopt is variadic and reads a long for this option; an int would be
// passed wrongly.
constexpr long max_redirects = 5;

} // namespace

void Ccurl_transfer::set_ca_file(const std::string& path) {
    ca_file() = path;
}

Ccurl_transfer::~Ccurl_transfer() {
    release();
}

// The easy handle leaves the multi handle before either is cleaned up, and the lists are freed
// last because libcurl uses them without copying. Clearing the pointers makes a second call
// harmless.
void Ccurl_transfer::release() {
    CURLM* multi = static_cast<CURLM*>(multi_);
    CURL* easy = static_cast<CURL*>(easy_);
    if (multi && easy)
        curl_multi_remove_handle(multi, easy);
    if (easy)
        curl_easy_cleanup(easy);
    if (multi)
        curl_multi_cleanup(multi);
    curl_slist_free_all(static_cast<curl_slist*>(headers_));
    curl_slist_free_all(static_cast<curl_slist*>(resolve_));
    multi_ = easy_ = headers_ = resolve_ = nullptr;
    sockets_.clear();
    timer_set_ = false;
}

// Can be called again on the same object: whatever ran before is dropped first. The status is
// ts_failed from the outset, so each early return leaves it right.
bool Ccurl_transfer::start(const Coptions& o) {
    release();
    status_ = ts_failed;
    capacity_ = o.reply_capacity;
    header_bytes_ = 0;
    capped_ = false;
    header_ended_ = false;
    body_.clear();
    result_ = CURLE_FAILED_INIT;
    os_error_ = 0;
    http_status_ = 0;
    redirects_ = 0;
    error_.clear();
    effective_url_.clear();
    // Comes after release() because the old handle still pointed into this buffer. The zeros let
    // collect see whether libcurl wrote a message.
    error_buffer_.assign(CURL_ERROR_SIZE, '\0');
    if (!curl_ready())
        return false;
    CURLM* multi = curl_multi_init();
    CURL* easy = curl_easy_init();
    // Stored before the check, so that release() frees the one handle that was made when the other
    // could not be.
    multi_ = multi;
    easy_ = easy;
    if (!multi || !easy)
        return false;

    // libcurl keeps `this` for its callbacks, so the object must stay at the same address while
    // the handles exist.
    curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Ccurl_transfer::on_socket);
    curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Ccurl_transfer::on_timer);
    curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);

    curl_slist* headers = nullptr;
    for (const std::string& h : o.headers)
        headers = curl_slist_append(headers, h.c_str());
    // Kept in a member because the list must outlive this function; release() frees it.
    headers_ = headers;
    curl_slist* resolve = nullptr;
    if (!o.resolve.empty())
        resolve = curl_slist_append(nullptr, o.resolve.c_str());
    resolve_ = resolve;

    bool ok = curl_easy_setopt(easy, CURLOPT_URL, o.url.c_str()) == CURLE_OK;
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer_.data());
    // Keeps libcurl from using signals, which act on the whole process and do not mix well with
    // threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // Tracker traffic goes straight to the tracker, whatever proxy the
    // environment names.
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, max_redirects);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
    long families = o.family == AF_INET6  ? CURL_IPRESOLVE_V6
                    : o.family == AF_INET ? CURL_IPRESOLVE_V4
                                          : CURL_IPRESOLVE_WHATEVER;
    curl_easy_setopt(easy, CURLOPT_IPRESOLVE, families);
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    // Decodes gzip bodies; the request names it through the caller's header.
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    if (resolve)
        curl_easy_setopt(easy, CURLOPT_RESOLVE, resolve);
    // The "host!" prefix makes libcurl take the text as an address, not as an interface name.
    // `bind` is preferred when both are set.
    if (o.bind || o.bind_ipa) {
        std::string where = "host!" + (o.bind ? o.bind.address_text() : ipa_text(o.bind_ipa));
        curl_easy_setopt(easy, CURLOPT_INTERFACE, where.c_str()); // copied by libcurl
    }
    // At least 1, since 0 would mean libcurl's long default for connecting and no stall check at
    // all. The limit is on less than one byte per second for this long, not on the whole transfer,
    // so a slow but steady reply may go on.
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
    if (!ok || curl_multi_add_handle(multi, easy) != CURLM_OK) {
        error_ = "bad URL";
        return false;
    }
    // Must come before act: collect may already replace it with the final status, which a later
    // assignment would overwrite.
    status_ = ts_running;
    // The first step: libcurl has set its timer to now.
    act(CURL_SOCKET_TIMEOUT, 0);
    return status_ != ts_failed;
}

// `what` is the complete new interest in the socket, not an addition, so it replaces the stored
// value.
int Ccurl_transfer::on_socket(void*, int fd, int what, void* self, void*) {
    Ccurl_transfer& t = *static_cast<Ccurl_transfer*>(self);
    if (what == CURL_POLL_REMOVE)
        t.sockets_.erase(fd);
    else
        t.sockets_[fd] = what;
    return 0;
}

// A negative time cancels the timer and 0 means at once. The time is stored as a point on the
// steady clock, so changes of the system clock do not disturb it.
int Ccurl_transfer::on_timer(void*, long timeout_ms, void* self) {
    Ccurl_transfer& t = *static_cast<Ccurl_transfer*>(self);
    t.timer_set_ = timeout_ms >= 0;
    if (t.timer_set_)
        t.timer_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    return 0;
}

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
        t.header_bytes_ = 0;
        t.header_ended_ = false;
    }
    // An empty line, with or without the carriage return, ends the header. collect refuses an
    // otherwise successful reply in which none was seen.
    if ((bytes == 2 && data[0] == '\r' && data[1] == '\n') || (bytes == 1 && data[0] == '\n'))
        t.header_ended_ = true;
    if (!t.keep(bytes))
        return 0;
    t.header_bytes_ += bytes;
    return bytes;
}

size_t Ccurl_transfer::on_body(char* data, size_t size, size_t count, void* self) {
    Ccurl_transfer& t = *static_cast<Ccurl_transfer*>(self);
    size_t bytes = size * count;
    if (!t.keep(bytes)) {
        // With a capacity of 100, 90 received and 30 arriving, 10 bytes are kept and 10 returned;
        // the short count stops libcurl with CURLE_WRITE_ERROR, which collect accepts because
        // capped_ is set. The min keeps the unsigned subtraction from wrapping.
        size_t room = t.capacity_ - std::min(t.capacity_, t.received());
        t.body_.append(data, room);
        return room;
    }
    t.body_.append(data, bytes);
    return bytes;
}

// Still answers after the transfer has ended, because the easy handle is kept until release().
bool Ccurl_transfer::request_sent() const {
    long size = 0;
    if (easy_)
        curl_easy_getinfo(static_cast<CURL*>(easy_), CURLINFO_REQUEST_SIZE, &size);
    return size > 0;
}

// Returns the highest descriptor added, or -1 when there is none. The timer is not reported, so
// the caller has to wake and call post_select now and then even if no socket is ready.
int Ccurl_transfer::pre_select(Csocket_set& read, Csocket_set& write, Csocket_set& error) {
    int highest = -1;
    if (status_ != ts_running)
        return highest;
    for (const auto& [fd, what] : sockets_) {
        if (what & CURL_POLL_IN)
            read.add(fd);
        if (what & CURL_POLL_OUT)
            write.add(fd);
        error.add(fd);
        highest = std::max(highest, fd);
    }
    return highest;
}

void Ccurl_transfer::post_select(const Csocket_set& read, const Csocket_set& write,
                                 const Csocket_set& error) {
    if (status_ != ts_running)
        return;
    // A copy: libcurl changes the sockets it waits on while it acts.
    std::vector<std::pair<int, int>> ready;
    for (const auto& [fd, what] : sockets_) {
        int bits = 0;
        if ((what & CURL_POLL_IN) && read.has(fd))
            bits |= CURL_CSELECT_IN;
        if ((what & CURL_POLL_OUT) && write.has(fd))
            bits |= CURL_CSELECT_OUT;
        if (error.has(fd))
            bits |= CURL_CSELECT_ERR;
        if (bits)
            ready.emplace_back(fd, bits);
    }
    for (const auto& [fd, bits] : ready) {
        // An earlier act may have finished the transfer, after which the remaining sockets no
        // longer belong to it.
        if (status_ != ts_running)
            return;
        act(fd, bits);
    }
    if (status_ == ts_running && timer_set_ && std::chrono::steady_clock::now() >= timer_)
        act(CURL_SOCKET_TIMEOUT, 0);
}

void Ccurl_transfer::act(int fd, int bits) {
    // Cleared before the call, because libcurl may set a new timer during it through on_timer;
    // clearing afterwards would lose that one.
    if (fd == CURL_SOCKET_TIMEOUT)
        timer_set_ = false;
    int running = 0;
    curl_multi_socket_action(static_cast<CURLM*>(multi_), fd, bits, &running);
    collect();
    // libcurl asks for the clock again at once between some steps; the loop
    // may not wake for a while, so those steps run now (a few, not for ever).
    for (int i = 0;
         i < 8 && status_ == ts_running && timer_set_ && std::chrono::steady_clock::now() >= timer_;
         i++) {
        timer_set_ = false;
        curl_multi_socket_action(static_cast<CURLM*>(multi_), CURL_SOCKET_TIMEOUT, 0, &running);
        collect();
    }
}

void Ccurl_transfer::collect() {
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(static_cast<CURLM*>(multi_), &left)) {
        if (m->msg != CURLMSG_DONE)
            continue;
        // Copied out of the message, as are the results below: the message is no longer valid once
        // the handle has been removed.
        CURL* easy = m->easy_handle;
        result_ = m->data.result;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &http_status_);
        curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_error_);
        curl_easy_getinfo(easy, CURLINFO_REDIRECT_COUNT, &redirects_);
        char* url = nullptr;
        if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url)
            effective_url_ = url;
        // Falls back to libcurl's general text for the code, which exists for success too. A
        // non-empty error_ therefore does not mean failure; the status does.
        error_ = error_buffer_.data();
        if (error_.empty())
            error_ = curl_easy_strerror(m->data.result);
        // A reply that ends inside its header is no reply.
        if (result_ == CURLE_OK && !header_ended_)
            result_ = CURLE_WEIRD_SERVER_REPLY;
        // A reply cut at the capacity is read as far as it came.
        bool done = result_ == CURLE_OK || (capped_ && result_ == CURLE_WRITE_ERROR);
        status_ = done ? ts_done : ts_failed;
        // Only detached, not freed, so request_sent can still query the handle.
        curl_multi_remove_handle(static_cast<CURLM*>(multi_), easy);
        sockets_.clear();
        timer_set_ = false;
    }
}

// Sorts the libcurl result into broad kinds. It is meaningful only after ts_failed: success and a
// reply cut at the capacity would both come out as tf_other.
Ccurl_transfer::t_failure Ccurl_transfer::failure() const {
    switch (result_) {
    case CURLE_COULDNT_CONNECT:
        return tf_connect;
    // Covers the connect timeout as well as a stalled transfer, so a host that never answers is
    // tf_stall, while a refused connection is tf_connect.
    case CURLE_OPERATION_TIMEDOUT:
        return tf_stall;
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
        return tf_receive;
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
        return tf_reply;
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
