#include "engine/engine_loop.h"

#include <cassert>
#include <cerrno>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "torrent/torrent.h"

namespace {

Calert loop_alert(int level, std::string message) {
    return Calert(now_seconds(), level, std::move(message), "Server");
}

} // namespace

bool out_of_descriptors(int e) {
    return e == EMFILE || e == ENFILE;
}

int accept_connection(const Csocket& listener, Cnet_address& remote, Cengine_loop::Cowner& owner) {
    sockaddr_storage from{};
    socklen_t size = sizeof from;
    int h = ::accept4(listener, reinterpret_cast<sockaddr*>(&from), &size, SOCK_CLOEXEC);
    if (h < 0)
        return -1;
    remote = Cnet_address::from_sockaddr(reinterpret_cast<const sockaddr*>(&from), size);
    int flags = fcntl(h, F_GETFL);
    if (flags < 0 || fcntl(h, F_SETFL, flags | O_NONBLOCK) != 0)
        owner.alert(loop_alert(3, "ioctlsocket failed: " + error_name(errno)));
    return h;
}

Cengine_loop::Cengine_loop(Cowner& owner, std::list<std::unique_ptr<Ctorrent>>& torrents)
    : owner_(owner), torrents_(torrents) {
    if (pipe2(wake_, O_NONBLOCK | O_CLOEXEC) != 0)
        wake_[0] = wake_[1] = -1;
}

Cengine_loop::~Cengine_loop() {
    handshake_links_.clear();
    for (int fd : wake_) {
        if (fd >= 0)
            ::close(fd);
    }
}

void Cengine_loop::wake() {
    if (wake_[1] >= 0) {
        char c = 0;
        [[maybe_unused]] ssize_t r = ::write(wake_[1], &c, 1);
    }
}

bool Cengine_loop::cycle(const Csocket& peer_listener, const Csocket& peer_listener6,
                         int longest_wait_ms) {
    owner_.lock();
    owner_.before_cycle();
    // Before the quota step: an unchoke queued now is given its allowance.
    owner_.fill_upload_slots();
    owner_.quota_step();
    auto now = monotonic_now();
    // Read at each cycle: the owner may change the interval at any time.
    auto interval = owner_.choke_step_interval();
    if (!choked_once_ || now - last_choke_ >= interval) {
        owner_.choke_step();
        choked_once_ = true;
        last_choke_ = now;
        if (interval.count() > 0)
            timers_.at(now + interval, [] {}); // ends the wait for the next step
    }
    int timeout_ms = longest_wait_ms;
    read_set_.clear();
    write_set_.clear();
    error_set_.clear();
    bool paused = now < peer_accept_pause_;
    // The listener is polled at the peer limit too: a new peer may take the
    // place of a link that has long been idle (Ctorrent::accept_link).
    if (!paused && owner_.may_accept_peers())
        for (const Csocket* l : {&peer_listener, &peer_listener6})
            if (*l >= 0)
                add_own(read_set_, *l);
    add_own(read_set_, wake_[0]);
    owner_.own_handles(read_set_);
    owner_.pre_select(read_set_, write_set_, error_set_, timeout_ms);
    for (auto& t : torrents_)
        t->pre_select(read_set_, write_set_, error_set_);
    for (auto& h : handshake_links_)
        h->pre_select(read_set_, write_set_, error_set_);
    timeout_ms = timers_.wait_ms(now, timeout_ms);
    owner_.unlock();

    if (wait_sets(read_set_, write_set_, error_set_, timeout_ms) < 0)
        return false;

    owner_.after_wait();
    owner_.lock();
    if (read_set_.has(wake_[0])) {
        char drain[64];
        while (::read(wake_[0], drain, sizeof drain) > 0) {
        }
    }
    for (const Csocket* l : {&peer_listener, &peer_listener6})
        if (*l >= 0 && read_set_.has(*l))
            accept_peers(*l);
    owner_.post_select(read_set_, write_set_, error_set_);
    for (auto i = handshake_links_.begin(); i != handshake_links_.end();) {
        (*i)->post_select(read_set_, write_set_, error_set_);
        i = (*i)->closed() ? handshake_links_.erase(i) : std::next(i);
    }
    for (auto& t : torrents_)
        t->post_select(read_set_, write_set_, error_set_);
    timers_.run_due(monotonic_now());
    owner_.unlock();
    return true;
}

void Cengine_loop::accept_peers(const Csocket& listener) {
    int e = 0;
    bool handed_over = false;
    for (;;) {
        Cnet_address remote;
        int h = accept_connection(listener, remote, owner_);
        if (h < 0) {
            e = errno;
            break;
        }
        Csocket s(h);
        auto link = owner_.make_handshake_link(remote, s);
        if (!link)
            continue;
        // A handshake that came with the connection is read at once: such a
        // peer never waits for a slot.
        Csocket_set ready, none, no_error;
        ready.add(s);
        link->post_select(ready, none, no_error);
        if (link->closed()) {
            // Handed to a torrent (or closed): the link that took the
            // connection reads the rest of it (the peer id) in this cycle.
            read_set_.add(s);
            handed_over = true;
            continue;
        }
        // Connections that have not sent their handshake are dropped, oldest
        // first, so that a flood of silent ones cannot keep a real peer out.
        if (handshake_links_.size() >= max_handshake_links)
            handshake_links_.pop_front();
        handshake_links_.push_back(std::move(link));
    }
    if (handed_over)
        read_set_.sort_unique();
    if (!out_of_descriptors(e)) {
        if (Csocket::would_block(e))
            descriptor_limit_alerted_ = false; // the next shortage is news again
        else
            owner_.alert(loop_alert(3, "accept failed: " + error_name(e)));
        return;
    }
    // The connections wait in the listen queue meanwhile; polling the
    // listener now would only spin.
    pause_peer_accepts();
    if (!descriptor_limit_alerted_) {
        descriptor_limit_alerted_ = true;
        owner_.alert(
            loop_alert(4, "out of descriptors (" + error_name(e) + "): new peer connections wait"));
    }
}

void Cengine_loop::pause_peer_accepts() {
    peer_accept_pause_ = monotonic_now() + peer_accept_pause;
    timers_.at(peer_accept_pause_, [] {}); // ends the wait when the pause does
}

void Cengine_loop::add_own(Csocket_set& set, int handle) {
    if (set.add(handle))
        return;
    assert(!"the loop could not wait on one of its own handles");
    owner_.alert(loop_alert(3, "the loop cannot wait on handle " + std::to_string(handle)));
}
