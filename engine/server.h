#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include <netinet/in.h>

#include "engine/admin_link.h"
#include "engine/background_jobs.h"
#include "engine/engine_loop.h"
#include "engine/server_link.h"
#include "foundation/alert.h"
#include "foundation/buffer.h"
#include "foundation/local_only.h"
#include "foundation/socket_set.h"
#include "foundation/timer_queue.h"
#include "http/curl_multi.h"
#include "torrent/torrent.h"
#include "torrent/torrent_host.h"
#include "tracker/accounts.h"

class Cbencode_value;
class Clisteners;
class Clocal_discovery;
class Cport_mapping;
class Cserver_dht;

// The engine: its settings, its torrents and connections, and the main loop
// that drives them all from one thread (`run`). Other threads call the
// operations below; each takes the server's recursive lock for its whole
// duration. Settings are atomic words that may be written at any time without
// the lock; the loop reads them where it uses them.
class Cserver : public Ctorrent_host, public Cadmin_handler, private Cengine_loop::Cowner {
public:
    // Results of add_torrent.
    static constexpr int added = 0;
    static constexpr int invalid_metainfo = 1;
    static constexpr int already_open = 2;
    static constexpr int engine_not_running = 3; // also open_link's 6
    // Results of open_link.
    static constexpr int link_not_zevp = 1;
    static constexpr int link_no_tracker_end = 2;
    static constexpr int link_no_hash_end = 3;
    static constexpr int link_bad_hash = 4; // not 40 hexadecimal digits
    static constexpr int link_empty_hash = 5;
    static constexpr int link_engine_not_running = 6;
    static constexpr int link_bad_magnet = 7; // a magnet: link that does not read

    // What open_link did with a link that read.
    struct Clink_opened {
        std::string info_hash;
        bool added = false;  // false: a torrent of that hash was open already
        std::string problem; // why a link was refused, as English text
    };

    Cserver();
    ~Cserver() override;
    Cserver(const Cserver&) = delete;
    Cserver& operator=(const Cserver&) = delete;

    // --- Settings (any thread, no lock) ---
    void admin_port(int v) { admin_port_ = v < 0 ? 0 : v; }
    void peer_port(int v) { peer_port_ = v < 0 ? 0 : v; }
    void tracker_port(int v) { tracker_port_ = v < 0 ? 0 : v; }
    // The user's public address (IPv4 or IPv6, its port ignored); nothing
    // or an any address for none.
    void public_address(const Cnet_address& v);
    void seeding_ratio(int v) { seeding_ratio_ = v < 0 ? 0 : v; }
    void upload_rate(int v) { upload_rate_ = v < 0 ? 0 : v; }
    // Bytes per second all torrents may receive together; 0 for no limit.
    void download_rate(int v) { download_rate_ = v < 0 ? 0 : v; }
    void upload_slots(int v) { upload_slots_ = v < 0 ? 0 : v; }
    // Most peer links over all torrents and per torrent; 0 for no limit.
    void peer_limit(int v) { peer_limit_ = v; }
    // Admin connections held at once (64); more are closed as they come.
    void admin_link_limit(int v) { admin_link_limit_ = v < 1 ? 1 : v; }
    // How long an admin link may hold part of a request or unread replies
    // without progress (30 s); read as links are accepted.
    void admin_idle_ms(int v) { admin_idle_ms_ = v < 1 ? 1 : v; }
    void peer_limit_per_torrent(int v) { peer_limit_per_torrent_ = v < 0 ? 0 : v; }
    void end_mode(bool v) { end_mode_ = v; }
    // Local discovery of peers on the multicast group of the local network;
    // on by default, off under HARVANE_LOCAL_ONLY unless set.
    void local_discovery(bool v) { local_discovery_ = v; }
    // The peer port forwarded by the router (UPnP, NAT-PMP); on by default,
    // off under HARVANE_LOCAL_ONLY unless set.
    void port_mapping(bool v) { port_mapping_on_ = v; }
    // The lease asked of routers (3600 s; tests shorten it). Read when
    // mapping starts.
    void port_mapping_lease(int seconds) { port_mapping_lease_ = seconds < 1 ? 1 : seconds; }
    // encryption_plain, encryption_prefer or encryption_require.
    void encryption(int v) { encryption_ = v < 0 || v > 2 ? int(encryption_prefer) : v; }
    // Address (IPv4 or IPv6, its port ignored) that the peer listener and
    // the tracker socket bind to and that outgoing links leave from; nothing
    // (or an any address) is every address of both families. Read when the
    // engine starts.
    void bind_address(const Cnet_address& v);
    // The DHT's UDP port: -1 (the default) is the peer port's number, 0
    // turns the DHT off. Read each cycle.
    void dht_port(int v);
    int dht_port_setting() const;
    // Nodes in the DHT's routing tables; -1 while the DHT is off.
    int dht_node_count();
    // The DHT's bootstrap nodes, "host:port,..." (the public routers by
    // default, none with HARVANE_LOCAL_ONLY=1); taken at the next cycle.
    void dht_bootstrap(const std::string& v);
    std::string dht_bootstrap();
    // Set once, before `run`.
    void dir(const std::string& v) { dir_ = v; }
    // The folder of the engine's own files (state.bin, trackers.bin and
    // their backups); empty for `dir`. At the start, such files found in
    // `dir` while this folder has none move here. Set once, before `run`.
    void data_dir(const std::string& v) { data_dir_ = v; }
    // Where data completed below Incompletes moves to; empty to leave it.
    void completed_dir(const std::string& v);
    // The key file that protects the tracker passwords; empty for the user's
    // default (see tracker/accounts_protection.h). Set once, before `run`.
    void accounts_key_path(const std::string& v) { accounts_key_path_ = v; }

