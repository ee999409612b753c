#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine_loop.h"
#include "foundation/socket.h"
#include "peer/choker.h"
#include "peer/handshake_link.h"
#include "peer/rate_limits.h"
#include "torrent/torrent.h"
#include "torrent/torrent_host.h"

// Helpers shared by the peer wire tests: bounded waits, temporary folders,
// child processes (the real peers), and a small engine of our own made of
// the torrent and peer subsystems, driven by the engine's own loop
// (engine/engine_loop.h) on a thread of its own.

namespace peer_test {

// Polls `predicate` every 20 ms until it holds or `timeout` passed.
bool wait_for(const std::function<bool()>& predicate, std::chrono::milliseconds timeout);

// A fresh folder under the system's temporary folder, removed at the end.
class Ctemp_dir {
public:
    Ctemp_dir();
    ~Ctemp_dir();
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
// `size` pseudo-random bytes from `seed`.
std::string random_bytes(size_t size, uint32_t seed);
uint32_t ipa(const char* dotted); // network order

// A child process with its standard input and output on pipes. The
// destructor closes its input, waits a little, then kills it by its pid.
class Cchild {
public:
    explicit Cchild(const std::vector<std::string>& argv, const std::string& cwd = "");
    ~Cchild();
    // Lines the child has printed so far (reads what is waiting).
    const std::vector<std::string>& lines();
    // Waits until a printed line starts with `prefix`; the line, or empty.
    std::string wait_line(const std::string& prefix, std::chrono::milliseconds timeout);
    // Waits until a printed line contains `part`.
    bool wait_text(const std::string& part, std::chrono::milliseconds timeout);
    // Writes `line` and a newline to the child's standard input.
    bool send_line(const std::string& line);
    bool running();
    void stop();
    int pid() const { return pid_; }

private:
    int pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string partial_;
    std::vector<std::string> lines_;
};

// The python3-libtorrent peer of tests/peer/lt_peer.py.
std::unique_ptr<Cchild> start_libtorrent(const std::string& torrent, const std::string& save,
                                         const std::string& listen,
                                         const std::vector<std::string>& extra = {});
// A .torrent of `path` (file or folder) made by libtorrent; standard form.
std::string make_libtorrent_torrent(const std::string& path, const std::string& output,
                                    int piece_size);

// A tracker client that only records the events the torrent gives it.
class Crecording_tracker : public Ctracker_client_base {
public:
    int pre_select(Csocket_set&, Csocket_set&, Csocket_set&) override { return -1; }
    void post_select(Csocket_set&, Csocket_set&, Csocket_set&) override {}
    void set_event(int e) override { events.push_back(e); }
    void announce_now() override {}
    std::vector<int> events;
};

// A seed of the test's own: listens on `address`, takes one connection at a
// time, sends a full bitfield and an unchoke, and serves every request from
// `data` through `serve`, which may spoil or drop a block. Standard requests
// get standard pieces; with `merkle` set, requests are chunk numbers and
// pieces carry the proof that `proof` gives.
class Cfake_seed {
public:
    struct Crequest {
        int64_t position;
        int length;
        int chunk; // Merkle chunk number, else -1
    };
    // Returns the block to send; an empty one leaves the request unanswered.
    using serve_function = std::function<std::string(const Crequest&, std::string block)>;
    using proof_function = std::function<std::string(int64_t position)>;

    Cfake_seed(const char* address, std::string info_hash, std::string data, int piece_size,
               serve_function serve, bool merkle = false, proof_function proof = {});
    ~Cfake_seed();
    uint16_t port() const { return port_; }
    int served() const { return served_; }

private:
    void run();
    void serve_connection(Csocket s);

    Csocket listener_;
    uint16_t port_ = 0;
    std::string info_hash_, data_;
    int piece_size_;
    serve_function serve_;
    bool merkle_;
    proof_function proof_;
    std::atomic<bool> stop_{false};
    std::atomic<int> served_{0};
    std::thread thread_;
};

// A transmission-daemon on its own loopback address, with DHT, local
// discovery, port mapping, peer exchange, uTP off and encryption tolerated
// (not required). Driven through transmission-remote.
class Ctransmission {
public:
    // `encryption`: Transmission's setting (0 tolerated, 1 preferred, 2 required).
    Ctransmission(const std::string& folder, const std::string& address, int peer_port,
                  int rpc_port, int encryption = 0);
    ~Ctransmission();
    bool ready(); // answers transmission-remote
    // Adds a .torrent with its data in (or to go to) `download_dir`.
    bool add(const std::string& torrent, const std::string& download_dir);
    // "Percent Done" of torrent 1, -1 when unknown.
    double percent_done();
    std::string info(); // the text of `-t 1 -i`
    int peer_port() const { return peer_port_; }

private:
    std::string remote(const std::vector<std::string>& args);
    std::string folder_, address_;
    int peer_port_, rpc_port_;
    std::unique_ptr<Cchild> daemon_;
};

// A small engine: one peer listener on its own address and torrents, on the
// engine's loop (handshake links, the choke and quota steps, the timers),
// driven by a thread of its own. No admin port, no tracker.
class Ctest_engine : public Ctorrent_host, private Cengine_loop::Cowner {
public:
    explicit Ctest_engine(const char* bind_address, int port = 0);
    ~Ctest_engine() override;

