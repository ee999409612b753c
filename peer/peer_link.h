#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>

#include "foundation/buffer.h"
#include "foundation/ring_buffer.h"
#include "foundation/socket.h"
#include "peer/mse_link.h"
#include "peer/peer_extension.h"
#include "peer/request_depth.h"
#include "torrent/peer_link_base.h"
#include "torrent/rate_counter.h"

class Ctorrent;
class Ctorrent_piece;

// One connection of a torrent to a remote peer over the BitTorrent peer wire
// protocol (with the Merkle forms of request and piece). Owned by its
// torrent, driven by its pre_select / post_select on the engine thread.
// Messages 0 to 8 are handled by the link itself; every other id goes to the
// extension registered for it (peer_extension.h), such as the peer lists and
// the info blocks.
//
// States: 1 outgoing, not yet connecting; 2 connecting, own handshake queued,
// remote's first 48 bytes awaited; 4 remote peer id awaited (incoming links
// start here); 3 handshake done, messages flow; -1 closed.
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
    // A chunk asked for in blocks, collected until every block is in. Its
    // buffer is taken when the first block arrives, so a deep queue of
    // requests holds no memory of its own.
    struct Cassembly {
        std::string data;
        int32_t length = 0;
        unsigned received = 0; // one bit per block
        unsigned expected = 0;
    };

    // An outgoing link to `remote`, leaving from `bind` (nothing for any)
    // and the server's peer port.
    Cpeer_link(Ctorrent& torrent, const Cnet_address& remote, const Cnet_address& bind);
    // An incoming link on an accepted socket, in state 4 once accept_handshake
    // passed.
    Cpeer_link(Ctorrent& torrent, const Cnet_address& remote, const Csocket& socket);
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
    Cnet_address remote_address() const override { return address_; }
    // The port of the connection (network order).
    uint16_t remote_port() const { return address_.port_n(); }
    int64_t remote_left() const override { return remote_left_; }
    void piece_valid(int index) override;
    void piece_invalid(int index) override;
    void piece_done(Ctorrent_piece& piece) override;
    bool remote_interested() const override { return remote_interested_; }
    int32_t idle_time() const override;
    bool remote_gone() const override;
    int down_rate() override { return down_rate_.rate(); }
    int up_rate() override { return up_rate_.rate(); }
    void set_choked(bool choked) override;
    int64_t bytes_waiting() const override;
    void set_send_allowance(int32_t bytes) override { send_allowance_ = bytes; }
    void set_receive_allowance(int32_t bytes) override { receive_allowance_ = bytes; }
    int32_t receive_allowance() const override { return receive_allowance_; }
    size_t pre_dump(bool addresses) const override;
    void dump(Cstream_writer& w, bool addresses) override;

    void set_interested(bool interested);
    // Drops everything this link asked for (request_scheduler.cpp).
    void forget_requests();
    // Gives one request on the wire back, as when the remote rejects it
    // (request_scheduler.cpp): the link asks for it again later while it has
    // other requests of the piece out; otherwise the piece leaves the link
    // and is free for any link to take.
    void return_request(int64_t position, int32_t length);
    int requests_out() const { return static_cast<int>(requested_.size()); }
    // Most requests the remote queues, from its extension handshake; 0 when
    // it did not say.
    void set_remote_request_limit(int requests) { remote_request_limit_ = std::max(requests, 0); }
    int remote_request_limit() const { return remote_request_limit_; }
    // Requests the link keeps outstanding now (request_depth.h).
    int request_limit();
    bool request_slow_start() const { return request_depth_.slow_start(); }

    // --- What the request scheduler, the extensions and tests read ---
    Ctorrent& torrent() const { return torrent_; }
    bool local_link() const override { return local_link_; }
    bool local_choked() const override { return local_choked_; }
    bool local_interested() const { return local_interested_; }
    bool remote_choked() const { return remote_choked_; }
    // Unchoked and interested, yet no block we asked for came in the last
    // snub_seconds: the remote serves us nothing.
    bool snubbing() const;
    static constexpr int64_t snub_seconds = 60;
    // The remote set the reserved bit of the peer lists and info blocks.
    bool remote_peer_exchange() const { return remote_peer_exchange_; }
    // The remote set the reserved bit of a DHT node.
    bool remote_dht() const { return remote_dht_; }
    // The remote set the reserved bit of the Fast extension: each of our
    // requests gets a block or a reject, a choke keeps them, and we reject
    // what we will not serve.
    bool remote_fast() const { return remote_fast_; }
    // Pieces the remote lets us ask for while it chokes us.
    const std::set<int>& allowed_fast() const { return allowed_fast_; }
    // The link runs RC4 both ways (after an encrypted handshake).
    bool encrypted() const { return stream_.encrypted(); }
    // The remote set the reserved bit of the extension protocol.
    bool remote_extension_protocol() const { return remote_extension_protocol_; }
    // The port the remote listens on (network order): the one it connected
    // to for a link this side opened, the one its extended handshake names
    // otherwise (0 while unknown).
    uint16_t remote_listen_port() const {
        return local_link_ ? address_.port_n() : remote_listen_port_;
    }
    void set_remote_listen_port(uint16_t port) { remote_listen_port_ = port; }
    Cnet_address dial_address() const override {
        return remote_listen_port() ? address_.with_port(ntohs(remote_listen_port())) : address_;
    }
    const std::string& remote_peer_id() const { return remote_peer_id_; }
    // One flag per piece: the remote has it.
    const std::vector<unsigned char>& remote_pieces() const { return remote_pieces_; }
    const std::set<Ctorrent_piece*>& pieces_in_progress() const { return pieces_in_progress_; }
    const std::deque<Crequest>& request_queue() const { return request_queue_; }
    const std::map<int64_t, Cassembly>& assemblies() const { return assemblies_; }
    const std::deque<Cremote_request>& remote_requests() const { return remote_requests_; }
    const std::deque<Csend_entry>& send_queue() const { return send_queue_; }
    // When the last bytes came in.
    auto last_receive() const { return last_receive_; }
    int64_t downloaded() const { return downloaded_; }
    int64_t uploaded() const { return uploaded_; }
    // Bytes received that were not stored: blocks never asked for, and
    // chunks already in when they arrived.
    int64_t wasted() const { return wasted_; }
    // Requests of ours the remote rejected.
    int64_t rejected() const { return rejected_; }

    // --- Extensions ---
    // The link takes `extension` and hands it every message of `ids`.
    void add_extension(std::initializer_list<unsigned char> ids,
                       std::unique_ptr<Cpeer_extension> extension) {
        extensions_.add(ids, std::move(extension));
    }
    // The extension registered for `id`, or null.
    Cpeer_extension* extension(unsigned char id) const { return extensions_.find(id); }

    // Queues a whole message (its length field included) to go out.
    void queue(Cbuffer message);

    // --- Message handling (peer_messages.cpp) ---
    // `p` points at the id byte; `size` counts it and the payload.
    void handle_message(const unsigned char* p, size_t size);
    void handle_request(const unsigned char* payload, size_t size);
    void handle_piece(const unsigned char* payload, size_t size);

    // --- Request scheduling (request_scheduler.cpp) ---
    void request_step();
    void stall_rule();
    // A request still out while the remote answered later ones long after
    // it was sent was dropped by the remote (its queue is shorter than
    // ours): it is given back (return_request).
    void lost_request_rule();

    // --- Requests after a reject or a choke (request_return.cpp) ---
    // A block asked for and rejected goes back to be asked again: first on
    // this link's queue, to the pool once the link gives its piece up.
    void give_back_request(int64_t position, int32_t length);
    // This link stops working on `piece`: what it queued, asked for and
    // collected of it is dropped, and other links may take it.
    void release_piece(Ctorrent_piece& piece);
    // While a Fast remote chokes us: asks for blocks of the pieces it allows
    // fast, and once every other request is answered or rejected (or after
    // reject_timeout) gives their pieces back to the pool.
    void choked_step();

    void alert(int level, std::string message);

    // --- For tests: states otherwise reached only through the wire ---
    std::vector<unsigned char>& remote_pieces_for_tests() { return remote_pieces_; }
    std::set<Ctorrent_piece*>& pieces_in_progress_for_tests() { return pieces_in_progress_; }
    std::deque<Cremote_request>& remote_requests_for_tests() { return remote_requests_; }
    void set_local_interested_for_tests(bool v) { local_interested_ = v; }
    void set_remote_choked_for_tests(bool v) { remote_choked_ = v; }
    // Moves the last moment of interest `seconds` into the past.
    void age_interest_for_tests(int32_t seconds) { last_interest_ -= seconds; }