    int admin_port() const { return admin_port_; }
    int peer_port() const { return peer_port_; }
    int tracker_port() const { return tracker_port_; }
    // The address set, else the one a router gave when our port was mapped.
    Cnet_address public_address() const override;
    int seeding_ratio() const override { return seeding_ratio_; }
    int upload_rate() const { return upload_rate_; }
    int download_rate() const { return download_rate_; }
    int upload_slots() const { return upload_slots_; }
    int peer_limit() const { return peer_limit_; }
    int admin_link_limit() const { return admin_link_limit_; }
    // Admin links open now (the engine thread, or under the lock).
    size_t admin_link_count() const { return admin_links_.size(); }
    int peer_limit_per_torrent() const override { return peer_limit_per_torrent_; }
    bool end_mode() const override { return end_mode_; }
    bool local_discovery() const { return local_discovery_; }
    bool port_mapping() const { return port_mapping_on_; }
    // What the routers last said ("UPnP: TCP 6881 mapped on ..."); empty
    // while port mapping is off (hold the lock).
    const std::string& port_mapping_status() const { return port_mapping_status_; }
    int encryption() const override { return encryption_; }
    // The info hash of the torrent whose SHA-1 of "req2" and its hash is
    // `req2` (an encrypted handshake names its torrent so), or empty.
    std::string find_obfuscated_hash(std::string_view req2) const;
    Cnet_address bind_address() const override;
    const std::string& dir() const { return dir_; }
    int bound_admin_port() const { return bound_admin_port_; }
    int bound_peer_port() const override { return bound_peer_port_; }
    int bound_tracker_port() const { return bound_tracker_port_; }
    // The port the DHT listens on; 0 when it is off.
    int dht_port() const override;
    void dht_node_hint(const Cnet_address& address) override;
    // True while the main loop runs.
    bool running() const { return running_; }
    // True once `run` has returned (or failed to start).
    bool ended() const { return ended_; }

    const std::string& data_dir() const { return data_dir_.empty() ? dir_ : data_dir_; }
    std::string state_path() const { return data_dir() + "/state.bin"; }
    std::string trackers_path() const { return data_dir() + "/trackers.bin"; }
    std::string incompletes_path() const { return dir_ + "/Incompletes"; }
    // Where the .torrent of a torrent that came from a link is written once
    // its info dictionary is in (the desktop program keeps its copies there).
    std::string torrents_path() const { return dir_ + "/Torrents"; }

    // --- The engine thread ---
    // The main loop. 1 when the engine cannot start, 0 after a normal end.
    int run();
    // Ends the loop after its current cycle, waking it from its wait (any
    // thread, no lock; safe in a signal handler).
    void stop();
    // Ends the current wait of the loop at once, so that work an operation
    // just gave it (a new torrent, new peers) starts without waiting out the
    // one-second select timeout. Also called by the hash pool and the block
    // writer, from their worker threads, when a piece check or a piece's
    // last write is done.
    void wake() override;
    // Other threads count themselves while they wait for the lock, so that
    // a loop that does not sleep (a check pass, busy sockets) lets them in
    // between two cycles instead of taking the lock straight back.
    void lock() override {
        if (std::this_thread::get_id() == engine_thread_.load()) {
            mutex_.lock();
            return;
        }
        lock_waiters_++;
        mutex_.lock();
        lock_waiters_--;
    }
    void unlock() override { mutex_.unlock(); }

