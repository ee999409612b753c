#pragma once

#include <chrono>
#include <list>
#include <memory>
#include <string>

#include <netinet/in.h>

#include "engine/server_link.h"
#include "foundation/alert.h"
#include "foundation/clock.h"
#include "foundation/socket.h"
#include "foundation/socket_set.h"
#include "foundation/timer_queue.h"

class Ctorrent;

// The core of the engine's main loop, shared by the server and the peer
// tests' engine. Each cycle waits once with poll(2): on the loop's own
// handles first (the peer listener, the wake pipe, the owner's listeners), so
// that no number of links can crowd them out, then on every link. After the
// wait it accepts on the peer listener, runs the owner's part, the
// handshake links, the torrents and the timers. The slot fill, the quota
// step and the choke step (every 10 s) come before the wait.
class Cengine_loop {
public:
    // What the owner adds to the core. Every call but lock and unlock
    // happens with the owner's lock held.
    class Cowner {
    public:
        virtual ~Cowner() = default;
        virtual void lock() = 0;
        virtual void unlock() = 0;
        // The peer limit: false when no more links may be opened. The peer
        // listener is still polled, since a new peer may replace an idle link.
        virtual bool accepting_peers() const = 0;
        // False while the owner wants no peer accepted (its spare descriptor
        // for the admin port is not held).
        virtual bool may_accept_peers() { return true; }
        // A link for a connection accepted on the peer port (null to drop it).
        virtual std::unique_ptr<Cserver_link> make_handshake_link(const Cnet_address& remote,
                                                                  const Csocket& socket) = 0;
        virtual void alert(const Calert& a) = 0;
        virtual void quota_step() = 0;
        virtual void choke_step() = 0;
        // Between choke steps: unchokes interested remotes while an upload
        // slot is free. Called every cycle; cheap when no remote changed its
        // interest.
        virtual void fill_upload_slots() {}
        // Seconds between choke steps; 0 or less for one every cycle.
        virtual std::chrono::seconds choke_step_interval() const {
            return std::chrono::seconds(10);
        }
        // First in each cycle, before any handle is taken (the owner may
        // replace a listener, the peer listener too).
        virtual void before_cycle() {}
        // Before the wait: the owner's own handles (listeners) and its
        // links; it may shorten the wait.
        virtual void own_handles(Csocket_set& read) {}
        virtual void pre_select(Csocket_set& read, Csocket_set& write, Csocket_set& error,
                                int& timeout_ms) {}
        // After the wait, before the handshake links and the torrents.
        virtual void post_select(Csocket_set& read, Csocket_set& write, Csocket_set& error) {}
        // Between the wait and taking the lock again (no lock held).
        virtual void after_wait() {}
    };

    // Connections accepted on the peer port whose handshake has not come yet.
    static constexpr size_t max_handshake_links = 128;
    // How long accepting peers waits once the descriptor limit was met.
    static constexpr auto peer_accept_pause = std::chrono::seconds(1);

    // `torrents` is the owner's list; the loop drives every torrent in it.
    Cengine_loop(Cowner& owner, std::list<std::unique_ptr<Ctorrent>>& torrents);
    ~Cengine_loop();
    Cengine_loop(const Cengine_loop&) = delete;
    Cengine_loop& operator=(const Cengine_loop&) = delete;

    // One cycle over `peer_listener` and `peer_listener6` (IPv4 and IPv6;
    // either may be a closed socket). The wait lasts at most
    // `longest_wait_ms` (less when a timer is due sooner, or when the owner
    // asks). False when the wait failed (errno set).
    bool cycle(const Csocket& peer_listener, const Csocket& peer_listener6, int longest_wait_ms);
    bool cycle(const Csocket& peer_listener, int longest_wait_ms) {
        return cycle(peer_listener, Csocket(), longest_wait_ms);
    }
    // Ends the current wait at once (any thread, no lock; safe in a signal
    // handler).
    void wake();
    // Stops accepting peers for a moment (the descriptor limit was met).
    void pause_peer_accepts();
    // Drops the handshake links (before the torrents go).
    void clear_links() { handshake_links_.clear(); }
    size_t handshake_links() const { return handshake_links_.size(); }
    Ctimer_queue& timers() { return timers_; }

private:
    void accept_peers(const Csocket& listener);
    void add_own(Csocket_set& set, int handle);

    Cowner& owner_;
    std::list<std::unique_ptr<Ctorrent>>& torrents_;
    std::list<std::unique_ptr<Cserver_link>> handshake_links_;
    Ctimer_queue timers_;
    Cmonotonic_clock::time_point peer_accept_pause_{};
    Cmonotonic_clock::time_point last_choke_{};
    bool choked_once_ = false;
    bool descriptor_limit_alerted_ = false;
    int wake_[2] = {-1, -1}; // a pipe whose read end is in every wait
    Csocket_set read_set_;
    Csocket_set write_set_;
    Csocket_set error_set_;
};

// Accepts one connection: the socket, or -1 with errno set. The new socket is
// non-blocking; an alert is added to `owner` when that could not be set.
int accept_connection(const Csocket& listener, Cnet_address& remote, Cengine_loop::Cowner& owner);

// True for the errors of a process or system out of descriptors.
bool out_of_descriptors(int e);
