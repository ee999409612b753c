#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <sys/socket.h>

#include "foundation/net_address.h"

class Csocket_set;

// One HTTP or HTTPS GET through libcurl's multi-socket interface, driven by
// the loop's pre_select / post_select: libcurl names the sockets it waits on
// and when it next wants the clock. With the address given (resolve) nothing
// runs on a thread; only a host name libcurl meets itself (a redirect's) goes
// to its own resolver, a thread in Debian's build.
// Certificates are checked against the system store; redirects are followed
// a few times, to http and https only. Engine thread only.
class Ccurl_transfer {
public:
    enum t_status { ts_running, ts_done, ts_failed };
    // What a failed transfer ran into.
    enum t_failure {
        tf_connect, // the connect failed (os_error says why)
        tf_stall,   // nothing moved for stall_seconds
        tf_receive, // the connection broke (os_error says why)
        tf_reply,   // no reply, or not HTTP
        tf_tls,     // the TLS handshake or the certificate check failed
        tf_other,   // anything else, a refused redirect say
    };

    struct Coptions {
        std::string url;
        std::vector<std::string> headers; // "name: value"; "name:" drops libcurl's own
        // Where the URL's host connects to ("host:port:address[,address]",
        // IPv6 addresses in brackets), from a lookup of our own, tried in
        // that order; empty to let libcurl look the name up.
        std::string resolve;
        uint32_t bind_ipa = 0; // network order, 0 for any
        Cnet_address bind;     // either family, in place of bind_ipa when set
        // The families connected over: AF_INET, AF_INET6 or AF_UNSPEC for both.
        int family = AF_INET;
        size_t reply_capacity = 0; // header and body bytes kept; the rest ends the transfer
        int stall_seconds = 60;    // less than a byte a second this long fails
    };

    Ccurl_transfer() = default;
    Ccurl_transfer(const Ccurl_transfer&) = delete;
    Ccurl_transfer& operator=(const Ccurl_transfer&) = delete;
    ~Ccurl_transfer(); // cancels a transfer in progress

    // Starts the transfer; false (and status failed) when libcurl refuses it.
    bool start(const Coptions& options);

    // Adds the transfer's sockets; returns the highest handle added, or -1.
    int pre_select(Csocket_set& read, Csocket_set& write, Csocket_set& error);
    // Moves the transfer on for the sockets the sets marked and a due timer.
    void post_select(const Csocket_set& read, const Csocket_set& write, const Csocket_set& error);

    t_status status() const { return status_; }
    // Once the request went out.
    bool request_sent() const;
    // Header and body bytes received so far (the body after decoding).
    size_t received() const { return header_bytes_ + body_.size(); }

    // Once done or failed.
    int result() const { return result_; } // a CURLcode
    t_failure failure() const;
    long os_error() const { return os_error_; }         // errno of a failed connect or recv
    const std::string& error() const { return error_; } // libcurl's reason
    long http_status() const { return http_status_; }
    // The reply was cut at reply_capacity (status done).
    bool capped() const { return capped_; }
    const std::string& body() const { return body_; }
    size_t header_bytes() const { return header_bytes_; }
    const std::string& effective_url() const { return effective_url_; }
    long redirects() const { return redirects_; }

    // Certificates of this file are trusted instead of the system store's.
    // For tests with a certificate authority of their own; peers are checked
    // all the same. Empty for the system store.
    static void set_ca_file(const std::string& path);

private:
    static int on_socket(void* easy, int fd, int what, void* self, void* socket_data);
    static int on_timer(void* multi, long timeout_ms, void* self);
    static size_t on_header(char* data, size_t size, size_t count, void* self);
    static size_t on_body(char* data, size_t size, size_t count, void* self);
    void act(int fd, int bits);
    void collect();
    bool keep(size_t bytes);
    void release();

    void* multi_ = nullptr;
    void* easy_ = nullptr;
    void* headers_ = nullptr;
    void* resolve_ = nullptr;
    std::map<int, int> sockets_; // fd -> CURL_POLL_* bits
    bool timer_set_ = false;
    std::chrono::steady_clock::time_point timer_;
    t_status status_ = ts_failed;
    size_t capacity_ = 0;
    size_t header_bytes_ = 0;
    bool capped_ = false;
    bool header_ended_ = false; // the last reply's header reached its empty line
    std::string body_;
    int result_ = 0;
    long os_error_ = 0;
    long http_status_ = 0;
    long redirects_ = 0;
    std::string error_;
    std::string effective_url_;
    std::vector<char> error_buffer_;
};