    // --- Operations (any thread; each holds the lock) ---
    // `refusal`, when given, receives the rule that refused invalid metainfo.
    int add_torrent(const Cbuffer& metainfo, const std::string& path,
                    metainfo_error* refusal = nullptr);
    // A zevp:// or magnet: link: a torrent known by its info hash (with the
    // name, trackers and peers the link gives) that fetches its info
    // dictionary from peers. For a hash already open, only the peers are
    // taken. 0, or the rule that refused the link.
    int open_link(const std::string& text, Clink_opened* opened = nullptr);
    // The magnet link of a torrent (hash, name, trackers); empty for none.
    std::string get_magnet_link(std::string_view info_hash);
    // What the details pane shows of one torrent (torrent/torrent_details.h);
    // false when no torrent has that info hash.
    bool torrent_details(const std::string& info_hash, Ctorrent_details& out);
    int close_torrent(std::string_view info_hash, bool delete_data);
    int pause_torrent(std::string_view info_hash);
    int unpause_torrent(std::string_view info_hash);
    int announce(std::string_view info_hash);
    // The hashing check pass again over a torrent's data ("Force recheck"):
    // 0, 1 when no torrent has that info hash, 2 when it has no data to
    // check yet (its info dictionary is still coming).
    int recheck_torrent(std::string_view info_hash);
    void set_file_priority(std::string_view info_hash, const std::string& path, int priority);
    // A torrent's own upload and download limits in bytes per second (0 for
    // none, negative counts as 0), kept in the state. 1 when no torrent has
    // that info hash.
    int set_torrent_rate_limits(std::string_view info_hash, int upload, int download);
    int torrent_rate_limits(std::string_view info_hash, int& upload, int& download);
    std::string get_link(std::string_view info_hash);
    // Results of move_torrent.
    static constexpr int move_started = 0;
    static constexpr int move_no_torrent = 1;
    static constexpr int move_no_room = 2;
    static constexpr int move_refused = 3; // moving already, no data yet, a bad folder
    // Moves a torrent's data into `folder` (its file or folder keeps its
    // name) on a worker thread: a rename, or a copy then a delete across
    // file systems. The torrent waits meanwhile and goes on where it was
    // (seeding, downloading, paused) from the new place; an alert tells the
    // end. A refusal's reason goes to `problem`.
    int move_torrent(std::string_view info_hash, const std::string& folder,
                     std::string* problem = nullptr);
    // The bytes a move in progress has copied and has to copy; 1 when that
    // torrent is not moving.
    int move_progress(std::string_view info_hash, int64_t& done, int64_t& total);
    // Snapshot of all torrents: a 4-byte count, then each torrent's record.
    Cbuffer get_status(int flags);
    // Snapshot of one torrent, empty when no torrent has that info hash.
    Cbuffer get_status(std::string_view info_hash, int flags);
    Cbuffer get_trackers();
    void set_trackers(const Cbuffer& accounts);
    // Loads state.bin at start (engine thread). 1 when the engine must not
    // start: the file cannot be read, is not a regular file, or is damaged
    // and cannot be kept aside. A level 0 alert says why.
    int load_state();
    // Writes state.bin now (engine thread, or while the loop does not run).
    void save_state(bool intermediate);
    // The torrent list or what state.bin keeps of a torrent changed: the loop
    // saves it within state_save_interval (plus one cycle), and at stop. A
    // change an operation acknowledged is on disk within that time, not at
    // its reply: a crash before loses at most the changes of that interval,
    // and state.bin always holds a list the engine had at some moment.
    void mark_state_dirty();
    static constexpr std::chrono::milliseconds state_save_interval{2000};
    // A copy of the server's own alerts.
    Calerts alerts();
    void alert(const Calert& a) override;
    // A new peer id: "ZEV022--", 12 random characters, and this system's mark.
    std::string make_peer_id();