    // Opens a .torrent with its data at `location`, checks it (hashing) and
    // adds it; null when the metainfo does not parse.
    Ctorrent* add(const std::string& torrent_file, const std::string& location);
    // A torrent known by its info hash alone, as a zevp:// link makes it.
    // Once its info dictionary comes from peers its files are opened under
    // `info_folder` (when set).
    Ctorrent* add_by_hash(const std::string& info_hash);
    std::string info_folder;
    void start();
    void stop();
    // One pass of the loop, for tests that drive the engine themselves.
    void cycle();
    // Runs a choke step at once (the loop's own come every choke_interval).
    void choke_now() {
        std::lock_guard<std::recursive_mutex> g(mutex);
        choke_step();
    }
    // Runs `f` under the engine's lock.
    template <class F> auto locked(F f) {
        std::lock_guard<std::recursive_mutex> g(mutex);
        return f();
    }
    uint16_t port() const { return port_; } // host order
    uint32_t bind_ipa() const override { return bind_ipa_; }

    // Settings.
    int upload_slots = 8;
    int upload_rate = 0;
    int download_rate = 0;
    bool end_mode_on = true;
    int peer_limit = 0;
    int encryption_setting = encryption_prefer;
    // Completed pieces are verified on a worker thread, as the server does.
    bool background_verify = true;

    // Ctorrent_host.
    int seeding_ratio() const override { return 0; }
    bool accepting_peers() const override;
    void alert(const Calert&) override {}
    uint32_t public_ipa() const override { return 0; }
    int bound_peer_port() const override { return port_; }
    bool end_mode() const override { return end_mode_on; }
    int encryption() const override { return encryption_setting; }
    bool verify_in_background() const override { return background_verify; }
    void wake() override;
    void remote_interest_changed() override { interest_changed_ = true; }
    void info_received(Ctorrent& torrent) override;
    std::unique_ptr<Cpeer_link_base> make_outgoing_link(Ctorrent& torrent, uint32_t ipa,
                                                        uint16_t port) override;
    std::unique_ptr<Cpeer_link_base> make_incoming_link(Ctorrent& torrent,
                                                        std::string_view handshake,
                                                        const sockaddr_in& remote,
                                                        const Csocket& socket) override;
    std::unique_ptr<Ctracker_client_base> make_tracker_client(Ctorrent&) override;

    std::recursive_mutex mutex;
    std::list<std::unique_ptr<Ctorrent>> torrents;
    Cupload_budget budget;
    Cchoker_state choker;
    int choke_steps = 0; // run so far, by the loop or choke_now
    Crate_budget download_budget;
    int download_wait_ms = -1;
    // Seconds between choke steps (10, like the server); 0 or less for one
    // every cycle.
    int choke_interval = 10;

private:
    void loop();
    void attach(std::string_view head, const sockaddr_in& remote, const Csocket& s);

    // Cengine_loop::Cowner.
    void lock() override { mutex.lock(); }
    void unlock() override { mutex.unlock(); }
    std::unique_ptr<Cserver_link> make_handshake_link(const sockaddr_in& remote,
                                                      const Csocket& socket) override;
    void quota_step() override;
    void pre_select(Csocket_set&, Csocket_set&, Csocket_set&, int& timeout_ms) override {
        if (download_wait_ms >= 0 && download_wait_ms < timeout_ms)
            timeout_ms = download_wait_ms;
    }
    void choke_step() override;
    void fill_upload_slots() override;
    std::chrono::seconds choke_step_interval() const override {
        return std::chrono::seconds(choke_interval);
    }

    Csocket listener_;
    uint32_t bind_ipa_;
    uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> running_{false};
    bool interest_changed_ = false;
    Cengine_loop loop_{*this, torrents};
};

// A single-file .torrent of `data` written to `path`; returns its info hash.
std::string write_single_file_torrent(const std::string& path, const std::string& name,
                                      const std::string& data, int piece_size);

// A peer of the test's own on a blocking socket: raw handshakes and messages.
class Craw_peer {
public:
    // Connects from `from` (a loopback address) to the engine.
    Craw_peer(const char* from, uint32_t to_ipa, uint16_t to_port);
    bool connected() const { return socket_ >= 0; }
    void send_bytes(const std::string& bytes);
    void send_handshake(const std::string& info_hash, unsigned char reserved_last = 0);
    void send_message(unsigned char id, const std::string& payload);
    // Reads exactly n bytes within the timeout; false on timeout or close.
    bool read_bytes(size_t n, std::string& out, int timeout_ms = 5000);
    // The next message (id byte and payload), keep-alives skipped; false on
    // timeout or close.
    bool read_message(std::string& message, int timeout_ms = 5000);
    // Reads until a message with this id arrives.
    bool wait_message(unsigned char id, std::string& message, int timeout_ms = 5000);
    // True once the engine closed the connection (reads and drops what comes).
    bool closed_by_engine(int timeout_ms = 5000);
    Csocket& socket() { return socket_; }

private:
    Csocket socket_;
};

std::string be32(uint32_t v);

// The torrent's alerts and link states, one a line, for failure messages.
std::string describe(Ctest_engine& engine, Ctorrent* t);

} // namespace peer_test
