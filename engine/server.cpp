#include "engine/server.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "engine/listeners.h"
#include "engine/state_file.h"
#include "foundation/socket.h"
#include "tracker/accounts_protection.h"

namespace {

// Connections accepted on the peer port whose handshake has not come yet.
constexpr size_t max_handshake_links = 128;
// How long accepting peers waits once the descriptor limit was met.
constexpr auto peer_accept_pause = std::chrono::seconds(1);

Calert server_alert(int level, std::string message) {
    return Calert(now_seconds(), level, std::move(message), "Server");
}

} // namespace

Cserver::Cserver() : upload_budget_time_(monotonic_seconds()) {
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    udp_tracker_ = make_udp_tracker();
    if (pipe2(wake_, O_NONBLOCK | O_CLOEXEC) != 0)
        wake_[0] = wake_[1] = -1;
}

Cserver::~Cserver() {
    // Links and torrents first, while the accounts and settings they may
    // reach are still there.
    handshake_links_.clear();
    admin_links_.clear();
    torrents_.clear();
    for (int fd : wake_) {
        if (fd >= 0)
            ::close(fd);
    }
}

void Cserver::stop() {
    stop_requested_ = true;
    running_ = false;
    wake();
}

// Called between two cycles without the lock: a thread waiting for it (the
// front end, a test) gets it first. The std::mutex handoff is not fair, and a
// loop with a zero timeout would otherwise take the lock back before a waiter
// wakes up. Bounded, in case the waiter is slow to be scheduled.
void Cserver::let_waiters_in() {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(5);
    while (lock_waiters_.load() > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
}

void Cserver::wake() {
    if (wake_[1] >= 0) {
        char c = 0;
        [[maybe_unused]] ssize_t r = ::write(wake_[1], &c, 1);
    }
}

namespace {

// Every file of every torrent stays open and every peer takes a socket, so the
// soft limit on descriptors (often 1024) is lifted to the hard one.
void lift_descriptor_limit() {
    rlimit l{};
    if (getrlimit(RLIMIT_NOFILE, &l) == 0 && l.rlim_cur < l.rlim_max) {
        l.rlim_cur = l.rlim_max;
        setrlimit(RLIMIT_NOFILE, &l);
    }
}

} // namespace

int Cserver::run() {
    engine_thread_ = std::this_thread::get_id();
    lift_descriptor_limit();
    Clisteners l;
    int r = start(l);
    if (r) {
        l.close();
        engine_thread_ = std::thread::id();
        ended_ = true;
        return r;
    }
    // A stop that came while the engine was starting ends it at once; one
    // that comes between the store and the test below still clears it, since
    // stop() sets its flag before it clears `running`.
    running_ = true;
    if (stop_requested_)
        running_ = false;
    {
        std::lock_guard<Cserver> g(*this);
        timers_.at(monotonic_now(), [this] { choke_step(); });
    }
    while (running_)
        cycle(l);
    shutdown(l);
    // A thread made later may get the same id.
    engine_thread_ = std::thread::id();
    ended_ = true;
    return 0;
}

int Cserver::start(Clisteners& l) {
    bound_admin_port_ = admin_port_.load();
    bound_peer_port_ = peer_port_.load();
    bound_tracker_port_ = tracker_port_.load();
    if (l.open()) {
        alert(server_alert(0, "socket failed: " + error_name(Csocket::last_error())));
        return 1;
    }
    // A listener that could not be bound does not listen: the system would
    // otherwise bind it to any address at a port of its choosing, which is
    // not what the user set (an interface that is down, say).
    int admin_bound = Clisteners::bind_moving(l.admin, loopback_ipa(), bound_admin_port_);
    int admin_error = Csocket::last_error();
    int peer_bound = Clisteners::bind_moving(l.peer, bind_ipa_, bound_peer_port_);
    int peer_error = Csocket::last_error();
    Clisteners::bind_moving(l.tracker, bind_ipa_, bound_tracker_port_);
    int listen_error = 0;
    if (peer_bound != 0)
        listen_error = peer_error;
    else if (l.peer.listen() != 0)
        listen_error = Csocket::last_error();
    else if (admin_bound != 0)
        listen_error = admin_error;
    else if (l.admin.listen() != 0)
        listen_error = Csocket::last_error();
    if (listen_error) {
        alert(server_alert(0, "listen failed: " + error_name(listen_error)));
        return 1;
    }
    remove_stale_temporaries(dir_);
    load_state();
    {
        std::lock_guard<Cserver> g(*this);
        tracker_accounts_.load(trackers_path(), key_path());
    }
    save_state(true);
    return 0;
}

std::string Cserver::key_path() const {
    return accounts_key_path_.empty() ? default_account_key_path() : accounts_key_path_;
}

void Cserver::cycle(Clisteners& l) {
    lock();
    // Ports changed since the last cycle move their listener, each on its
    // own; one that cannot move yet keeps the old listener and is tried again
    // next cycle. A setting of 0 means any port: the bound one does.
    // Each setting is read once: the front end may change it meanwhile, and
    // the bound port must name the port the new listener is on.
    if (int port = admin_port_; port != bound_admin_port_ && port != 0) {
        Csocket s = Clisteners::make(SOCK_STREAM, loopback_ipa(), port);
        if (s >= 0) {
            l.admin = s;
            bound_admin_port_ = port;
        }
    }
    if (int port = peer_port_; port != bound_peer_port_ && port != 0) {
        Csocket s = Clisteners::make(SOCK_STREAM, bind_ipa_, port);
        if (s >= 0) {
            l.peer = s;
            bound_peer_port_ = port;
        }
    }
    if (int port = tracker_port_; port != bound_tracker_port_ && port != 0) {
        Csocket s = Clisteners::make(SOCK_DGRAM, bind_ipa_, port);
        if (s >= 0) {
            l.tracker = s;
            bound_tracker_port_ = port;
        }
    }

    upload_quota_step();

    // The first torrent still checking gets a bounded share of its check;
    // while one does, the wait does not sleep.
    bool checking = false;
    for (auto& t : torrents_) {
        if (t->check_round()) {
            checking = true;
            break;
        }
    }
    int timeout_ms = checking ? 0 : 1000;

    read_set_.clear();
    write_set_.clear();
    error_set_.clear();
    // The loop's own handles go in first, so that no number of links can
    // crowd them out.
    auto now = monotonic_now();
    bool paused = now < peer_accept_pause_;
    timeout_ms = timers_.wait_ms(now, timeout_ms);
    // Peers are taken only while the admin listener's spare descriptor is
    // held: at the descriptor limit the admin port is served first.
    if (!paused && l.hold_spare() && accepting_peers())
        add_own(read_set_, l.peer);
    add_own(read_set_, l.admin);
    add_own(read_set_, l.tracker);
    add_own(read_set_, wake_[0]);
    for (auto& a : admin_links_)
        a->pre_select(read_set_, write_set_, error_set_);
    bool checked = false;
    for (auto& t : torrents_) {
        if (!checked)
            checked = t->check_round();
        t->pre_select(read_set_, write_set_, error_set_);
    }
    for (auto& h : handshake_links_)
        h->pre_select(read_set_, write_set_, error_set_);
    unlock();

    if (wait_sets(read_set_, write_set_, error_set_, timeout_ms) < 0) {
        alert(server_alert(3, "select failed: " + error_name(errno)));
        running_ = false;
        return;
    }

    let_waiters_in();
    lock();
    if (read_set_.has(wake_[0])) {
        char drain[64];
        while (::read(wake_[0], drain, sizeof drain) > 0) {
        }
    }
    if (read_set_.has(l.peer))
        accept_peers(l);
    if (read_set_.has(l.admin))
        accept_admins(l);
    if (read_set_.has(l.tracker))
        serve_udp_tracker(l.tracker);
    for (auto i = admin_links_.begin(); i != admin_links_.end();) {
        (*i)->post_select(read_set_, write_set_, error_set_);
        i = (*i)->closed() ? admin_links_.erase(i) : std::next(i);
    }
    for (auto i = handshake_links_.begin(); i != handshake_links_.end();) {
        (*i)->post_select(read_set_, write_set_, error_set_);
        i = (*i)->closed() ? handshake_links_.erase(i) : std::next(i);
    }
    for (auto& t : torrents_)
        t->post_select(read_set_, write_set_, error_set_);
    timers_.run_due(monotonic_now());
    unlock();
}

namespace {

// Accepts one connection: the socket, or -1 with errno set. The new socket is
// switched to non-blocking mode; `nonblocking` tells whether that worked.
int accept_one(const Csocket& listener, sockaddr_in& remote, bool& nonblocking) {
    socklen_t size = sizeof remote;
    int h = ::accept4(listener, reinterpret_cast<sockaddr*>(&remote), &size, SOCK_CLOEXEC);
    if (h < 0)
        return -1;
    int flags = fcntl(h, F_GETFL);
    nonblocking = flags >= 0 && fcntl(h, F_SETFL, flags | O_NONBLOCK) == 0;
    return h;
}

} // namespace

// Accepts connections on `listener` until accept fails, handing each one,
// made non-blocking, to `take`.
template <class Take> int Cserver::accept_all(const Csocket& listener, Take take) {
    for (;;) {
        sockaddr_in remote{};
        bool nonblocking = false;
        int h = accept_one(listener, remote, nonblocking);
        if (h < 0) {
            int e = errno;
            if (!Csocket::would_block(e) && e != EMFILE && e != ENFILE)
                alert(server_alert(3, "accept failed: " + error_name(e)));
            return e;
        }
        Csocket s(h);
        if (!nonblocking)
            alert(server_alert(3, "ioctlsocket failed: " + error_name(errno)));
        take(remote, s);
    }
}

namespace {

bool out_of_descriptors(int e) {
    return e == EMFILE || e == ENFILE;
}

} // namespace

void Cserver::accept_peers(Clisteners& l) {
    int e = accept_all(l.peer, [this](const sockaddr_in& remote, Csocket& s) {
        auto link = make_handshake_link(remote, s);
        if (!link)
            return;
        // A handshake that came with the connection is read at once: such a
        // peer never waits for a slot.
        Csocket_set ready, none, no_error;
        ready.add(s);
        link->post_select(ready, none, no_error);
        if (link->closed())
            return;
        // Connections that have not sent their handshake are dropped, oldest
        // first, so that a flood of silent ones cannot keep a real peer out.
        if (handshake_links_.size() >= max_handshake_links)
            handshake_links_.pop_front();
        handshake_links_.push_back(std::move(link));
    });
    if (!out_of_descriptors(e)) {
        // The queue was emptied: the next shortage is news again.
        if (Csocket::would_block(e))
            descriptor_limit_alerted_ = false;
        return;
    }
    // The connections wait in the listen queue meanwhile; polling the
    // listener now would only spin.
    pause_peer_accepts();
    if (!descriptor_limit_alerted_) {
        descriptor_limit_alerted_ = true;
        alert(server_alert(4, "out of descriptors (" + error_name(e) +
                                  "): new peer connections wait"));
    }
}

void Cserver::accept_admins(Clisteners& l) {
    auto take = [this](const sockaddr_in& remote, Csocket& s) {
        // Replies go out whole as soon as they are made; waiting to fill
        // segments would only hold back the last piece of each reply.
        int one = 1;
        s.setsockopt(IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        admin_links_.push_back(std::make_unique<Cadmin_link>(*this, remote, s));
    };
    int e = accept_all(l.admin, take);
    if (!out_of_descriptors(e))
        return;
    // The spare descriptor is given up for one admin connection; it is taken
    // back before any peer is accepted again.
    l.release_spare();
    accept_all(l.admin, take);
    pause_peer_accepts();
}

void Cserver::pause_peer_accepts() {
    peer_accept_pause_ = monotonic_now() + peer_accept_pause;
    // Wakes the wait when the pause ends.
    timers_.at(peer_accept_pause_, [] {});
}

void Cserver::add_own(Csocket_set& set, int handle) {
    if (set.add(handle))
        return;
    assert(!"the loop could not wait on one of its own handles");
    alert(server_alert(3, "the loop cannot wait on handle " + std::to_string(handle)));
}

void Cserver::shutdown(Clisteners& l) {
    {
        std::lock_guard<Cserver> g(*this);
        for (auto& t : torrents_)
            t->close_storage();
    }
    save_state(false);
    ::unlink("zev_client_back_end.pid");
    l.close();
}

bool Cserver::accepting_peers() const {
    int limit = peer_limit_;
    if (limit == 0)
        return true;
    size_t links = 0;
    for (const auto& t : torrents_)
        links += t->links.size();
    return limit > 0 && links < static_cast<size_t>(limit);
}

Calerts Cserver::alerts() {
    std::lock_guard<Cserver> g(*this);
    return alerts_;
}

void Cserver::alert(const Calert& a) {
    std::lock_guard<Cserver> g(*this);
    alerts_.push_back(a);
}