    // --- For the links and torrents (engine thread) ---
    bool accepting_peers() const override;
    // Completed pieces are hashed off the loop thread, which is the busiest.
    bool verify_in_background() const override { return true; }
    // A torrent opened from a link took its info dictionary from its peers:
    // its data goes below Incompletes under its name, where an opened
    // torrent's goes, and the state is saved soon with the dictionary in it.
    void info_received(Ctorrent& torrent) override;
    // Hands an incoming connection whose handshake names `info_hash` to every
    // torrent of that hash; true when one took it.
    bool attach(std::string_view info_hash, std::string_view handshake, const Cnet_address& remote,
                const Csocket& socket);
    const Ctracker_accounts& tracker_accounts() const { return tracker_accounts_; }
    // The reply to one admin request (runs inside the loop, under the lock).
    Cbencode_value admin_request(const Cbencode_value& request) override;
    // "open torrent": "result" is "added", "already open" or "refused"; a
    // refusal carries its reason as English text in "error".
    // With a `destination` folder (absolute) the data is there, under the
    // torrent's name, instead of below Incompletes: data already on disk is
    // checked and seeded in place.
    void open_torrent_reply(const Cbencode_value& torrent, Cbencode_value& reply,
                            const std::string& destination = {});
    // "open link": the same results for a magnet or zevp link, with "hash".
    void open_link_reply(const std::string& link, Cbencode_value& reply);

    // Factories of the peer and tracker subsystems (engine/server_links.cpp).
    std::unique_ptr<Cpeer_link_base> make_outgoing_link(Ctorrent& torrent,
                                                        const Cnet_address& remote) override;
    std::unique_ptr<Cpeer_link_base> make_incoming_link(Ctorrent& torrent,
                                                        std::string_view handshake,
                                                        const Cnet_address& remote,
                                                        const Csocket& socket) override;
    std::unique_ptr<Ctracker_client_base> make_tracker_client(Ctorrent& torrent) override;
    Ccurl_multi* curl_multi() override { return &curl_multi_; }
    std::unique_ptr<Cpeer_link_base> make_web_seed(Ctorrent& torrent,
                                                   const std::string& url) override;

    // For tests: the torrents, newest first (hold the lock).
    const std::list<std::unique_ptr<Ctorrent>>& torrents() const { return torrents_; }

private:
    friend class Clisteners;

    Ctorrent* find_torrent(std::string_view info_hash);
    bool wait_until_running();
    int start(Clisteners& l);
    void cycle(Clisteners& l);
    void let_waiters_in();
    // The server's part of each cycle of the loop (server.cpp).
    void before_cycle() override;
    void own_handles(Csocket_set& read) override;
    void pre_select(Csocket_set& read, Csocket_set& write, Csocket_set& error,
                    int& timeout_ms) override;
    void post_select(Csocket_set& read, Csocket_set& write, Csocket_set& error) override;
    void after_wait() override { let_waiters_in(); }
    bool may_accept_peers() override;
    void quota_step() override {
        upload_quota_step();
        download_quota_step();
    }
    void shutdown(Clisteners& l);
    // Saves state.bin when it changed and the last save is old enough.
    void save_state_if_due();
    // Accepts until the listener has no more; the errno that ended it.
    template <class Take> int accept_all(const Csocket& listener, Take take);
    void accept_admins(Clisteners& l);
    // Adds one of the loop's own handles (a listener, the wake pipe) to a
    // set: a refusal would leave the loop deaf to it, which is a bug.
    void add_own(Csocket_set& set, int handle);

    std::string key_path() const;
    // Moves older engine files from `dir` to the data folder (server_move.cpp).
    void migrate_engine_files();
    // Ends the moves whose worker is done, and starts those of completed
    // data (server_move.cpp; engine thread, each cycle).
    void move_step();
    void finish_moves();
    void scan_completed();
    struct Cmove;
    std::list<std::shared_ptr<Cmove>> moves_;
    std::string completed_dir_;
    std::set<std::string> completed_moves_tried_;
    int64_t completed_scan_time_ = 0; // monotonic seconds

