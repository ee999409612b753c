#include "engine/server.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "discovery/local_discovery.h"
#include "engine/engine_loop.h"
#include "engine/listeners.h"
#include "engine/server_dht.h"
#include "engine/state_file.h"
#include "foundation/socket.h"
#include "portmap/port_mapping.h"
#include "tracker/accounts_protection.h"
#include "tracker/detail/secure_random.h"

namespace {

Calert server_alert(int level, std::string message) {
    return Calert(now_seconds(), level, std::move(message), "Server");
}

} // namespace

Cserver::Cserver() : upload_budget_time_(monotonic_seconds()), loop_(*this, torrents_) {
    // rand() still picks optimistic unchokes and pieces: engines started in
    // the same second should not all pick alike.
    std::srand(secure_random_u32());
    udp_tracker_ = make_udp_tracker();
    dht_ = std::make_unique<Cserver_dht>(*this);
}

Cserver::~Cserver() {
    // Links and torrents first, while the accounts and settings they may
    // reach are still there.
    loop_.clear_links();
    admin_links_.clear();
    torrents_.clear();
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
    loop_.wake();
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
    // A file-size limit must fail the write that passes it (reported as a
    // disk error), not end the process.
    std::signal(SIGXFSZ, SIG_IGN);
    lift_descriptor_limit();
    Clisteners l;
    listeners_ = &l;
    int r = start(l);
    if (r) {
        l.close();
        engine_thread_ = std::thread::id();
        listeners_ = nullptr;
        ended_ = true;
        return r;
    }
    // A stop that came while the engine was starting ends it at once; one
    // that comes between the store and the test below still clears it, since
    // stop() sets its flag before it clears `running`.
    running_ = true;
    if (stop_requested_)
        running_ = false;
    while (running_)
        cycle(l);
    shutdown(l);
    listeners_ = nullptr;
    // A thread made later may get the same id.
    engine_thread_ = std::thread::id();
    ended_ = true;
    return 0;
}

void Cserver::public_address(const Cnet_address& v) {
    std::lock_guard<std::mutex> g(address_mutex_);
    public_address_ = v.is_any() ? Cnet_address() : v.with_port(0);
}

void Cserver::bind_address(const Cnet_address& v) {
    std::lock_guard<std::mutex> g(address_mutex_);
    bind_address_ = v.is_any() ? Cnet_address() : v.with_port(0);
}

Cnet_address Cserver::public_address() const {
    std::lock_guard<std::mutex> g(address_mutex_);
    if (!public_address_ && mapped_ipa_)
        return Cnet_address::v4(mapped_ipa_, 0);
    return public_address_;
}

Cnet_address Cserver::bind_address() const {
    std::lock_guard<std::mutex> g(address_mutex_);
    return bind_address_;
}

int Cserver::start(Clisteners& l) {
    bound_admin_port_ = admin_port_.load();
    bound_peer_port_ = peer_port_.load();
    bound_tracker_port_ = tracker_port_.load();
    Cnet_address bind = bind_address();
    if (l.open(bind)) {
        alert(server_alert(0, "socket failed: " + error_name(Csocket::last_error())));
        return 1;
    }
    // A listener that could not be bound does not listen: the system would
    // otherwise bind it to any address at a port of its choosing, which is
    // not what the user set (an interface that is down, say).
    int admin_bound = Clisteners::bind_moving(l.admin, loopback_address(), bound_admin_port_);
    int admin_error = Csocket::last_error();
    int peer_bound = Clisteners::bind_pair(l.peer, l.peer6, bind, bound_peer_port_);
    int peer_error = Csocket::last_error();
    Clisteners::bind_pair(l.tracker, l.tracker6, bind, bound_tracker_port_);
    int listen_error = 0;
    if (peer_bound != 0)
        listen_error = peer_error;
    else if ((l.peer >= 0 && l.peer.listen() != 0) || (l.peer6 >= 0 && l.peer6.listen() != 0))
        listen_error = Csocket::last_error();
    else if (admin_bound != 0)
        listen_error = admin_error;
    else if (l.admin.listen() != 0)
        listen_error = Csocket::last_error();
    if (listen_error) {
        alert(server_alert(0, "listen failed: " + error_name(listen_error)));
        return 1;
    }
    migrate_engine_files();
    remove_stale_temporaries(data_dir());
    if (load_state())
        return 1;
    // A stop during the start: run() goes straight to the shutdown.
    if (stop_requested_)
        return 0;
    {
        std::lock_guard<Cserver> g(*this);
        std::string problem;
        if (tracker_accounts_.load(trackers_path(), key_path(), &problem)) {
            // Saving the accounts would replace it: the user looks at it first.
            alert(server_alert(0, trackers_path() + " " + problem +
                                      "; the engine does not start, so as not to replace it"));
            return 1;
        }
    }
    save_state(true);
    return 0;
}

std::string Cserver::key_path() const {
    return accounts_key_path_.empty() ? default_account_key_path() : accounts_key_path_;
}

void Cserver::cycle(Clisteners& l) {
    // The previous cycle ended holding the lock: a thread that came meanwhile
    // goes first, so that it never waits out two holds in a row.
    let_waiters_in();
    if (!loop_.cycle(l.peer, l.peer6, 1000)) {
        alert(server_alert(3, "select failed: " + error_name(errno)));
        running_ = false;
    }
    save_state_if_due();
}

void Cserver::own_handles(Csocket_set& read) {
    Clisteners& l = *listeners_;
    add_own(read, l.admin);
    for (const Csocket* s : {&l.tracker, &l.tracker6})
        if (*s >= 0)
            add_own(read, *s);
    discovery_handles(read);
    dht_->own_handles(read);
}

