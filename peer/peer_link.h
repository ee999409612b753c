#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <netinet/in.h>

#include "foundation/buffer.h"
#include "foundation/ring_buffer.h"
#include "foundation/socket.h"
#include "torrent/peer_link_base.h"
#include "torrent/rate_counter.h"

class Ctorrent;
class Ctorrent_piece;

// One connection of a torrent to a remote peer over the BitTorrent peer wire
// protocol (with the Merkle forms of request and piece, the peer-list
// exchange and the metadata blocks). Owned by its torrent, driven by its
// pre_select / post_select on the engine thread.
//
// States: 1 outgoing, not yet connecting; 2 connecting, own handshake queued,
// remote's first 48 bytes awaited; 4 remote peer id awaited (incoming links
// start here); 3 handshake done, messages flow; -1 closed.
//
// The fields are public: the request scheduler, the choke step and the tests
// work on them directly, as the torrent's own fields are.
class Cpeer_link : public Cpeer_link_base {
public:
    static constexpr int state_new = 1;
    static constexpr int state_connecting = 2;
    static constexpr int state_peer_id = 4;

    // One message waiting to go out.
    struct Csend_entry {
        Cbuffer data;
        size_t sent = 0;
        size_t remaining() const { return data.size() - sent; }
    };
    // A request chosen but not yet sent: one chunk of a piece.
    struct Crequest {
        int64_t position;
        int32_t length;
    };
    // A request of the remote waiting to be served.
    struct Cremote_request {
        int64_t position;
        int32_t length;
        int8_t proof_depth;
    };
    // A chunk asked for in blocks, collected until every block is in.
    struct Cassembly {
        std::string data;
        unsigned received = 0; // one bit per block
        unsigned expected = 0;
    };

    // An outgoing link to ipa:port (network order), leaving from bind_ipa
    // (network order, 0 for any) and the server's peer port.
    Cpeer_link(Ctorrent& torrent, uint32_t ipa, uint16_t port, uint32_t bind_ipa);
    // An incoming link on an accepted socket, in state 4 once accept_handshake
    // passed.
    Cpeer_link(Ctorrent& torrent, const sockaddr_in& remote, const Csocket& socket);
    ~Cpeer_link() override;

    // Incoming links: checks the 48 received bytes, then queues this side's
    // handshake and sets the starting values. False (with the alert) when the
    // check fails; the link is then to be dropped.
    bool accept_handshake(std::string_view head);

    // --- Cpeer_link_base ---
    int pre_select(Csocket_set& read, Csocket_set& write, Csocket_set& error) override;
    bool post_select(Csocket_set& read, Csocket_set& write, Csocket_set& error) override;
    int state() const override { return state_; }
    void close() override;
    uint32_t remote_ipa() const override { return address.sin_addr.s_addr; }
    uint16_t remote_port() const override { return address.sin_port; }
    int64_t remote_left() const override { return remote_left_; }
    void piece_valid(int index) override;
    void piece_invalid(int index) override;
    void piece_done(Ctorrent_piece& piece) override;
    bool remote_interested() const override { return remote_interested_; }
    int down_rate() override { return down_rate_.rate(); }
    void set_choked(bool choked) override;
    int64_t bytes_waiting() const override;
    void set_send_allowance(int32_t bytes) override { send_allowance = bytes; }
    size_t pre_dump() const override;
    void dump(Cstream_writer& w) override;

    void set_interested(bool interested);
    // Drops everything this link asked for (request_scheduler.cpp).
    void forget_requests();

    // --- Fields ---
    sockaddr_in address{};
    Ctorrent& torrent;
    Csocket socket;
    int state_;
    Cring_buffer receive_buffer;
    std::deque<Csend_entry> send_queue;
    std::set<Ctorrent_piece*> pieces_in_progress;
    int64_t last_receive;
    int64_t last_send;
    // A new link may send its handshake at once: the quota step hands out
    // allowances at the start of a pass, before the torrents make their new
    // outgoing links, and a link with 0 would sit a whole wait (up to a
    // second) before its handshake left. The next quota step replaces it.
    int32_t send_allowance = 68;
    bool local_link;
    bool local_choked = true;
    bool local_interested = false;
    std::deque<Crequest> request_queue;
    int requests_out = 0; // blocks asked for on the wire and not yet answered
    bool remote_choked = true;
    bool remote_interested_ = false;
    std::string remote_peer_id;
    std::vector<unsigned char> remote_pieces;
    std::deque<Cremote_request> remote_requests;
    int64_t downloaded = 0;
    int64_t remote_left_;
    int64_t uploaded = 0;
    Crate_counter down_rate_;
    Crate_counter up_rate_;
    int64_t last_block;
    int64_t peers_asked = 0;
    int64_t peers_sent = 0;
    bool remote_peer_exchange = false;
    uint32_t bind_ipa = 0;
    // Chunks of a standard torrent asked for as several blocks, by position.
    std::map<int64_t, Cassembly> assemblies;

    // --- Message building (peer_messages.cpp) ---
    void queue(Cbuffer message);
    void queue_simple(unsigned char id);
    void queue_have(int index);
    void queue_bitfield();
    void queue_keep_alive();
    void send_request(const Crequest& r);

    // --- Message handling (peer_messages.cpp, peer_exchange.cpp) ---
    // `p` points at the id byte; `size` counts it and the payload.
    void handle_message(const unsigned char* p, size_t size);
    void remote_has(int index);
    void handle_request(const unsigned char* payload, size_t size);
    void handle_piece(const unsigned char* payload, size_t size);
    void handle_merkle_piece(const unsigned char* payload, size_t size);
    void handle_cancel(const unsigned char* payload, size_t size);
    // Raises the download counts for a block handed to the torrent.
    void count_block(int size);
    void serve_remote_request();
    void queue_get_peers();
    void handle_get_peers(const unsigned char* payload, size_t size);
    void handle_peers(const unsigned char* payload, size_t size);
    void handle_get_info(const unsigned char* payload, size_t size);

    // --- Request scheduling (request_scheduler.cpp) ---
    void request_step();
    void stall_rule();

    void alert(int level, std::string message);

private:
    void connect();
    bool open_and_connect(bool bind_peer_port);
    void connect_failure();
    void starting_values();
    void receive();
    void handle_received();
    void send();
    void keep_alive_and_interest();
    // Closes the link with `message` (level 7) as its last alert.
    void fail(std::string message);
};

// The factories the server hands to its torrents.
// An outgoing link (state 1) to ipa:port, leaving from bind_ipa.
std::unique_ptr<Cpeer_link_base> make_outgoing_peer_link(Ctorrent& torrent, uint32_t ipa,
                                                         uint16_t port, uint32_t bind_ipa);
// An incoming link (state 4) on `socket` whose 48 handshake bytes are in;
// null when they fail the check ("Peer: handshake failed").
std::unique_ptr<Cpeer_link_base> make_incoming_peer_link(Ctorrent& torrent,
                                                         std::string_view handshake,
                                                         const sockaddr_in& remote,
                                                         const Csocket& socket);