private:
    friend std::unique_ptr<Cpeer_link_base>
    make_incoming_peer_link(Ctorrent&, std::string_view, const Cnet_address&, const Csocket&);

    void connect();
    bool open_and_connect(bool bind_peer_port);
    void connect_failure();
    void starting_values();
    void receive();
    // False while the download budget leaves this link nothing to read.
    bool may_receive() const;
    void handle_received();
    void send();
    void keep_alive_and_interest();
    // Drops a link silent too long, or idle too long while the peer list is
    // full.
    void timeout_rules();
    // Closes the link with `message` (level 7) as its last alert.
    void fail(std::string message);

    // Message building and handling (peer_messages.cpp).
    void queue_simple(unsigned char id);
    void queue_have(int index);
    void queue_bitfield();
    // The remote's reserved byte: which extensions it speaks.
    void take_reserved(unsigned char last);

    // The Fast extension (fast_extension.cpp).
    // What this side has, right after the handshake: have all or have none
    // to a Fast remote when they say it, else a bitfield unless empty.
    void queue_have_state();
    void queue_reject(uint32_t index, uint32_t begin, uint32_t length);
    // Rejects a request at `position` when the remote is Fast; a request
    // of any other remote is dropped without a word.
    void refuse_request(int64_t position, int32_t length);
    void reject_remote_requests();
    // Ids 13 to 17; from a remote that did not announce them, a fault.
    void handle_fast(unsigned char id, const unsigned char* payload, size_t size);
    void handle_reject(const unsigned char* payload, size_t size);
    void remote_choke();
    void queue_keep_alive();
    void remote_has(int index);
    void handle_merkle_piece(const unsigned char* payload, size_t size);
    void handle_cancel(const unsigned char* payload, size_t size);
    void send_request(const Crequest& r);
    // Takes the request that a block at `position` of `size` bytes answers;
    // false when it answers none.
    bool take_request(int64_t position, int size);
    // Hands a whole chunk to the torrent, unless the torrent has it already.
    void store_chunk(int64_t position, const unsigned char* data, int size);
    // Raises the download counts for a chunk handed to the torrent.
    void count_block(int size);
    void count_waste(int size);
    void serve_remote_request();
    // Hands the bytes just sent (or encrypted to be sent) to the queue's
    // entries in order, counting piece messages as upload.
    void take_sent(size_t n);

    // The byte stream (peer_link_stream.cpp).
    void start_stream();
    // An outgoing link the remote dropped before its handshake came: true
    // when it is dialled once more the other way (plain or encrypted).
    bool retry_other_way();
    int stream_pre_select(Csocket_set& read, Csocket_set& write, Csocket_set& error);
    // False while the encrypted handshake runs (or when it failed).
    bool stream_post_select(Csocket_set& read, Csocket_set& write, Csocket_set& error);
    void send_encrypted();
    bool send_waiting() const {
        return !send_queue_.empty() || stream_.pending_sent < stream_.pending.size();
    }

    Cnet_address address_;
    Ctorrent& torrent_;
    Csocket socket_;
    int state_;
    Cring_buffer receive_buffer_;
    std::deque<Csend_entry> send_queue_;
    std::set<Ctorrent_piece*> pieces_in_progress_;
    int64_t last_receive_;
    int64_t last_send_;
    // A new link may send its handshake at once: the quota step hands out
    // allowances at the start of a pass, before the torrents make their new
    // outgoing links, and a link with 0 would sit a whole wait (up to a
    // second) before its handshake left. The next quota step replaces it.
    int32_t send_allowance_ = 68;
    // Bytes that may still be read once the handshake is done; the
    // handshake itself is read whatever the budget, so that a link without
    // one still comes up.
    int32_t receive_allowance_ = INT32_MAX;
    bool local_link_;
    bool local_choked_ = true;
    bool local_interested_ = false;
    std::deque<Crequest> request_queue_;
    // Blocks asked for on the wire and not yet answered, by position, with
    // their lengths. A block that matches none is dropped unwritten.
    std::map<int64_t, int32_t> requested_;
    bool remote_choked_ = true;
    bool remote_interested_ = false;
    std::string remote_peer_id_;
    std::vector<unsigned char> remote_pieces_;
    std::deque<Cremote_request> remote_requests_;
    int64_t downloaded_ = 0;
    int64_t wasted_ = 0;
    int64_t remote_left_;
    int64_t uploaded_ = 0;
    Crate_counter down_rate_;
    Crate_counter up_rate_;
    // When the last block came, or when requests went out while none were:
    // the stall rule measures the remote's silence from it.
    int64_t last_block_;
    // When a block we asked for last came, or when we last began to wait
    // for one (the remote's unchoke, our interest): the snub rule counts
    // from it.
    int64_t served_at_ = 0;
    Crequest_depth request_depth_;
    // Wire requests in the order they went out, with the second they left;
    // answered ones are dropped from the front as the lost request rule
    // meets them.
    struct Csent_request {
        int64_t position;
        int32_t length;
        int64_t sent;
    };
    std::deque<Csent_request> sent_order_;
    // downloaded_ as the depth last saw it: what came since grows slow start.
    int64_t depth_counted_ = 0;
    int remote_request_limit_ = 0;
    // Last time this side or the remote was interested in the other.
    int64_t last_interest_;
    bool remote_peer_exchange_ = false;
    bool remote_dht_ = false;
    bool remote_fast_ = false;
    std::set<int> allowed_fast_;
    // When a Fast remote choked us with requests out (0: not waiting).
    int64_t choked_time_ = 0;
    int64_t rejected_ = 0;
    // Blocks the remote rejected once while it could serve them, until
    // they come in or their piece is let go.
    std::set<int64_t> rejected_blocks_;
    bool remote_extension_protocol_ = false;
    uint16_t remote_listen_port_ = 0;
    Cnet_address bind_;
    // Chunks of a standard torrent asked for as several blocks, by position.
    std::map<int64_t, Cassembly> assemblies_;
    Cpeer_extensions extensions_;
    Cpeer_stream stream_;
};

// The factories the server hands to its torrents.
// An outgoing link (state 1) to `remote`, leaving from `bind`.
std::unique_ptr<Cpeer_link_base>
make_outgoing_peer_link(Ctorrent& torrent, const Cnet_address& remote, const Cnet_address& bind);
// An incoming link (state 4) on `socket` whose 48 handshake bytes are in;
// null when they fail the check ("Peer: handshake failed").
std::unique_ptr<Cpeer_link_base> make_incoming_peer_link(Ctorrent& torrent,
                                                         std::string_view handshake,
                                                         const Cnet_address& remote,
                                                         const Csocket& socket);
