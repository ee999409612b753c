#pragma once

#include <chrono>
#include <map>

class Ccurl_transfer;
class Csocket_set;

// One libcurl multi handle, shared by every transfer of an engine (tracker
// announces and web seeds), so that they share its connection cache and its
// one set of sockets and timer. Driven by the loop: its transfers call
// pre_select and post_select; only the first post_select after a
// pre_select acts (the others return at once), so it does not matter which
// transfer or how many drive it. Engine thread only.
class Ccurl_multi {
public:
    Ccurl_multi();
    Ccurl_multi(const Ccurl_multi&) = delete;
    Ccurl_multi& operator=(const Ccurl_multi&) = delete;
    // Transfers still added are removed (they read as failed).
    ~Ccurl_multi();

    bool ready() const { return multi_ != nullptr; }
    void* handle() const { return multi_; }

    // Adds the sockets libcurl waits on; returns the highest handle added,
    // or -1.
    int pre_select(Csocket_set& read, Csocket_set& write, Csocket_set& error);
    // Moves every transfer on for the sockets the sets marked and a due
    // timer, once a cycle (after a pre_select).
    void post_select(const Csocket_set& read, const Csocket_set& write, const Csocket_set& error);
    // One step on a socket (CURL_SOCKET_TIMEOUT for the timer), then the
    // steps libcurl asks for at once; finished transfers are told.
    void act(int fd, int bits);
    // Runs libcurl's timer when it is due.
    void run_timer();
    // Milliseconds until libcurl's timer is due (0 when it is), -1 for none:
    // the loop's wait ends then.
    int wait_ms() const;
    // Transfers on this handle.
    size_t transfers() const { return transfers_; }

private:
    friend class Ccurl_transfer;
    bool add(Ccurl_transfer& t, void* easy);
    void remove(void* easy);
    static int on_socket(void* easy, int fd, int what, void* self, void* socket_data);
    static int on_timer(void* multi, long timeout_ms, void* self);
    void collect();

    void* multi_ = nullptr;
    std::map<int, int> sockets_; // fd -> CURL_POLL_* bits
    bool timer_set_ = false;
    std::chrono::steady_clock::time_point timer_;
    bool added_ = false; // pre_select ran since the last post_select
    size_t transfers_ = 0;
};
