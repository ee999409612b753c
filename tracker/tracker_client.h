#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/socket.h"
#include "torrent/tracker_client_base.h"
#include "tracker/tracker_url.h"

class Calert;
class Ccurl_multi;
class Ccurl_transfer;
class Chost_lookup;
class Ctorrent;
class Ctracker_accounts;
struct Cannounce;
struct Ctracker_reply;

// What a tracker client reads from and changes in its torrent and server.
// Ctracker_client adapts a Ctorrent to it; tests give a fake with a clock of
// their own. Addresses and ports are in network order unless said otherwise.
class Ctracker_torrent_view {
public:
    virtual ~Ctracker_torrent_view() = default;

    virtual const std::string& info_hash() const = 0;
    virtual const std::string& peer_id() const = 0;
    virtual int64_t downloaded() const = 0;
    virtual int64_t left() const = 0;
    virtual int64_t uploaded() const = 0;
    virtual bool running() const = 0;
    // The announce list, reordered by the client.
    virtual std::vector<std::string>& trackers() = 0;
    virtual void set_swarm(int32_t leechers, int32_t seeders) = 0;
    virtual void add_new_peer(const Cnet_address& peer) = 0;
    virtual void alert(const Calert& a) = 0;

    virtual int bound_peer_port() const = 0; // host order
    virtual uint32_t public_ipa() const = 0;
    virtual bool accepting_peers() const = 0;
    // The address outgoing connections leave from; 0 for any.
    virtual uint32_t bind_ipa() const { return 0; }
    // The same as an address of either family (no port); nothing for any.
    // Set to one family, trackers are reached over that family only.
    virtual Cnet_address bind_net_address() const;
    // A global IPv6 address peers can reach this host at, told to HTTP
    // trackers (ipv6=) whatever family the announce goes over; nothing
    // when there is none.
    virtual Cnet_address public_ipv6() const { return {}; }
    // The engine's shared libcurl handle; null for one per transfer.
    virtual Ccurl_multi* curl_multi() const { return nullptr; }
    // The account for a tracker host, if the user has one.
    virtual bool tracker_account(const std::string& host, std::string& user,
                                 std::string& password) const {
        return false;
    }
    // Monotonic seconds (foundation/clock.h), for the intervals and
    // timeouts of announces.
    virtual int32_t now() const;
};

// A torrent's announce state machine: one tracker of the announce list at a
// time, over HTTP, HTTPS (through libcurl) or UDP, driven by the loop's
// pre_select / post_select. Host names resolve asynchronously; while a lookup
// runs the client is in state resolving (its own, before connecting).
class Ctracker_client : public Ctracker_client_base {
public:
    enum t_state {
        st_idle = 0,
        st_http_connecting = 1,
        st_http_receiving = 2,
        st_udp_connecting = 3,
        st_udp_announcing = 4,
        st_resolving = 5,
    };
    static constexpr int32_t http_base_wait = 300;
    static constexpr int32_t udp_base_wait = 60;
    static constexpr int32_t max_wait = 24 * 60 * 60;
    // The back-off exponent stops here; from 21 on every wait is max_wait.
    static constexpr int max_failures = 32;
    static constexpr int32_t udp_reply_timeout = 15;
    static constexpr int32_t http_idle_timeout = 60;

    // How long an HTTP exchange may go without a byte moving before it
    // fails; http_idle_timeout unless a test shortens it.
    static void set_http_stall_seconds(int seconds);

    // For a torrent of the engine; `accounts` may be null (no accounts).
    Ctracker_client(Ctorrent& torrent, const Ctracker_accounts* accounts);
    // For any view; the view must outlive the client.
    explicit Ctracker_client(Ctracker_torrent_view& view);
    ~Ctracker_client() override;

    int pre_select(Csocket_set& read, Csocket_set& write, Csocket_set& error) override;
    void post_select(Csocket_set& read, Csocket_set& write, Csocket_set& error) override;
    void set_event(int event) override;
    void announce_now() override;
    void tracker_states(std::vector<Ctracker_details>& trackers) const override;

    int state() const { return state_; }
    int32_t next_attempt() const { return next_attempt_; }
    int failures() const { return failures_; }
    int tracker_index() const { return tracker_index_; }
    int event() const { return event_; }
    const Ctracker_url& url() const { return url_; }
    uint32_t key() const { return key_; }

private:
    void start_announce(Csocket_set& read, Csocket_set& write, Csocket_set& error, int& highest);
    void resolved(std::vector<Cnet_address> addresses);
    void connect_to(const Cnet_address& a);
    bool next_udp_address();
    void start_http();
    void http_post_select(Csocket_set& read, Csocket_set& write, Csocket_set& error);
    void http_failed();
    void udp_post_select(Csocket_set& read);
    void apply(const Ctracker_reply& reply);
    void end_exchange();
    void raise_failures();
    bool timed_out(int32_t since, int32_t limit) const;
    void alert(int level, const std::string& message);
    uint32_t new_transaction_id();
    std::string announce_packet();
    Cannounce announce_fields();

    std::unique_ptr<Ctracker_torrent_view> owned_view_;
    Ctracker_torrent_view& view_;

    int state_ = st_idle;
    int32_t next_attempt_ = 0;
    int failures_ = 0;
    int tracker_index_ = 0;
    int event_ = event_started;
    Ctracker_url url_;
    Csocket socket_;
    // The tracker's addresses to try, IPv6 first, and the one in use (UDP:
    // a family that fails moves on to the next).
    std::vector<Cnet_address> addresses_;
    size_t address_index_ = 0;
    std::unique_ptr<Chost_lookup> lookup_;
    std::unique_ptr<Ccurl_transfer> transfer_; // HTTP and HTTPS
    std::string http_url_;
    size_t http_received_ = 0;
    int32_t last_progress_ = 0; // HTTP: when bytes last moved
    uint32_t transaction_id_ = 0;
    uint64_t connection_id_ = 0;
    int32_t connect_sent_ = 0;
    int32_t announce_sent_ = 0;
    uint32_t key_ = 0;
    // What each tracker's last exchange came to, by URL; the URL of the
    // exchange under way (empty when none) and its last failure alert.
    std::map<std::string, Ctracker_details> seen_;
    std::string exchange_url_;
    std::string exchange_error_;
};