void Cserver::before_cycle() {
    move_step();
    Clisteners& l = *listeners_;
    // Ports changed since the last cycle move their listener, each on its
    // own; one that cannot move yet keeps the old listener and is tried again
    // next cycle. A setting of 0 means any port: the bound one does.
    // Each setting is read once: the front end may change it meanwhile, and
    // the bound port must name the port the new listener is on.
    if (int port = admin_port_; port != bound_admin_port_ && port != 0) {
        Csocket s = Clisteners::make(SOCK_STREAM, loopback_address(static_cast<uint16_t>(port)));
        if (s >= 0) {
            l.admin = s;
            bound_admin_port_ = port;
        }
    }
    if (int port = peer_port_; port != bound_peer_port_ && port != 0) {
        Csocket s4, s6;
        if (Clisteners::make_pair(SOCK_STREAM, bind_address(), port, s4, s6) == 0) {
            l.peer = s4;
            l.peer6 = s6;
            bound_peer_port_ = port;
        }
    }
    if (int port = tracker_port_; port != bound_tracker_port_ && port != 0) {
        Csocket s4, s6;
        if (Clisteners::make_pair(SOCK_DGRAM, bind_address(), port, s4, s6) == 0) {
            l.tracker = s4;
            l.tracker6 = s6;
            bound_tracker_port_ = port;
        }
    }
}

void Cserver::pre_select(Csocket_set& read, Csocket_set& write, Csocket_set& error,
                         int& timeout_ms) {
    // Links waiting for download budget are not polled for reading; the
    // wait ends when the budget has bytes for them again.
    if (download_wait_ms_ >= 0 && download_wait_ms_ < timeout_ms)
        timeout_ms = download_wait_ms_;
    // libcurl's next step (trackers, web seeds) is due then.
    if (int curl_ms = curl_multi_.wait_ms(); curl_ms >= 0 && curl_ms < timeout_ms)
        timeout_ms = curl_ms;
    // Torrents opened since the last cycle open their files here, off the
    // interface thread.
    for (auto& t : torrents_)
        t->open_pending_storage();
    // The first torrent still checking moves its check on: its reader and the
    // hash pool work ahead and wake the loop as verdicts come in, so the wait
    // sleeps as usual.
    for (auto& t : torrents_) {
        if (t->check_round())
            break;
    }
    for (auto& a : admin_links_)
        a->pre_select(read, write, error);
    port_mapping_handles(read, timeout_ms);
    dht_->pre_select(read, write);
}

void Cserver::post_select(Csocket_set& read, Csocket_set& write, Csocket_set& error) {
    Clisteners& l = *listeners_;
    if (read.has(l.admin))
        accept_admins(l);
    // Both families' datagrams go to the one tracker, which keeps their
    // swarms apart.
    for (const Csocket* s : {&l.tracker, &l.tracker6})
        if (*s >= 0 && read.has(*s))
            serve_udp_tracker(*s);
    discovery_step(read);
    port_mapping_step(read);
    dht_->post_select(read, write);
    for (auto i = admin_links_.begin(); i != admin_links_.end();) {
        (*i)->post_select(read, write, error);
        i = (*i)->closed() ? admin_links_.erase(i) : std::next(i);
    }
}

bool Cserver::may_accept_peers() {
    // Peers are taken only while the admin listener's spare descriptor is
    // held: at the descriptor limit the admin port is served first.
    return listeners_->hold_spare();
}

// Accepts connections on `listener` until accept fails, handing each one to
// `take`; the errno that ended it.
template <class Take> int Cserver::accept_all(const Csocket& listener, Take take) {
    for (;;) {
        Cnet_address remote;
        int h = accept_connection(listener, remote, *this);
        if (h < 0) {
            int e = errno;
            if (!Csocket::would_block(e) && !out_of_descriptors(e))
                alert(server_alert(3, "accept failed: " + error_name(e)));
            return e;
        }
        Csocket s(h);
        take(remote, s);
    }
}

void Cserver::accept_admins(Clisteners& l) {
    auto take = [this](const Cnet_address& remote, Csocket& s) {
        // Replies go out whole as soon as they are made; waiting to fill
        // segments would only hold back the last piece of each reply.
        int one = 1;
        // At the limit the connection closes at once (s is its last holder).
        if (admin_links_.size() >= static_cast<size_t>(admin_link_limit_.load()))
            return;
        s.setsockopt(IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        admin_links_.push_back(
            std::make_unique<Cadmin_link>(*this, remote, s, admin_idle_ms_.load()));
    };
    int e = accept_all(l.admin, take);
    if (!out_of_descriptors(e))
        return;
    // The spare descriptor is given up for one admin connection; it is taken
    // back before any peer is accepted again.
    l.release_spare();
    accept_all(l.admin, take);
    loop_.pause_peer_accepts();
}

void Cserver::add_own(Csocket_set& set, int handle) {
    if (set.add(handle))
        return;
    assert(!"the loop could not wait on one of its own handles");
    alert(server_alert(3, "the loop cannot wait on handle " + std::to_string(handle)));
}

void Cserver::shutdown(Clisteners& l) {
    // A move under way ends first, so that the state names where the data is.
    disk_jobs_.drain();
    {
        std::lock_guard<Cserver> g(*this);
        finish_moves();
        for (auto& t : torrents_)
            t->close_storage();
    }
    {
        std::lock_guard<Cserver> g(*this);
        dht_->close();
    }
    save_state(false);
    stop_port_mapping();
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