    // Made for each connection accepted on the peer port (server_links.cpp).
    std::unique_ptr<Cserver_link> make_handshake_link(const Cnet_address& remote,
                                                      const Csocket& socket) override;
    // The built-in UDP tracker (server_links.cpp).
    std::unique_ptr<Cudp_tracker_hook> make_udp_tracker();
    // Reads and answers the datagrams of the tracker socket.
    void serve_udp_tracker(const Csocket& socket);
    // Share out the upload budget among the peer links (server_rates.cpp).
    void upload_quota_step();
    // Share out the download budget as receive allowances (server_rates.cpp).
    void download_quota_step();
    // Choose which peers to unchoke; the loop runs it every 10 s
    // (server_choke.cpp).
    void choke_step() override;
    // A remote's interest changed: the next cycle fills or frees upload
    // slots at once (server_choke.cpp).
    void remote_interest_changed() override { interest_changed_ = true; }
    void fill_upload_slots() override;
    // Local discovery (server_discovery.cpp): opened or closed as its setting
    // says, polled with the loop's own handles, announcing the running
    // public torrents and handing them the peers heard.
    void discovery_handles(Csocket_set& read);
    void discovery_step(const Csocket_set& read);
    // Port mapping (server_port_mapping.cpp), the same way; `stop_port_mapping`
    // removes the mappings at the end (waits for the router's answers).
    void port_mapping_handles(Csocket_set& read, int& timeout_ms);
    void port_mapping_step(const Csocket_set& read);
    void stop_port_mapping();

    std::list<std::unique_ptr<Cadmin_link>> admin_links_;
    Calerts alerts_;
    // Before torrents_: their transfers run on it until they are gone.
    Ccurl_multi curl_multi_;
    std::list<std::unique_ptr<Ctorrent>> torrents_;
    Ctracker_accounts tracker_accounts_;
    std::unique_ptr<Cudp_tracker_hook> udp_tracker_;
    std::unique_ptr<Clocal_discovery> discovery_;
    std::unique_ptr<Cport_mapping> port_mapping_;
    std::string port_mapping_status_;
    std::atomic<uint32_t> mapped_ipa_{0};
    std::atomic<bool> port_mapping_on_{!local_only()};
    std::atomic<int> port_mapping_lease_{3600};
    bool discovery_failed_ = false; // told once until it opens again
    std::chrono::steady_clock::time_point discovery_retry_{};
    std::chrono::steady_clock::time_point discovery_pass_{};
    std::unique_ptr<Cserver_dht> dht_; // engine/server_dht.h

    std::atomic<int> bound_admin_port_{6879};
    std::string dir_ = ".";
    std::string data_dir_;
    std::string accounts_key_path_;
    std::atomic<bool> end_mode_{true};
    std::atomic<bool> local_discovery_{!local_only()};
    std::atomic<int> encryption_{encryption_prefer};
    std::atomic<int> admin_port_{6879};
    std::atomic<int> peer_port_{6881};
    std::atomic<int> tracker_port_{2710};
    std::atomic<int> admin_link_limit_{64};
    std::atomic<int> admin_idle_ms_{Cadmin_link::default_idle_ms};
    std::atomic<int> peer_limit_{500};
    std::atomic<int> peer_limit_per_torrent_{100};
    std::atomic<int> bound_peer_port_{6881};
    // Set from any thread: under their own lock, since neither fits an atomic.
    mutable std::mutex address_mutex_;
    Cnet_address public_address_;
    Cnet_address bind_address_;
    int32_t upload_budget_ = 0;
    Crate_budget download_budget_; // monotonic milliseconds
    // How long the loop may wait before links without download budget get
    // some; -1 when none waits.
    int download_wait_ms_ = -1;
    std::atomic<bool> running_{false};
    std::atomic<bool> ended_{false};
    std::atomic<bool> stop_requested_{false};
    std::atomic<std::thread::id> engine_thread_{}; // the thread in `run`
    std::atomic<int> seeding_ratio_{0};
    std::atomic<int> bound_tracker_port_{2710};
    int64_t upload_budget_time_; // monotonic seconds
    std::atomic<int> upload_rate_{0};
    std::atomic<int> download_rate_{0};
    std::atomic<int> upload_slots_{8};
    // The choker's state (peer/choker.h), engine thread only.
    int64_t optimistic_unchoke_time_ = 0; // monotonic seconds
    bool interest_changed_ = false;
    // state.bin: set once loaded whole (saves happen only then), changed
    // since the last save, the time of that save, a failed save told.
    std::atomic<bool> state_loaded_{false};
    std::atomic<bool> state_dirty_{false};
    std::chrono::steady_clock::time_point last_state_save_{};
    bool state_save_failed_ = false;
    std::recursive_mutex mutex_;
    std::atomic<int> lock_waiters_{0}; // other threads waiting in `lock`
    Clisteners* listeners_ = nullptr;  // while `run` runs
    Cengine_loop loop_;                // after torrents_, which it drives
    // Deletions of closed torrents' data; last, so it ends (running what is
    // queued) before the rest of the server goes.
    Cbackground_jobs disk_jobs_;
};
