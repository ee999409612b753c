#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <sys/socket.h>

#include "foundation/net_address.h"

class Ccurl_multi;
class Csocket_set;

// One HTTP or HTTPS GET through libcurl's multi-socket interface, driven by
// the loop's pre_select / post_select: libcurl names the sockets it waits on
// and when it next wants the clock. Transfers share the engine's multi handle
// (Ccurl_multi) when given one, else each has its own. With the address given (resolve) nothing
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

    // Where a streamed body goes. `body` returns how many bytes it took:
    // all of them, `pause` to have the same bytes again after resume(), or
    // anything else to end the transfer (a failure).
    class Csink {
    public:
        virtual ~Csink() = default;
        virtual size_t body(const char* data, size_t size) = 0;
    };
    static const size_t pause;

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
        // The multi handle to run on; null for one of the transfer's own.
        Ccurl_multi* multi = nullptr;
        // HTTP/1.1, the connection kept for the next request to the server
        // (else HTTP/1.0 and closed).
        bool keep_alive = false;
        bool follow_redirects = true;
        bool gzip = true;  // offer gzip and decode it
        std::string range; // "first-last" bytes, empty for the whole body
        // Takes the body as it comes instead of keeping it (reply_capacity
        // then bounds the header alone).
        Csink* sink = nullptr;
        // Most bytes libcurl reads at once (and hands a sink), 0 for its
        // default.
        long read_size = 0;
    };

    Ccurl_transfer();
    Ccurl_transfer(const Ccurl_transfer&) = delete;
    Ccurl_transfer& operator=(const Ccurl_transfer&) = delete;
    ~Ccurl_transfer(); // cancels a transfer in progress

    // Starts the transfer; false (and status failed) when libcurl refuses it.
    bool start(const Coptions& options);
    // Receives again after a sink paused the body; the held bytes come
    // on the next step of the multi handle.
    void resume();

    // Adds the transfer's sockets; returns the highest handle added, or -1.
    int pre_select(Csocket_set& read, Csocket_set& write, Csocket_set& error);
    // Moves the transfer on for the sockets the sets marked and a due timer.
    void post_select(const Csocket_set& read, const Csocket_set& write, const Csocket_set& error);

    t_status status() const { return status_; }
    // The transfer got going (start's false may still mean it failed at its
    // first step, on what came at once).
    bool started() const { return started_; }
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
    // The last reply's header lines as they came, from its status line on.
    const std::string& header() const { return header_; }
    // The status of the reply being received (0 until its status line).
    long current_status() const;
    // Where the last reply redirects to, if it does (redirects not followed).
    const std::string& redirect_url() const { return redirect_url_; }
    const std::string& effective_url() const { return effective_url_; }
    long redirects() const { return redirects_; }

    // Certificates of this file are trusted instead of the system store's.
    // For tests with a certificate authority of their own; peers are checked
    // all the same. Empty for the system store.
    static void set_ca_file(const std::string& path);

private:
    friend class Ccurl_multi;
    static size_t on_header(char* data, size_t size, size_t count, void* self);
    static size_t on_body(char* data, size_t size, size_t count, void* self);
    // The multi handle says the transfer ended with this CURLcode.
    void finished(int result);
    bool keep(size_t bytes);
    void release();

    std::unique_ptr<Ccurl_multi> own_multi_;
    Ccurl_multi* multi_ = nullptr;
    void* easy_ = nullptr;
    void* headers_ = nullptr;
    void* resolve_ = nullptr;
    bool added_ = false; // the easy handle is on multi_
    bool started_ = false;
    Csink* sink_ = nullptr;
    std::string header_;
    std::string redirect_url_;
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
